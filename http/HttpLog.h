#pragma once

// THttpLog: copies the traffic of one client into the results log. Connection
// events become time-stamped status lines, the request head is written as sent
// and the response head as received, up to and including its empty line; no
// byte of a body is ever written. Bytes become characters one per byte.

#include "HttpClient.h"

#include <QByteArray>
#include <QString>

class THttpLog {
public:
  explicit THttpLog(TLogCallback AOnLog);

  // AStatus is "Connected." or "Disconnected.".
  void WriteStatus(const QString &AStatus);
  // A block of bytes read from the connection; ATime is ignored (always empty here).
  void WriteReceived(const QString &ATime, const QByteArray &AData);
  // A block of bytes written to the connection; ATime is ignored (always empty here).
  void WriteSent(const QString &ATime, const QByteArray &AData);

  bool HeadersDone() const { return FHeadersDone; }

private:
  // The end of the response head has been written; nothing more of the response follows.
  bool FHeadersDone = false;
  TLogCallback FLog;
};
