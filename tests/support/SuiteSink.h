#pragma once

// The results log's text as the tests and benchmarks read it: a sink of texts,
// the renderer that feeds it from a run's events, and a run on its real
// thread whose events reach such a sink.

#include "MediaTarget.h"
#include "ResultEvents.h"
#include "SeekSuite.h"

#include <QString>

#include <atomic>

class TTestingThread;

// A sink of the results log's text: a run's events rendered into the texts the
// log has always had. Both calls arrive on the thread that owns the sink (the
// main thread), one at a time, in the order the run made them.
class ISuiteSink {
public:
  virtual ~ISuiteSink() = default;
  // One text of the results log; it may hold CR LF pairs (one line each);
  // an empty text is an empty line.
  virtual void AppendLogLine(const QString &AText) = 0;
  // The run has ended: Start and Save may be enabled again.
  virtual void SuiteFinished() = 0;
};

// Feeds a text sink from a run's events through the shared text renderer.
// Once AStopped (may be null) is set, not one more text goes to the sink, not
// even the rest of an event's texts (the sink may set it from AppendLogLine).
class TTextResultSink : public IResultSink {
public:
  explicit TTextResultSink(ISuiteSink *ASink, const std::atomic<bool> *AStopped = nullptr)
      : FSink(ASink), FStopped(AStopped) {}
  void Take(const TResultEvent &AEvent) override;

private:
  bool Stopped() const { return FStopped != nullptr && FStopped->load(); }

  ISuiteSink *FSink;
  const std::atomic<bool> *FStopped;
};

// TTestingThread::Create for a sink of the log's text: the thread starts at
// once, hands every event to ASink rendered (on the calling thread, whose event
// loop must run) and deletes itself when its run has ended. Its Detach also
// stops the texts of an event being handed over.
TTestingThread *StartTextRun(ISuiteSink *ASink, const TMediaTarget &ATarget,
                             const TSuiteOptions &AOptions = {});
