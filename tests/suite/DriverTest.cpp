// The suite driver on its real thread: the banner and parameter lines, the
// duration verdict, the section order, a server that refuses every connection,
// and detaching the sink while a run is under way.

#include "SuiteTestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPointer>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Nothing listens here: every connection is refused at once.
const QString RefusedUrl = u"http://127.0.2.50:52100/Music/F1001"_s;

QString BelowMinimum(int ASeconds) {
  return u"Test result: FAIL ( Media duration ["_s + QString::number(ASeconds) +
         u" seconds] below minimum needed [180 seconds] )"_s;
}

QStringList Terminated(const QString &AUrl, const QString &ADuration, const QString &AVerdict) {
  return Banner(AUrl, ADuration) << AVerdict
                                 << u"Test result: Information ( Test suite terminated )"_s;
}

QStringList Terminated(const QString &AUrl, const QString &ADuration, int ASeconds) {
  return Terminated(AUrl, ADuration, BelowMinimum(ASeconds));
}

TEST(DriverTest, ShortDurationsTerminateTheSuite) {
  // A readable duration below the minimum keeps its whole seconds; one that is
  // no finite number is reported with its text (control characters escaped).
  const struct {
    const char16_t *Duration;
    const char16_t *Shown;
    int Seconds;             // the whole seconds of a readable duration
    const char16_t *Verdict; // the verdict on an unreadable one
  } cases[] = {
      {u"179.99", u"179.99", 179, nullptr},
      {u"-5", u"-5.00", -5, nullptr},
      {u"0", u"0.00", 0, nullptr},
      {u"", u"0.00", 0, u"Test result: FAIL ( Media duration \"\" is not a number )"},
      {u"abc", u"0.00", 0, u"Test result: FAIL ( Media duration \"abc\" is not a number )"},
      {u"inf", u"0.00", 0, u"Test result: FAIL ( Media duration \"inf\" is not a number )"},
      {u"200\rTest result: Pass ( x )", u"0.00", 0,
       u"Test result: FAIL ( Media duration \"200\\x0dTest result: Pass ( x )\" is not a "
       u"number )"},
  };
  for (const auto &c : cases) {
    const QString duration = QString::fromUtf16(c.Duration);
    const QString shown = QString::fromUtf16(c.Shown);
    const QString verdict =
        c.Verdict != nullptr ? QString::fromUtf16(c.Verdict) : BelowMinimum(c.Seconds);
    const TSuiteRun run = RunSuite(RefusedUrl, duration, u"123456"_s);
    EXPECT_EQ(run.Lines, Terminated(RefusedUrl, shown, verdict)) << duration.toStdString();
    EXPECT_EQ(run.FinishedCalls, 1);
    EXPECT_EQ(run.CallsAfterFinished, 0);
    EXPECT_EQ(run.CallsOffMainThread, 0);
    EXPECT_TRUE(run.ThreadEnded);
  }
}

TEST(DriverTest, TheFileSizeTextChangesNothing) {
  const TSuiteRun a = RunSuite(RefusedUrl, u"100"_s, u"1"_s);
  const TSuiteRun b = RunSuite(RefusedUrl, u"100"_s, u"not a number"_s);
  EXPECT_EQ(a.Lines, b.Lines);
  EXPECT_EQ(a.Lines, Terminated(RefusedUrl, u"100.00"_s, 100));
}

// The whole driver output for a server that refuses every connection: each
// test that runs writes its heading, the FAIL line and an empty line; the rest
// skip; the suite still completes.
QStringList RefusedSuite(const QString &AUrl, const QString &ADuration) {
  const QString fail = u"<FAIL>"_s;
  const QString byteSkip = u"Test result: Warning ( Test skipped \"Byte seek not supported\" )"_s;
  const QString timeSkip = u"Test result: Warning ( Test skipped \"Time seek not supported\" )"_s;
  QStringList lines = Banner(AUrl, ADuration);
  lines << u"Test result: Pass ( Test parameters OK )"_s
        << u"Test result: Information ( Test suite started )"_s << QString();
  lines << Separator << QString() << u"2. Establish capabilities"_s << QString();
  lines << u"2.1 Server support for HEAD command, establish server capabilities, media stream "
           u"parameters"_s
        << u"Issue HEAD command; do not expect to read any data"_s << QString() << fail
        << QString();
  lines << u"2.2 Server support for HEAD command, for Time based seek"_s
        << u"Issue HEAD command, with TimeSeekRange header; do not expect to read any data"_s
        << QString() << fail << QString();
  lines << u"2.3 Establish server capabilities, media stream parameters (ev. get media header / "
           u"meta-data)"_s
        << u"Issue GET command with Range request for first block"_s << QString() << fail
        << QString();
  lines << u"2.4 Confirm server capabilities, media stream parameters (ev. get media meta-data)"_s
        << u"Issue GET command with Range request for last block of data"_s << QString() << byteSkip
        << QString();
  lines << Separator << QString() << u"3. Forward and Backward Seek outside the transcoder buffer"_s
        << QString();
  lines << byteSkip << QString() << byteSkip << QString();
  lines << Separator << QString() << u"4. Backward and Forward Seek inside the transcoder buffer"_s
        << QString();
  lines << u"4.1 Initialize the server transcoder buffer for the seek tests.."_s
        << u"Issue GET command with Byte Seek offset for +30 seconds after track start"_s
        << u"And wait until 60 seconds of data have been spooled"_s << QString() << byteSkip
        << QString();
  lines << u"4.2 Backward seek within the transcoder buffer"_s
        << u"Issue GET command with Byte Seek offset for +60 seconds after track start"_s
        << QString() << byteSkip << QString();
  lines << u"4.3 Forward seek within the transcoder buffer"_s
        << u"Issue GET command with Byte Seek offset for +90 seconds after track start"_s
        << QString() << byteSkip << QString();
  lines << Separator << QString() << u"5. Test time based seek"_s << QString();
  lines << u"5.1 Forward seek within the transcoder buffer"_s
        << u"Issue GET command with Time Seek offset of 30.0 seconds after track start"_s
        << QString() << timeSkip << QString();
  lines << u"5.2 Forward seek within the transcoder buffer"_s
        << u"Issue GET command with Time Seek offset of time 00:00:30.000 after track start"_s
        << QString() << timeSkip << QString();
  lines << Separator << QString() << u"6. Test transcoding of the full track"_s << QString();
  lines << u"6.1 Download the full uninterrupted track"_s << u"Issue GET command for all data"_s
        << QString() << fail << QString();
  lines << Separator << QString() << u"Test result: Information ( Test suite Completed )"_s;
  return lines;
}

TEST(DriverTest, ThresholdIsInclusiveAndARefusingServerFailsEveryTest) {
  const TSuiteRun run = RunSuite(RefusedUrl, u"180"_s);
  // The FAIL lines carry the client's connection error, whatever its wording.
  static const QRegularExpression Fail(u"^Test result: FAIL \\( \"(.+)\" \\)$"_s);
  QStringList lines;
  int fails = 0;
  for (const QString &line : run.Lines) {
    const QRegularExpressionMatch match = Fail.match(line);
    if (match.hasMatch()) {
      ++fails;
      EXPECT_FALSE(match.captured(1).isEmpty());
      lines << u"<FAIL>"_s;
    } else {
      lines << line;
    }
  }
  EXPECT_EQ(lines, RefusedSuite(RefusedUrl, u"180.00"_s));
  EXPECT_EQ(fails, 4);
  EXPECT_EQ(run.FinishedCalls, 1);
  EXPECT_EQ(run.CallsAfterFinished, 0);
  EXPECT_EQ(run.CallsOffMainThread, 0);
  EXPECT_TRUE(run.ThreadEnded);
}

// Detaching while the worker waits for its first line to be taken: the main
// thread serves no events, so the worker is blocked in the hand-over.
TEST(DetachTest, ReleasesAWorkerBlockedInTheHandOver) {
  TRecordingSink sink;
  QPointer<TTestingThread> thread = StartTextRun(&sink, OrvaneTarget(RefusedUrl, u"200"_s));
  QThread::msleep(200);
  thread->Detach();
  ASSERT_TRUE(thread->wait(30000)); // a hang guard, not a measurement
  delete thread.data();
  // Whatever was queued for the sink is dropped.
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents();
  EXPECT_TRUE(sink.Lines.isEmpty());
  EXPECT_EQ(sink.FinishedCalls, 0);
}

// A server that accepts the connection and never answers: the request would
// wait for the read time-out; Detach cancels it and the run ends.
class TSilentListener {
public:
  explicit TSilentListener(const char *AAddress) {
    FFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(FFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(52100);
    ::inet_pton(AF_INET, AAddress, &address.sin_addr);
    FListening = ::bind(FFd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
                 ::listen(FFd, 16) == 0;
  }
  ~TSilentListener() { ::close(FFd); }
  TSilentListener(const TSilentListener &) = delete;
  TSilentListener &operator=(const TSilentListener &) = delete;
  bool Listening() const { return FListening; }

private:
  int FFd = -1;
  bool FListening = false;
};

TEST(DetachTest, CancelsTheRequestInProgressAndNeverCallsTheSinkAgain) {
  TSilentListener listener("127.0.2.51");
  ASSERT_TRUE(listener.Listening());
  const QStringList before = TempBodyFiles();
  TRecordingSink sink;
  QPointer<TTestingThread> thread =
      StartTextRun(&sink, OrvaneTarget(u"http://127.0.2.51:52100/Music/F1"_s, u"200"_s));
  // Serve the hand-over until the first request is on its way.
  QElapsedTimer clock;
  clock.start();
  while (!sink.Lines.contains(u"Issue HEAD command; do not expect to read any data"_s) &&
         clock.elapsed() < 30000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  ASSERT_TRUE(sink.Lines.contains(u"Issue HEAD command; do not expect to read any data"_s));
  QThread::msleep(300); // the request now waits for an answer that never comes
  const qsizetype linesAtDetach = sink.Lines.size();
  thread->Detach();
  thread->Detach();                 // a second call does no harm
  ASSERT_TRUE(thread->wait(30000)); // a hang guard, not a measurement
  // The thread deletes itself through the event loop it was made on.
  QEventLoop loop;
  if (!thread.isNull()) {
    QObject::connect(thread.data(), &QObject::destroyed, &loop, &QEventLoop::quit);
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
  }
  EXPECT_TRUE(thread.isNull());
  QCoreApplication::processEvents();
  EXPECT_EQ(sink.Lines.size(), linesAtDetach);
  EXPECT_EQ(sink.FinishedCalls, 0);
  EXPECT_EQ(TempBodyFiles(), before);
}

} // namespace
