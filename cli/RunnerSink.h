#pragma once

// TRunnerSink: the headless runner's end of a suite run. It takes every event
// the run raises (on the main thread, in order), writes the log lines the
// shared renderer makes of it to standard output at once, keeps the run's
// record and the status line on standard error up to date. It keeps the run's
// events for the HTML report, the HAR file and the comparison with a baseline
// as KeptForReports bounds them: the heads of the requests (each once, at
// most 64 KiB), never their bodies, no step line of a transfer.

#include "ResultEvents.h"
#include "RunRecord.h"
#include "TerminalProgress.h"

#include <QElapsedTimer>

#include <cstdio>

class TRunnerSink : public IResultSink {
public:
  // AOut null: the lines are not copied anywhere.
  TRunnerSink(std::FILE *AOut, TTerminalProgress &AProgress);

  void Take(const TResultEvent &AEvent) override;

  const TRunRecorder &Recorder() const { return FRecorder; }
  bool Finished() const { return FFinished; }
  const QList<TResultEvent> &Events() const { return FEvents; }

private:
  std::FILE *FOut;
  TTerminalProgress &FProgress;
  bool FOutIsTerminal;
  TRunRecorder FRecorder;
  QList<TResultEvent> FEvents;
  QElapsedTimer FClock;
  bool FFinished = false;
};
