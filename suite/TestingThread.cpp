#include "TestingThread.h"

#include "HttpClient.h"
#include "SinkGate.h"

// --- life of the thread --------------------------------------------------------

TTestingThread::TTestingThread(IResultSink *ASink, const TMediaTarget &ATarget,
                               const TSuiteOptions &AOptions)
    : FGate(TSinkGate::Make(ASink)),
      FSuite([this](const TResultEvent &AEvent) { Raise(AEvent); }, ATarget, &FCancel, AOptions) {}

TTestingThread::~TTestingThread() {
  // Deleted by its owner before the run ended: release the run and let it end.
  Detach();
  wait();
}

TTestingThread *TTestingThread::Create(IResultSink *ASink, const TMediaTarget &ATarget,
                                       const TSuiteOptions &AOptions) {
  return Launch(new TTestingThread(ASink, ATarget, AOptions));
}

TTestingThread *TTestingThread::Launch(TTestingThread *AThread) {
  // The programs set the HTTP library up in main; this covers any other caller
  // (tests), still on the calling thread, before the worker runs.
  THttpClient::GlobalInit();
  connect(AThread, &QThread::finished, AThread, &QObject::deleteLater);
  AThread->start();
  return AThread;
}

void TTestingThread::Detach() {
  FCancel = true;
  FGate->Detach();
}

void TTestingThread::run() {
  // TSeekSuite::Run lets nothing escape and always ends with the run's end.
  FSuite.Run();
}

void TTestingThread::Raise(const TResultEvent &AEvent) {
  FGate->Take(AEvent);
}
