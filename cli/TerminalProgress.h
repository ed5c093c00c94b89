#pragma once

// TTerminalProgress: one status line on standard error while a run goes on:
// the current test and, during the full download, a bar with the bytes so far,
// the rate and the time left. It exists only for a person watching: when
// standard error is not a terminal it writes nothing at all, so logs of build
// servers stay clean.

#include "ResultEvents.h"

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
  QList<TPlannedTest> FPlan; // the run's tests
  QString FTest;             // heading of the running test
  QString FNumber;           // its number
  QString FTitle;            // its title
  QString FCounter;          // "[n/12]"
  bool FFullDownload = false;
  qint64 FTotal = -1;   // the length the transfer announced
  qint64 FReceived = 0; // bytes of the running transfer
  bool FReceiving = false;
  qint64 FTransferStart = -1; // when the transfer of this test started; -1: none yet
  qint64 FTransferMs = 0;     // the length of the last transfer, once it has ended
  QElapsedTimer FSteady;
  std::function<qint64()> FClock;
  QElapsedTimer FDrawClock;
};
