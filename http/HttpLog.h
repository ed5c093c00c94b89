#pragma once

// THttpLog: copies the traffic of one client into the results log. Connection
// events become time-stamped status lines, the request head is written as sent
// and the response head as received, up to and including its empty line; no
// byte of a body is ever written. Bytes become characters one per byte. The
// response head is the server's text: its line ends (CR LF, or a bare LF that
// ended a line for the client too) stay line ends, every other control
// character is shown escaped, and a header line whose name is not a valid
// name shows its spaces as "\x20": no line of the head can pass for a line
// the tester writes.

#include "HttpClient.h"

#include <QByteArray>
#include <QString>

#include <functional>

class THttpLog {
public:
  // The most lines of one response head the log shows: whatever a server
  // sends, the log (and every output made from it) keeps a bounded part of
  // each head. The lines beyond are counted and shown as one line before the
  // head's empty line (HiddenHeadLines).
  static constexpr int MaxLoggedHeadLines = 256;
  // That line: "(N more header lines, B bytes, not shown)".
  static QString HiddenHeadLines(qint64 ALines, qint64 ABytes);

  // Receives one text of the log.
  using TWrite = std::function<void(const QString &AText)>;

  explicit THttpLog(TWrite AOnLog);

  // AStatus is "Connected." or "Disconnected.".
  void WriteStatus(const QString &AStatus);
  // A block of bytes read from the connection.
  void WriteReceived(const QByteArray &AData);
  // A block of bytes written to the connection.
  void WriteSent(const QByteArray &AData);

  bool HeadersDone() const { return FHeadersDone; }

private:
  // One received line (without its line end) as it is logged.
  QString HeadLine(const QByteArray &ALine);

  // Where the next received byte stands in the head.
  bool FAtLineStart = true;
  bool FInName = false; // inside the field name of a header line
  bool FStatusLineDone = false;
  bool FAfterEmptyLine = false; // the line before was empty: a next head may begin
  int FHeadLines = 0;           // lines of the current head so far
  bool FHidingLine = false;     // the current line is beyond MaxLoggedHeadLines
  qint64 FHiddenLines = 0;      // lines of the current head not shown
  qint64 FHiddenBytes = 0;      // and their bytes
  // The end of the response head has been written; nothing more of the response follows.
  bool FHeadersDone = false;
  TWrite FLog;
};
