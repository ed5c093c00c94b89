#pragma once

// TSimServer: starts the simulated Orvane server (ovsim) as a child process on
// one loopback address for the life of a test, waits until it is ready, and
// reads back the request heads it received. Stops it (SIGTERM, then SIGKILL)
// and removes its temporary files on destruction.
//
// The child is asked to die with the thread that created it, so a crashed
// test leaves no server behind: create a TSimServer on a thread that outlives
// it (normally the test's own thread).

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <sys/types.h>

class TSimServer {
public:
  // Starts "ovsim --address AAddress --record <temp file> AArgs..." and waits
  // (at most 10 s) for its READY line. On failure IsRunning() is false and
  // Error() says why.
  explicit TSimServer(const QString &AAddress, const QStringList &AArgs = {});
  ~TSimServer();
  TSimServer(const TSimServer &) = delete;
  TSimServer &operator=(const TSimServer &) = delete;

  bool IsRunning() const;
  QString Error() const { return FError; }
  QString Address() const { return FAddress; }

  // Request heads received so far (media and web service), byte for byte, in order.
  QList<QByteArray> RecordedRequests() const;
  // The same with the port each arrived on.
  QList<QPair<int, QByteArray>> RecordedRequestsWithPort() const;
  // Forgets the requests recorded so far.
  void ClearRecordedRequests();

  // "http://ADDR:52100/Music/F<KEY>" (the media port given in AArgs, if any).
  QString MediaUrl(const QString &AKey, const QString &AMediaType = QStringLiteral("Music")) const;
  // "http://ADDR:52199" (the web-service port given in AArgs, if any).
  QString WebServiceUrl() const;

  // Everything the server printed on stdout so far.
  QByteArray Output() const;

  // Stops the server now; returns its exit code (-1 when it had to be killed or
  // was not running). The destructor does the same if this was not called.
  int Stop();

private:
  QByteArray ReadRecordFile() const;
  QString Host() const; // the address, in brackets when IPv6

  QString FAddress;
  QString FError;
  QTemporaryDir FDir;
  QString FRecordPath;
  QString FOutputPath;
  int FMediaPort = 52100;
  int FWsPort = 52199;
  qint64 FRecordSkip = 0;
  pid_t FPid = -1;
  mutable bool FExited = false;
  mutable int FExitCode = -1;
};
