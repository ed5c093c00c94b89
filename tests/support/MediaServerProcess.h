#pragma once

// TMediaServerProcess: what the fixtures of real media servers share
// (TMiniDlnaServer, TGerberaServer). A temporary folder holds a copy of the
// media to serve, the generated configuration, the server's database and its
// logs; the server runs as a child of the test (killed if the creating thread
// dies) and counts as ready once its description answers and its
// ContentDirectory lists an item of every media file's size. Every wait is
// bounded and fails with the server's log. Stopped (SIGTERM, then SIGKILL),
// reaped and its folder removed on destruction, on every path.
//
// Such servers announce themselves by multicast: they start only in a process
// that entered a private network namespace (NetNamespace.h).

#include "ContentDirectory.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class TMediaServerProcess {
public:
  virtual ~TMediaServerProcess();
  TMediaServerProcess(const TMediaServerProcess &) = delete;
  TMediaServerProcess &operator=(const TMediaServerProcess &) = delete;

  // Started, and every media file is listed.
  bool Ready() const { return FReady; }
  // Why it is not ready, with the end of the server's log.
  QString Error() const { return FError; }
  // The device description's URL, e.g. "http://127.0.0.1:8200/rootDesc.xml".
  QString DescriptionUrl() const { return FDescriptionUrl; }
  // The ContentDirectory, read from the description.
  const TDirectoryService &Service() const { return FService; }
  // The folder the server serves: a copy of the media folder it was given.
  QString MediaFolder() const;
  bool IsRunning() const { return FProcess.state() != QProcess::NotRunning; }
  // Everything the server logged so far (its output and its log files), at
  // most the last AMaxChars characters.
  QString Log(qsizetype AMaxChars = 4000) const;

  // Stops the server (SIGTERM, at most 10 s, then SIGKILL) and reaps it.
  // Returns its exit code, -1 when it had to be killed, crashed or did not run.
  int Stop();

protected:
  // AName: the server's name in messages; AMediaSource: the folder to copy.
  TMediaServerProcess(const QString &AName, const QString &AMediaSource);

  // A path in the temporary folder.
  QString Path(const QString &ARelative) const;
  // Sets the error (with the log) unless one is set; returns false.
  bool Fail(const QString &AWhat);
  // False (with the error set) unless this process is in a private network
  // namespace and the media were copied.
  bool Prepared() const { return FPrepared; }
  // Starts AProgram with AArgs (output into a log file of the folder) and
  // waits, at most AReadyTimeoutMs, until ADescriptionUrl answers and every
  // media file is listed. ALogFiles: further files the server writes its log
  // to, shown in Error().
  void Launch(const QString &AProgram, const QStringList &AArgs, const QString &ADescriptionUrl,
              const QStringList &ALogFiles, int AReadyTimeoutMs = 20000);

private:
  // One look: true when every media file is listed; AWhy says what is missing.
  bool Listed(QString *AWhy);

  QString FName;
  QTemporaryDir FDir;
  QProcess FProcess;
  QString FDescriptionUrl;
  TDirectoryService FService;
  QStringList FLogFiles;
  bool FPrepared = false;
  bool FStarted = false;
  bool FKilled = false;
  bool FReady = false;
  QString FError;
};
