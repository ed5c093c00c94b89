#pragma once

// TTestingThread: runs one pass of the seek test suite (TSeekSuite) against
// one test target on a worker thread and hands every result event to a sink on
// the sink's (main) thread, waiting for each to be taken so the order is exact.

#include "MediaTarget.h"
#include "ResultEvents.h"
#include "SeekSuite.h"

#include <QThread>

#include <atomic>
#include <memory>

class TSinkGate;

class TTestingThread : public QThread {
  Q_OBJECT
public:
  // Creates the thread and starts it at once; it deletes itself (deleteLater on
  // the calling thread) when its run has ended. ASink must live on the calling
  // (main) thread, whose event loop must run: every event is handed over
  // through it. AOptions: the extended checks to run after section 6 (none by
  // default).
  static TTestingThread *Create(IResultSink *ASink, const TMediaTarget &ATarget,
                                const TSuiteOptions &AOptions = {});

  // Main thread: stop handing events to the sink at once (the window is going
  // away), cancel the request in progress and let the run end quickly. Safe to
  // call more than once; the sink is never touched afterwards. The caller may
  // then wait() for the thread and delete it (that also cancels its pending
  // self-deletion), or leave it to delete itself.
  void Detach();

  ~TTestingThread() override;

protected:
  // Made by Create (or by a test, which then drives it itself).
  TTestingThread(IResultSink *ASink, const TMediaTarget &ATarget,
                 const TSuiteOptions &AOptions = {});
  // Create's second half, for a thread made by a subclass: sets the HTTP
  // library up, arranges the self-deletion and starts AThread.
  static TTestingThread *Launch(TTestingThread *AThread);

  // The suite's run; its every ending hands the run's end to the sink.
  void run() override;
  // Hands one event to the sink's thread and waits until it has been taken.
  void Raise(const TResultEvent &AEvent);

private:
  std::shared_ptr<TSinkGate> FGate; // holds the sink

protected:
  std::atomic<bool> FCancel{false}; // set by Detach; every client of the run watches it
  TSeekSuite FSuite; // the suite's work, its fields (URL, duration, capabilities) included
};
