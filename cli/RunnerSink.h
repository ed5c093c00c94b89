#pragma once

// TRunnerSink: the headless runner's end of a suite run. It takes every text
// the run writes (on the main thread, in order), copies its lines to standard
// output at once, sorts it into the run's tests and keeps the status line on
// standard error up to date.

#include "RunRecord.h"
#include "SuiteSink.h"
#include "TerminalProgress.h"

#include <QElapsedTimer>

#include <cstdio>

class TRunnerSink : public ISuiteSink {
public:
  // AOut null: the lines are not copied anywhere.
  TRunnerSink(std::FILE *AOut, TTerminalProgress &AProgress);

  void AppendLogLine(const QString &AText) override;
  void SuiteFinished() override;

  const TRunRecorder &Recorder() const { return FRecorder; }
  bool Finished() const { return FFinished; }

private:
  std::FILE *FOut;
  TTerminalProgress &FProgress;
  bool FOutIsTerminal;
  TRunRecorder FRecorder;
  QElapsedTimer FClock;
  bool FFinished = false;
};
