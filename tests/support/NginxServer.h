#pragma once

// TNginxServer: a real third-party web server with a correct range
// implementation, for tests that hold our checks against it. Starts nginx
// (the Debian package) in the foreground on one loopback address with a
// generated configuration in a temporary folder, serving one generated file
// as /Music/F1001; stops it and removes the folder on destruction, on every
// path.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

class TNginxServer {
public:
  // The file holds AContent.
  TNginxServer(const QString &AAddress, const QByteArray &AContent);
  // A sparse file of ASize bytes (no disk is used for its holes): zeros,
  // except for the blocks ABlocks writes at their offsets.
  TNginxServer(const QString &AAddress, qint64 ASize,
               const QList<QPair<qint64, QByteArray>> &ABlocks = {});
  ~TNginxServer();
  TNginxServer(const TNginxServer &) = delete;
  TNginxServer &operator=(const TNginxServer &) = delete;

  // nginx is installed where the tests look for it.
  static bool Installed();

  bool Ready() const { return FReady; }
  QString Error() const { return FError; }
  // "http://ADDRESS:8080/Music/F1001"
  QString MediaUrl() const;

private:
  // Writes the configuration, starts nginx and waits (at most 5 s) until it
  // accepts connections.
  void Start();
  QString MediaPath() const;

  QString FAddress;
  QTemporaryDir FDir;
  QProcess FProcess;
  bool FReady = false;
  QString FError;
};
