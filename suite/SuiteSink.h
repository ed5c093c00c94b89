#pragma once

#include <QString>

// Where a test run writes: the main window implements it, and so can a
// headless runner or a test. Both calls arrive on the thread that owns the
// sink (the main thread), one at a time, in the order the run made them.
class ISuiteSink {
public:
  virtual ~ISuiteSink() = default;
  // One text of the results log; it may hold CR LF pairs (one line each);
  // an empty text is an empty line.
  virtual void AppendLogLine(const QString &AText) = 0;
  // The run has ended: Start and Save may be enabled again.
  virtual void SuiteFinished() = 0;
};
