#include "CliTestSupport.h"

#include "LogText.h"

#include "TestingThread.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QStringEncoder>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

using namespace Qt::StringLiterals;

QString Addr(int ALast) {
  return u"127.0.4.%1"_s.arg(ALast);
}

// --- the runner as a child process -------------------------------------------

QStringList TRunnerResult::OutLines() const {
  QStringList lines = QString::fromLocal8Bit(Out).split(u'\n');
  if (!lines.isEmpty() && lines.last().isEmpty())
    lines.removeLast();
  return lines;
}

QProcessEnvironment HeadlessEnvironment() {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.remove(u"DISPLAY"_s);
  environment.remove(u"WAYLAND_DISPLAY"_s);
  environment.insert(u"QT_QPA_PLATFORM"_s, u"no-such-platform"_s);
  return environment;
}

TRunnerResult RunRunner(const QStringList &AArguments, const QProcessEnvironment &AEnvironment,
                        int ATimeoutMs) {
  TRunnerResult result;
  QProcess process;
  process.setProcessEnvironment(AEnvironment);
  process.start(QStringLiteral(OVT_RUNNER_PATH), AArguments);
  result.Started = process.waitForStarted(10000);
  if (!result.Started)
    return result;
  process.closeWriteChannel();
  result.Exited = process.waitForFinished(ATimeoutMs);
  if (!result.Exited) {
    process.kill();
    process.waitForFinished(5000);
  }
  result.ExitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  result.Out = process.readAllStandardOutput();
  result.Err = process.readAllStandardError();
  return result;
}

// --- a run in this process ------------------------------------------------------

void TRecordingSink::Take(const TResultEvent &AEvent) {
  Events.append(AEvent);
  for (const QString &text : TLogTextRenderer::Render(AEvent)) {
    Texts.append(text);
    Lines += text.split(u"\r\n"_s);
  }
  if (std::holds_alternative<TRunFinishedEvent>(AEvent))
    ++FinishedCalls;
}

bool RunSuiteHere(TRecordingSink &ASink, const QString &AUrl, const QString &ADuration,
                  int ATimeoutMs) {
  QPointer<TTestingThread> thread = TTestingThread::Create(&ASink, AUrl, ADuration, QString());
  const QDeadlineTimer deadline(ATimeoutMs);
  while (thread && !deadline.hasExpired()) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  if (!thread)
    return true;
  // Taking too long: end it before the sink goes away.
  thread->Detach();
  delete thread.data();
  return false;
}

QByteArray WindowReportBytes(const QStringList &ALines) {
  QStringEncoder encoder(QStringConverter::System);
  QByteArray data;
  for (const QString &line : ALines)
    data += QByteArray(encoder.encode(line)) + "\r\n";
  return data;
}

// --- comparing two runs -----------------------------------------------------------

QString MaskTimes(const QString &ALine) {
  static const QRegularExpression stamp(u"^\\d\\d\\D\\d\\d\\D\\d\\d\\.\\d\\d\\d "_s);
  if (ALine.startsWith(u"Date: "_s))
    return u"Date:"_s;
  QString line = ALine;
  return line.replace(stamp, u"TS "_s);
}

QStringList MaskTimes(const QStringList &ALines) {
  QStringList lines;
  lines.reserve(ALines.size());
  for (const QString &line : ALines)
    lines.append(MaskTimes(line));
  return lines;
}

QStringList MaskedReportLines(const QByteArray &AReport) {
  QStringList lines = QString::fromLocal8Bit(AReport).split(u"\r\n"_s);
  if (!lines.isEmpty() && lines.last().isEmpty())
    lines.removeLast();
  return MaskTimes(lines);
}

QStringList Comparable(const QStringList &ALines) {
  static const QRegularExpression progress(u"^\\.\\. media received \\( \\d+ bytes \\)$"_s);
  static const QRegularExpression count(
      u"^(TS (One block|One second|One minute) of media received \\( )\\d+( bytes \\))$"_s);
  static const QRegularExpression total(
      u"^(TS End of receiving media \\( total )\\d+( bytes \\))$"_s);
  QStringList lines;
  for (const QString &original : MaskTimes(ALines)) {
    QString line = original;
    if (progress.match(line).hasMatch()) {
      line = u".. media received ( N bytes )"_s;
      if (!lines.isEmpty() && lines.last() == line)
        continue;
    }
    line.replace(count, u"\\1N\\3"_s);
    line.replace(total, u"\\1N\\2"_s);
    lines.append(line);
  }
  return lines;
}

QStringList BodyStoreFiles(const QString &ADir) {
  return QDir(ADir).entryList({u"tmp*.tmp"_s}, QDir::Files | QDir::Hidden);
}

// --- a canned web service ---------------------------------------------------------

TCannedServer::TCannedServer(const QString &AAddress, int APort, QByteArray AAnswer)
    : FAnswer(std::move(AAnswer)) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return;
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(APort));
  if (::inet_pton(AF_INET, AAddress.toLatin1().constData(), &address.sin_addr) != 1 ||
      ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0 ||
      ::listen(fd, 16) != 0) {
    ::close(fd);
    return;
  }
  FListen = fd;
  FThread = std::thread([this] { Serve(); });
}

TCannedServer::~TCannedServer() {
  FStop = true;
  if (FThread.joinable())
    FThread.join();
  if (FListen >= 0)
    ::close(FListen);
}

QList<QByteArray> TCannedServer::Requests() const {
  const std::lock_guard lock(FMutex);
  return FRequests;
}

QByteArray TCannedServer::XmlAnswer(const QByteArray &ABody, int AStatus) {
  return "HTTP/1.1 " + QByteArray::number(AStatus) +
         " Canned\r\nContent-Type: text/xml\r\nConnection: close\r\nContent-Length: " +
         QByteArray::number(ABody.size()) + "\r\n\r\n" + ABody;
}

void TCannedServer::Serve() {
  // Polls with a short time-out so that the destructor's stop is seen soon.
  while (!FStop) {
    pollfd listener{FListen, POLLIN, 0};
    if (::poll(&listener, 1, 50) <= 0)
      continue;
    const int fd = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
      continue;
    QByteArray head;
    char buffer[4096];
    for (int rounds = 0; rounds < 100 && !head.contains("\r\n\r\n") && !FStop; ++rounds) {
      pollfd client{fd, POLLIN, 0};
      if (::poll(&client, 1, 50) <= 0)
        continue;
      const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
      if (n <= 0)
        break;
      head.append(buffer, n);
    }
    {
      const std::lock_guard lock(FMutex);
      FRequests.append(head);
    }
    qsizetype sent = 0;
    while (sent < FAnswer.size()) {
      const ssize_t n =
          ::send(fd, FAnswer.constData() + sent, size_t(FAnswer.size() - sent), MSG_NOSIGNAL);
      if (n <= 0)
        break;
      sent += n;
    }
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
  }
}
