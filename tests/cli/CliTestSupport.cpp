/*
 * Helpers for the runner's tests. They start the runner binary at OVT_RUNNER_PATH as a child
 * process, either with pipes or with standard error on a pseudo-terminal, and split what it wrote
 * into lines, peeling off the closing summary. RunSuiteHere runs the suite in this process on a
 * TTestingThread, feeding a TRecordingSink while it serves the event loop until the thread object
 * is gone. The masking functions replace time stamps and byte counts that differ between runs, so
 * that two runs' lines can be compared as lists.
 */
#include "CliTestSupport.h"

#include "LogTextRenderer.h"
#include "TimeStampMask.h"

#include "TestingThread.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QStringEncoder>
#include <QThread>

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

QString Addr(int ALast) {
  return u"127.0.4.%1"_s.arg(ALast);
}

QStringList Track(const QString &ATrackLine) {
  return {u"--no-ssdp"_s, u"--track"_s, ATrackLine};
}

// An unopenable file and an empty file both give an empty array.
QByteArray ReadAll(const QString &AFileName) {
  QFile file(AFileName);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// --- the runner as a child process -------------------------------------------

bool IsSummaryLine(const QString &ALine) {
  // Compiled once and anchored at both ends, so it matches a line like "ovseektest: 3 passed, 1
  // warning, 0 failed, 0 skipped, 0 not run, 0 interrupted; 1 FAIL and 1 Warning lines" and
  // nothing with extra text.
  static const QRegularExpression summary(
      u"^ovseektest: \\d+ passed, \\d+ warning, \\d+ failed, \\d+ skipped, \\d+ not run, "
      u"\\d+ interrupted; \\d+ FAIL and \\d+ Warning lines$"_s);
  return summary.match(ALine).hasMatch();
}

QStringList TRunnerResult::ErrLines() const {
  // SkipEmptyParts drops blank lines, so no element is ever empty.
  QStringList lines = QString::fromLocal8Bit(Err).split(u'\n', Qt::SkipEmptyParts);
  // The problems listed before the summary name their test ("ovseektest: 2.2: ...")
  // or are FAIL lines outside the tests.
  static const QRegularExpression problem(
      u"^ovseektest: (\\d+(\\.\\d+)*: )?Test result: |^ovseektest: and \\d+ more$"_s);
  // Peeling only starts when the last line is the summary; then problem lines are removed from the
  // end until one does not match. For example [info, "ovseektest: 2.2: Test result: FAIL ...",
  // "ovseektest: and 3 more", summary] becomes [info]. Without a summary nothing is removed.
  if (!lines.isEmpty() && IsSummaryLine(lines.last())) {
    lines.removeLast();
    while (!lines.isEmpty() && problem.match(lines.last()).hasMatch())
      lines.removeLast();
  }
  return lines;
}

QString TRunnerResult::Summary() const {
  const QStringList lines = QString::fromLocal8Bit(Err).split(u'\n', Qt::SkipEmptyParts);
  return !lines.isEmpty() && IsSummaryLine(lines.last()) ? lines.last() : QString();
}

QStringList TRunnerResult::OutLines() const {
  // Empty parts are kept, so inner blank lines stay and only the piece after the final newline
  // goes: "a\n\nb\n" gives ["a", "", "b"].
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
  // The child reads end of file at once if it reads standard input.
  process.closeWriteChannel();
  // On a timeout the child is killed and Exited stays false; a killed or crashed child leaves
  // ExitCode at -1.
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

TRunnerResult RunRunnerOnTerminal(const QStringList &AArguments, bool AOutputToo) {
  TRunnerResult result;
  int master = -1, slave = -1;
  // The pseudo-terminal reports 40 rows by 200 columns to the child.
  winsize size{};
  size.ws_row = 40;
  size.ws_col = 200;
  if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0)
    return result;
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  QProcess process;
  process.setProcessEnvironment(HeadlessEnvironment());
  // Standard error becomes the terminal; standard output stays a pipe.
  process.setChildProcessModifier([slave, AOutputToo] {
    ::dup2(slave, STDERR_FILENO);
    if (AOutputToo)
      ::dup2(slave, STDOUT_FILENO);
  });
  process.start(QStringLiteral(OVT_RUNNER_PATH), AArguments);
  result.Started = process.waitForStarted(10000);
  if (!result.Started) {
    ::close(slave);
    ::close(master);
    return result;
  }
  // The slave stays open here until everything is read: a terminal whose last
  // slave closes may drop what the master has not read yet.
  char buffer[4096];
  // 3000 rounds of at most 50 ms gives the roughly 150 seconds stated in the header. Draining
  // every round keeps the terminal buffer from filling while the child still writes.
  for (int rounds = 0; rounds < 3000 && process.state() != QProcess::NotRunning; ++rounds) {
    process.waitForFinished(50);
    for (ssize_t n; (n = ::read(master, buffer, sizeof(buffer))) > 0;)
      result.Err.append(buffer, n);
  }
  // Picks up whatever the child wrote just before it ended.
  for (ssize_t n; (n = ::read(master, buffer, sizeof(buffer))) > 0;)
    result.Err.append(buffer, n);
  ::close(slave);
  ::close(master);
  result.Exited = process.state() == QProcess::NotRunning;
  if (!result.Exited) {
    process.kill();
    process.waitForFinished(5000);
  }
  // ExitCode stays -1 after a timeout or a crash.
  if (result.Exited && process.exitStatus() == QProcess::NormalExit)
    result.ExitCode = process.exitCode();
  // With AOutputToo the child's standard output went to the terminal, so it lands in Err, not
  // here.
  result.Out = process.readAllStandardOutput();
  return result;
}

// Emulates only newline, carriage return and ESC [K; any other escape sequence is kept as plain
// characters. For example "abc\rX\n" gives "Xbc", and "abc\rX\x1b[K\n" gives "X".
QStringList TerminalLines(const QByteArray &AShown) {
  const QString shown = QString::fromLocal8Bit(AShown);
  QStringList lines;
  QString line;
  qsizetype column = 0;
  for (qsizetype i = 0; i < shown.size(); ++i) {
    const QChar c = shown.at(i);
    if (c == u'\n') {
      lines.append(line);
      line.clear();
      column = 0;
    } else if (c == u'\r') {
      column = 0;
    } else if (c == u'\x1b' && QStringView(shown).mid(i).startsWith(u"\x1b[K")) {
      line.truncate(column);
      // Skips the '[' and the 'K'; the loop's ++i then moves past the K.
      i += 2;
    } else {
      if (column < line.size())
        line[column] = c;
      else
        line.append(c);
      ++column;
    }
  }
  return lines;
}

// --- a run in this process ------------------------------------------------------

void TRecordingSink::Take(const TResultEvent &AEvent) {
  Events.append(AEvent);
  for (const QString &text : TLogTextRenderer::Render(AEvent)) {
    Texts.append(text);
    // A text without CR LF adds one line; each CR LF inside a text starts another.
    Lines += text.split(u"\r\n"_s);
  }
  if (std::holds_alternative<TRunFinishedEvent>(AEvent))
    ++FinishedCalls;
}

bool RunSuiteHere(TRecordingSink &ASink, const QString &AUrl, const QString &ADuration,
                  int ATimeoutMs) {
  // The QPointer turns null once the thread object is deleted, which is what ends the loop below.
  QPointer<TTestingThread> thread = TTestingThread::Create(&ASink, OrvaneTarget(AUrl, ADuration));
  const QDeadlineTimer deadline(ATimeoutMs);
  while (thread && !deadline.hasExpired()) {
    // processEvents does not carry out deleteLater requests made outside a running event loop, so
    // they are sent explicitly; without this the QPointer would never become null.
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
  // The locale's encoding. Every line, the last included, gets CR LF, which is why
  // MaskedReportLines drops the final empty piece.
  QStringEncoder encoder(QStringConverter::System);
  QByteArray data;
  for (const QString &line : ALines)
    data += QByteArray(encoder.encode(line)) + "\r\n";
  return data;
}

// --- comparing two runs -----------------------------------------------------------

QString MaskTimes(const QString &ALine) {
  // Any "Date: ..." line becomes exactly "Date:"; every other line goes to MaskTimeStamp.
  if (ALine.startsWith(u"Date: "_s))
    return u"Date:"_s;
  return MaskTimeStamp(ALine);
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
  // These patterns run after MaskTimes, so the counting lines already start with "TS ".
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
      // Only a progress line right after another one is dropped, so two transfers separated by
      // other lines keep one progress line each.
      if (!lines.isEmpty() && lines.last() == line)
        continue;
    }
    // Group 2 is the inner alternation, so the suffix is group 3: "TS One second of media received
    // ( 123456 bytes )" becomes "TS One second of media received ( N bytes )". In the total
    // pattern the suffix is group 2.
    line.replace(count, u"\\1N\\3"_s);
    line.replace(total, u"\\1N\\2"_s);
    lines.append(line);
  }
  return lines;
}

QStringList BodyStoreFiles(const QString &ADir) {
  // Hidden files are listed too.
  return QDir(ADir).entryList({u"tmp*.tmp"_s}, QDir::Files | QDir::Hidden);
}
