/*
 * Runs a media server as a child process in a temporary folder and waits until it lists every
 * copied media file. The constructor checks for the private network namespace and copies the
 * media, setting FPrepared; a subclass then writes its configuration and calls Launch, which
 * starts the process and polls Listed until the ContentDirectory shows a resource of each file's
 * size. Fail keeps only the first error, joined with the tail of the logs; Stop, also run by the
 * destructor, terminates and then kills the process.
 */
#include "MediaServerProcess.h"

#include "DirectoryWalk.h"
#include "NetNamespace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QThread>

#include <chrono>
#include <csignal>
#include <sys/prctl.h>

using namespace Qt::StringLiterals;

namespace {

constexpr int PollMs = 200;
constexpr int StopTimeoutMs = 10000;

// Counts bytes, not characters: seeking to the size minus AMaxChars keeps only the last AMaxChars
// bytes of a large log.
QString Tail(const QString &APath, qsizetype AMaxChars) {
  QFile file(APath);
  if (!file.open(QIODevice::ReadOnly))
    return {};
  if (file.size() > AMaxChars)
    file.seek(file.size() - AMaxChars);
  return QString::fromUtf8(file.readAll());
}

} // namespace

TMediaServerProcess::TMediaServerProcess(const QString &AName, const QString &AMediaSource)
    : FName(AName) {
  if (!InPrivateNetworkNamespace()) {
    Fail(FName + u" announces itself by multicast: it runs only in a private network namespace"_s);
    return;
  }
  if (!FDir.isValid() || !QDir(FDir.path()).mkpath(u"media"_s)) {
    Fail(u"cannot make the temporary folder"_s);
    return;
  }
  const QDir source(AMediaSource);
  // QDir::Hidden copies dot files too; an empty source folder fails here, before any server is
  // started.
  const QStringList files = source.entryList(QDir::Files | QDir::Hidden);
  if (files.isEmpty()) {
    Fail(u"no media files in "_s + AMediaSource);
    return;
  }
  for (const QString &file : files) {
    if (file.endsWith(".md"_L1))
      continue; // the folder's description, not media
    if (!QFile::copy(source.filePath(file), MediaFolder() + u'/' + file)) {
      Fail(u"cannot copy "_s + source.filePath(file));
      return;
    }
  }
  FPrepared = true;
}

TMediaServerProcess::~TMediaServerProcess() {
  Stop();
}

QString TMediaServerProcess::MediaFolder() const {
  return Path(u"media"_s);
}

QString TMediaServerProcess::Path(const QString &ARelative) const {
  return FDir.path() + u'/' + ARelative;
}

QString TMediaServerProcess::Log(qsizetype AMaxChars) const {
  QString log;
  for (const QString &file : QStringList{Path(u"output.log"_s)} + FLogFiles) {
    const QString text = Tail(file, AMaxChars);
    if (!text.isEmpty())
      log += u"--- "_s + QFileInfo(file).fileName() + u" ---\n"_s + text + u'\n';
  }
  // Each file is cut to AMaxChars and the joined text is cut again, so two logs of 4000 characters
  // each leave mostly the end of the second one.
  return log.right(AMaxChars);
}

bool TMediaServerProcess::Fail(const QString &AWhat) {
  // Only the first failure is recorded, so a later failure caused by it does not hide the original
  // cause.
  if (FError.isEmpty()) {
    FError = FName + u": "_s + AWhat;
    const QString log = Log();
    if (!log.isEmpty())
      FError += u"\n"_s + log;
  }
  return false;
}

int TMediaServerProcess::Stop() {
  if (FProcess.state() != QProcess::NotRunning) {
    FProcess.terminate();
    if (!FProcess.waitForFinished(StopTimeoutMs)) {
      FProcess.kill();
      FProcess.waitForFinished(StopTimeoutMs);
      FKilled = true;
    }
  }
  // A real exit code only when the process was started, was not killed and ended normally; a
  // server ended by SIGTERM itself counts as a crash in QProcess and gives -1, as does one that
  // never started.
  return FStarted && !FKilled && FProcess.exitStatus() == QProcess::NormalExit ? FProcess.exitCode()
                                                                               : -1;
}

void TMediaServerProcess::Launch(const QString &AProgram, const QStringList &AArgs,
                                 const QString &ADescriptionUrl, const QStringList &ALogFiles,
                                 int AReadyTimeoutMs) {
  // Without the namespace or the copied media there is nothing to start, and the constructor has
  // already set the error.
  if (!FPrepared)
    return;
  FDescriptionUrl = ADescriptionUrl;
  FLogFiles = ALogFiles;
  FProcess.setProcessChannelMode(QProcess::MergedChannels);
  FProcess.setStandardOutputFile(Path(u"output.log"_s));
  FProcess.setStandardInputFile(QProcess::nullDevice());
  // A test that dies leaves no server behind.
  FProcess.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
  FProcess.start(AProgram, AArgs);
  if (!FProcess.waitForStarted(5000)) {
    Fail(u"does not start: "_s + FProcess.errorString());
    return;
  }
  FStarted = true;

  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(AReadyTimeoutMs);
  QString why = u"nothing answered yet"_s;
  for (;;) {
    // waitForFinished notices (and reaps) an end that no event loop has seen.
    if (FProcess.state() == QProcess::NotRunning || FProcess.waitForFinished(0)) {
      Fail(u"ended (exit code %1) before it was ready"_s.arg(FProcess.exitCode()));
      return;
    }
    if (Listed(&why)) {
      FReady = true;
      return;
    }
    // Tested after a look, so a server that becomes ready right at the deadline still counts; one
    // look may itself take longer than PollMs.
    if (std::chrono::steady_clock::now() > deadline) {
      Fail(u"not ready within %1 s: %2"_s.arg(AReadyTimeoutMs / 1000).arg(why));
      return;
    }
    QThread::msleep(PollMs);
  }
}

bool TMediaServerProcess::Listed(QString *AWhy) {
  // The description is fetched once; after the ControlUrl is known, each later poll only walks the
  // directory.
  if (FService.ControlUrl.isEmpty()) {
    const TDirectoryServiceLookup lookup = LookUpDirectoryService(FDescriptionUrl);
    if (!lookup.Service) {
      *AWhy = lookup.Error;
      return false;
    }
    FService = *lookup.Service;
  }
  const TDirectoryWalk walk = WalkDirectory(FService);
  if (!walk.Error.isEmpty()) {
    *AWhy = walk.Error;
    return false;
  }
  // Files are matched by size only: media files of 1000 and 2000 bytes need listed resources of
  // sizes 1000 and 2000, and two files of equal size need just one.
  QSet<qint64> sizes;
  for (const TDidlObject &item : walk.Items)
    for (const TDidlResource &resource : item.Resources)
      if (resource.Size)
        sizes.insert(*resource.Size);
  const QDir media(MediaFolder());
  // The copied folder is compared, so the .md files the constructor skipped are not required.
  for (const QFileInfo &file : media.entryInfoList(QDir::Files | QDir::Hidden)) {
    if (!sizes.contains(file.size())) {
      *AWhy =
          u"%1 is not listed yet (%2 items so far)"_s.arg(file.fileName()).arg(walk.Items.size());
      return false;
    }
  }
  return true;
}
