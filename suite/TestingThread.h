#pragma once

// TTestingThread: runs one pass of the seek test suite (TSeekSuite) against
// one media URL on a worker thread and hands every result event to a sink on
// the sink's (main) thread, waiting for each to be taken so the order is exact.

#include "ResultEvents.h"
#include "SeekSuite.h"
#include "SuiteSink.h"

#include <QString>
#include <QThread>

#include <atomic>
#include <memory>

class TSinkGate;

class TTestingThread : public QThread {
  Q_OBJECT
public:
  // Creates the thread and starts it at once; it deletes itself (deleteLater on
  // the calling thread) when its run has ended. AMainForm must live on the
  // calling (main) thread, whose event loop must run: every event is handed over
  // through it. ADuration is converted with the user's regional number format
  // (0 when it does not convert); ASize is accepted and not used. AOptions:
  // the extended checks to run after section 6 (none by default).
  static TTestingThread *Create(IResultSink *AMainForm, const QString &AUrl,
                                const QString &ADuration, const QString &ASize,
                                const TSuiteOptions &AOptions = {});
  // The same for a sink of the log's text: the events reach it rendered.
  static TTestingThread *Create(ISuiteSink *AMainForm, const QString &AUrl,
                                const QString &ADuration, const QString &ASize,
                                const TSuiteOptions &AOptions = {});
  // The same for any target (MediaTarget.h).
  static TTestingThread *Create(IResultSink *AMainForm, const TMediaTarget &ATarget,
                                const TSuiteOptions &AOptions = {});
  static TTestingThread *Create(ISuiteSink *AMainForm, const TMediaTarget &ATarget,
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
  TTestingThread(IResultSink *AMainForm, const QString &AUrl, const QString &ADuration,
                 const TSuiteOptions &AOptions = {});
  TTestingThread(IResultSink *AMainForm, const TMediaTarget &ATarget,
                 const TSuiteOptions &AOptions = {});

  // The suite's run; its every ending hands the run's end to the sink.
  void run() override;
  // Hands one event to the sink's thread and waits until it has been taken.
  void Raise(const TResultEvent &AEvent);

  IResultSink *FMainForm;                          // reached only through FGate
  std::unique_ptr<std::atomic<bool>> FTextStopped; // set by Detach: the text sink stops at once
  std::unique_ptr<TTextResultSink> FText;          // the text sink's renderer, when made for one

private:
  std::shared_ptr<TSinkGate> FGate;
  std::atomic<bool> FCancel{false}; // set by Detach; every client of the run watches it

protected:
  TSeekSuite FSuite; // the suite's work, its fields (URL, duration, capabilities) included
};
