#pragma once

// TTerminalProgress: one status line on standard error while a run goes on:
// the current test and, while it receives a body, the bytes so far (a bar of
// the announced length), the rate and the time left. It exists only for a
// person watching: when standard error is not a terminal it writes nothing at
// all, so logs of build servers stay clean. A batch puts its own words (which
// track of how many) in front of it.

#include "ResultEvents.h"
#include "RunProgress.h"

#include <QElapsedTimer>
#include <QString>

#include <cstdio>
#include <functional>

class TTerminalProgress {
public:
  // AEnabled false: every call does nothing.
  explicit TTerminalProgress(bool AEnabled);
  ~TTerminalProgress();
  TTerminalProgress(const TTerminalProgress &) = delete;
  TTerminalProgress &operator=(const TTerminalProgress &) = delete;

  // Standard error is a terminal (and the caller wants progress).
  static bool StandardErrorIsTerminal();

  bool Enabled() const { return FEnabled; }

  // Takes note of one event of the run (also when not enabled: then it only
  // keeps count, draws nothing).
  void Take(const TResultEvent &AEvent);
  // Wipes the status line, so a line of the log can take its place.
  void Hide();
  // Draws the status line again (at most ten times a second unless hidden).
  void Show();
  // What is shown in front of the status line from now on (a batch's "track
  // 2 of 5"), asked for at each drawing; drawn at once.
  void SetPrefix(std::function<QString()> APrefix);
  // Wipes the status line for good.
  void Finish();

  // The bar's text for AReceived of ATotal bytes after AElapsedMs (for tests).
  static QString TransferText(qint64 AReceived, qint64 ATotal, qint64 AElapsedMs);

  // The status line as it stands; empty before the first test.
  QString StatusText() const;
  // The clock the transfer's rate is measured with, in milliseconds (for tests;
  // a steady clock by default).
  void SetClock(std::function<qint64()> AClock) { FClock = std::move(AClock); }

private:
  qint64 Now() const;

  bool FEnabled;
  bool FVisible = false;
  bool FDone = false;
  std::function<QString()> FPrefix;
  TRunProgress FProgress;
  QElapsedTimer FSteady;
  std::function<qint64()> FClock;
  QElapsedTimer FDrawClock;
};
