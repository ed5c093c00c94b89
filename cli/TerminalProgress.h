#pragma once

// TTerminalProgress: one status line on standard error while a run goes on:
// the current test and, during the full download, a bar with the bytes so far,
// the rate and the time left. It exists only for a person watching: when
// standard error is not a terminal it writes nothing at all, so logs of build
// servers stay clean.

#include <QElapsedTimer>
#include <QString>

#include <cstdio>

class TRunRecorder;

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

  // Takes note of one text of the log, after ARecorder has taken it.
  void Take(const TRunRecorder &ARecorder, const QString &AText);
  // Wipes the status line, so a line of the log can take its place.
  void Hide();
  // Draws the status line again (at most ten times a second unless hidden).
  void Show();
  // Wipes the status line for good.
  void Finish();

  // The bar's text for AReceived of ATotal bytes after AElapsedMs (for tests).
  static QString TransferText(qint64 AReceived, qint64 ATotal, qint64 AElapsedMs);

private:
  QString StatusText() const;

  bool FEnabled;
  bool FVisible = false;
  bool FDone = false;
  QString FTest;    // heading of the running test
  QString FNumber;  // its number
  QString FTitle;   // its title
  QString FCounter; // "[n/12]"
  bool FFullDownload = false;
  qint64 FTotal = -1;   // content size from section 2
  qint64 FReceived = 0; // bytes of the running transfer
  bool FReceiving = false;
  QElapsedTimer FTransferClock; // invalid until a transfer of this test starts
  qint64 FTransferMs = 0;       // the length of the last transfer, once it has ended
  QElapsedTimer FDrawClock;
};
