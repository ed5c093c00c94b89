/*
 * Runs ovsim as a forked child whose stdout goes to a file and whose received requests go to a
 * record file, both in a temporary folder. The constructor prepares everything, forks, then polls
 * the stdout file for the READY line. IsRunning and Stop share the reaped exit state, so the child
 * is waited for at most once. The record file is parsed from an offset that ClearRecordedRequests
 * moves forward.
 */
#include "SimServer.h"

#include <QFile>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#ifndef OVT_SIM_PATH
#error "OVT_SIM_PATH must name the ovsim program"
#endif

namespace {

// Limit for the READY wait in the constructor; the error text there repeats it as "10 s".
constexpr int CReadyTimeoutMs = 10000;
// Grace after SIGTERM before Stop sends SIGKILL.
constexpr int CStopTimeoutMs = 5000;

// Reaps the child if it has ended; true when it has.
bool Reap(pid_t APid, int &AExitCode, int AFlags) {
  int status = 0;
  pid_t result;
  do {
    // With WNOHANG, waitpid returns 0 while the child still runs, which fails the check below; a
    // call cut short by a signal is retried.
    result = ::waitpid(APid, &status, AFlags);
  } while (result < 0 && errno == EINTR);
  if (result != APid)
    return false;
  // A child ended by a signal has no exit status and reports -1.
  AExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return true;
}

} // namespace

TSimServer::TSimServer(const QString &AAddress, const QStringList &AArgs) : FAddress(AAddress) {
  // On this early return FPid stays -1, so IsRunning is false and Stop returns -1 without
  // signalling anything.
  if (!FDir.isValid()) {
    FError = QStringLiteral("cannot create a temporary directory: ") + FDir.errorString();
    return;
  }
  FRecordPath = FDir.filePath(QStringLiteral("requests.rec"));
  FOutputPath = FDir.filePath(QStringLiteral("stdout.txt"));
  // Only flag and value pairs are read, so a trailing flag without a value is ignored. A value
  // that is not a number sets the port to 0. Example: {"--media-port", "6000"} makes FMediaPort
  // 6000.
  for (qsizetype i = 0; i + 1 < AArgs.size(); ++i) {
    if (AArgs[i] == QLatin1String("--media-port"))
      FMediaPort = AArgs[i + 1].toInt();
    else if (AArgs[i] == QLatin1String("--ws-port"))
      FWsPort = AArgs[i + 1].toInt();
  }

  // Everything the child needs is prepared before fork: after it only
  // async-signal-safe calls are allowed.
  std::vector<QByteArray> args = {QByteArray(OVT_SIM_PATH), QByteArray("--address"),
                                  AAddress.toLocal8Bit(), QByteArray("--record"),
                                  QFile::encodeName(FRecordPath)};
  for (const QString &arg : AArgs)
    args.push_back(arg.toLocal8Bit());
  std::vector<char *> argv;
  // argv points into the buffers of args, which stay alive in the child's copy of this frame until
  // execv.
  for (QByteArray &arg : args)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  const QByteArray outputPath = QFile::encodeName(FOutputPath);
  // The descriptor is close-on-exec; dup2 gives the child's stdout a copy without that flag, so
  // only the copy survives exec.
  const int output = ::open(outputPath.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (output < 0) {
    FError = QStringLiteral("cannot create %1: %2")
                 .arg(FOutputPath, QString::fromLocal8Bit(std::strerror(errno)));
    return;
  }
  // Taken before fork: if the parent died before prctl took effect, the child sees another parent
  // pid and exits at once.
  const pid_t parent = ::getpid();
  FPid = ::fork();
  if (FPid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent)
      ::_exit(127);
    ::dup2(output, STDOUT_FILENO);
    // The child starts with no signal blocked, whatever the test process did.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(output);
  // The child (FPid 0) never gets here, because it either execs or calls _exit.
  if (FPid < 0) {
    FError = QStringLiteral("fork: ") + QString::fromLocal8Bit(std::strerror(errno));
    return;
  }

  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(CReadyTimeoutMs);
  // Polls every 10 ms. A READY line counts only once its newline is written, so a half-written
  // line is not taken for readiness.
  for (;;) {
    const QByteArray out = Output();
    if (out.startsWith("READY ") && out.contains('\n'))
      return;
    if (Reap(FPid, FExitCode, WNOHANG)) {
      FExited = true;
      FError = QStringLiteral("ovsim ended with exit code %1 before it was ready").arg(FExitCode);
      return;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      FError = QStringLiteral("ovsim was not ready within 10 s");
      // After the timeout the child is stopped here; FError is already set, so IsRunning stays
      // false.
      Stop();
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

TSimServer::~TSimServer() {
  Stop();
}

bool TSimServer::IsRunning() const {
  // A constructor failure keeps this false even when the child was reaped or stopped.
  if (FPid <= 0 || FExited || !FError.isEmpty())
    return false;
  if (Reap(FPid, FExitCode, WNOHANG))
    FExited = true;
  return !FExited;
}

// Repeated calls, including the one from the destructor, send no second signal and return the
// stored code.
int TSimServer::Stop() {
  if (FPid <= 0)
    return -1;
  if (!FExited) {
    ::kill(FPid, SIGTERM);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(CStopTimeoutMs);
    while (!Reap(FPid, FExitCode, WNOHANG)) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(FPid, SIGKILL);
        // After SIGKILL a blocking wait reaps the child, and -1 then marks that it had to be
        // killed.
        Reap(FPid, FExitCode, 0);
        FExitCode = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    FExited = true;
  }
  return FExitCode;
}

// Reads the whole file again on each call; a file that cannot be opened reads as empty.
QByteArray TSimServer::Output() const {
  QFile file(FOutputPath);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray TSimServer::ReadRecordFile() const {
  QFile file(FRecordPath);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

namespace {

// Entries: "=== <port> <count>\n" <count bytes> "\n". An entry still being
// written (incomplete) ends the list. Returns the offset after the last entry.
qsizetype ParseRecord(const QByteArray &AData, qsizetype AFrom,
                      QList<QPair<int, QByteArray>> *AEntries) {
  // Example: "=== 52100 5\nGET /\n" has its newline at 11 and 5 bytes at 12 to 16. Its closing
  // newline is at 17, so the next entry starts at 18.
  qsizetype at = AFrom;
  while (at < AData.size()) {
    const qsizetype lineEnd = AData.indexOf('\n', at);
    if (lineEnd < 0 || !AData.mid(at, 4).startsWith("=== "))
      break;
    const QList<QByteArray> parts = AData.mid(at + 4, lineEnd - at - 4).split(' ');
    bool portOk = false;
    bool countOk = false;
    const int port = parts.value(0).toInt(&portOk);
    const qsizetype count = parts.value(1).toLongLong(&countOk);
    // An entry that is not complete leaves at where it started, so a later read that finds the
    // entry complete resumes there.
    if (parts.size() != 2 || !portOk || !countOk || count < 0 ||
        lineEnd + 1 + count + 1 > AData.size())
      break;
    if (AEntries)
      AEntries->append({port, AData.mid(lineEnd + 1, count)});
    at = lineEnd + 1 + count + 1;
  }
  return at;
}

} // namespace

QList<QPair<int, QByteArray>> TSimServer::RecordedRequestsWithPort() const {
  QList<QPair<int, QByteArray>> requests;
  // Entries before FRecordSkip were cleared and are not returned.
  ParseRecord(ReadRecordFile(), FRecordSkip, &requests);
  return requests;
}

QList<QByteArray> TSimServer::RecordedRequests() const {
  QList<QByteArray> heads;
  for (const auto &entry : RecordedRequestsWithPort())
    heads.append(entry.second);
  return heads;
}

void TSimServer::ClearRecordedRequests() {
  // Skips what is complete now; the file itself belongs to the running server.
  FRecordSkip = ParseRecord(ReadRecordFile(), FRecordSkip, nullptr);
}

QString TSimServer::Host() const {
  // "::1" becomes "[::1]", so a port can follow it in a URL.
  return FAddress.contains(u':') ? QStringLiteral("[%1]").arg(FAddress) : FAddress;
}

QString TSimServer::MediaUrl(const QString &AKey, const QString &AMediaType) const {
  // The key is inserted as given, without percent-encoding; the test passes "A%201" for the key "A
  // 1".
  return QStringLiteral("http://%1:%2/%3/F%4").arg(Host()).arg(FMediaPort).arg(AMediaType, AKey);
}

QString TSimServer::WebServiceUrl() const {
  return QStringLiteral("http://%1:%2").arg(Host()).arg(FWsPort);
}
