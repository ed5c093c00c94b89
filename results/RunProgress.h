#pragma once

// TRunProgress: where a run stands, folded from its result events: the test
// being run (and its place in the run's plan) and the body being received
// (bytes so far, the length its head announced, when it began). The window's
// progress bar and the runner's status line show it; neither reads the log's
// text, and neither keeps a copy of this fold of its own.

#include "ResultEvents.h"

#include <QString>

class TRunProgress {
public:
  // Takes note of one event; ANowMs is the caller's steady clock.
  void Take(const TResultEvent &AEvent, qint64 ANowMs);

  // A test has started (and the run has not ended).
  bool HasTest() const { return !FNumber.isEmpty(); }
  QString Number() const { return FNumber; } // "6.1"
  QString Title() const { return FTitle; }   // without its number
  int Index() const { return FIndex; }       // 1 for the plan's first test; 0: not in the plan
  int Count() const { return FCount; }       // tests in the plan

  // The running test has begun to receive a body (it may have ended since).
  bool HasTransfer() const { return FTransferStart >= 0; }
  // The body is still arriving.
  bool Receiving() const { return FReceiving; }
  qint64 Received() const { return FReceived; }
  qint64 Expected() const { return FExpected; } // -1: no length announced
  // How long the body has been (or was) arriving, in milliseconds.
  qint64 TransferMs(qint64 ANowMs) const;
  // Bytes per second over the transfer so far; 0 while not known.
  double Rate(qint64 ANowMs) const;
  // The run has ended (its last event has arrived).
  bool Finished() const { return FFinished; }

private:
  QList<TPlannedTest> FPlan;
  QString FNumber;
  QString FTitle;
  int FIndex = 0;
  int FCount = 0;
  bool FReceiving = false;
  qint64 FReceived = 0;
  qint64 FExpected = -1;
  qint64 FTransferStart = -1; // -1: no body in this test yet
  qint64 FTransferMs = 0;     // the length of the last transfer, once it has ended
  bool FFinished = false;
};

// A number of bytes as a person reads it: "512 B", "1.5 KiB", "9.5 MiB", "5.00 GiB".
QString ByteCountText(qint64 ABytes);
