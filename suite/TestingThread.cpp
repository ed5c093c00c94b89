#include "TestingThread.h"

#include "HttpClient.h"
#include "SinkGate.h"

// --- life of the thread --------------------------------------------------------

TTestingThread::TTestingThread(IResultSink *AMainForm, const QString &AUrl,
                               const QString &ADuration, const TSuiteOptions &AOptions)
    : TTestingThread(AMainForm, OrvaneTarget(AUrl, ADuration), AOptions) {}

TTestingThread::TTestingThread(IResultSink *AMainForm, const TMediaTarget &ATarget,
                               const TSuiteOptions &AOptions)
    : FMainForm(AMainForm), FGate(TSinkGate::Make(AMainForm)),
      FSuite([this](const TResultEvent &AEvent) { Raise(AEvent); }, ATarget, &FCancel, AOptions) {}

TTestingThread::~TTestingThread() {
  // Deleted by its owner before the run ended: release the run and let it end.
  Detach();
  wait();
}

TTestingThread *TTestingThread::Create(IResultSink *AMainForm, const QString &AUrl,
                                       const QString &ADuration, const QString &ASize,
                                       const TSuiteOptions &AOptions) {
  Q_UNUSED(ASize);
  return Create(AMainForm, OrvaneTarget(AUrl, ADuration), AOptions);
}

TTestingThread *TTestingThread::Create(ISuiteSink *AMainForm, const QString &AUrl,
                                       const QString &ADuration, const QString &ASize,
                                       const TSuiteOptions &AOptions) {
  Q_UNUSED(ASize);
  return Create(AMainForm, OrvaneTarget(AUrl, ADuration), AOptions);
}

TTestingThread *TTestingThread::Create(IResultSink *AMainForm, const TMediaTarget &ATarget,
                                       const TSuiteOptions &AOptions) {
  // The programs set the HTTP library up in main; this covers any other caller
  // (tests), still on the calling thread, before the worker exists.
  THttpClient::GlobalInit();
  auto *thread = new TTestingThread(AMainForm, ATarget, AOptions);
  connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  thread->start();
  return thread;
}

TTestingThread *TTestingThread::Create(ISuiteSink *AMainForm, const TMediaTarget &ATarget,
                                       const TSuiteOptions &AOptions) {
  THttpClient::GlobalInit();
  // The text sink is made before the thread that owns it; it stops with the
  // thread's Detach, also in the middle of an event's texts.
  auto *stopped = new std::atomic<bool>(false);
  auto text = std::make_unique<TTextResultSink>(AMainForm, stopped);
  auto *thread = new TTestingThread(text.get(), ATarget, AOptions);
  thread->FText = std::move(text);
  thread->FTextStopped.reset(stopped);
  connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  thread->start();
  return thread;
}

void TTestingThread::Detach() {
  FCancel = true;
  if (FTextStopped)
    *FTextStopped = true;
  FGate->Detach();
}

void TTestingThread::run() {
  // TSeekSuite::Run lets nothing escape and always ends with the run's end.
  FSuite.Run();
}

void TTestingThread::Raise(const TResultEvent &AEvent) {
  FGate->Take(AEvent);
}
