#pragma once

// TRunnerSink: the headless runner's end of a suite run. It takes every event
// the run raises (on the main thread, in order), writes the log lines the
// shared renderer makes of it to standard output at once, keeps the run's
// model (every file is made of it) and the status line on standard error up
// to date.

#include "ResultEvents.h"
#include "RunModel.h"
#include "TerminalProgress.h"

#include <cstdio>

class TRunnerSink : public IResultSink {
public:
  // AOut null: the lines are not copied anywhere.
  TRunnerSink(std::FILE *AOut, TTerminalProgress &AProgress);

  void Take(const TResultEvent &AEvent) override;

  // The run was interrupted: its end, which will not come from the run, is
  // recorded (and its line written) here. Nothing when the end came.
  void Interrupt();

  const TRunModel &Model() const { return FRecorder.Model(); }

private:
  void Write(const TResultEvent &AEvent);

  std::FILE *FOut;
  TTerminalProgress &FProgress;
  bool FOutIsTerminal;
  TRunRecorder FRecorder;
};
