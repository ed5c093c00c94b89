#include "SuiteSink.h"

#include "LogTextRenderer.h"
#include "TestingThread.h"

namespace {

// The text sink lives in a base made before the thread's, so the thread's
// sink exists before the thread does and outlives its run (the thread's
// destructor waits for the run).
struct TTextSinkHolder {
  TTextResultSink FText;
};

class TTextTestingThread : private TTextSinkHolder, public TTestingThread {
public:
  TTextTestingThread(ISuiteSink *ASink, const TMediaTarget &ATarget, const TSuiteOptions &AOptions)
      : TTextSinkHolder{TTextResultSink(ASink)}, TTestingThread(&FText, ATarget, AOptions) {
    // Detach raises the run's cancel flag: the texts stop with it, also in
    // the middle of one event's texts.
    FText = TTextResultSink(ASink, &FCancel);
  }
  static TTestingThread *Start(TTestingThread *AThread) { return Launch(AThread); }
};

} // namespace

TTestingThread *StartTextRun(ISuiteSink *ASink, const TMediaTarget &ATarget,
                             const TSuiteOptions &AOptions) {
  return TTextTestingThread::Start(new TTextTestingThread(ASink, ATarget, AOptions));
}

void TTextResultSink::Take(const TResultEvent &AEvent) {
  for (const QString &text : TLogTextRenderer::Render(AEvent)) {
    if (Stopped())
      return;
    FSink->AppendLogLine(text);
  }
  if (std::holds_alternative<TRunFinishedEvent>(AEvent) && !Stopped())
    FSink->SuiteFinished();
}
