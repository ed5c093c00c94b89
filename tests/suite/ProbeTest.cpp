// Runs that need an environment of their own, each in a separate process
// (suite_probe): regional formats (the duration is read with the user's number
// format, while every number and time the suite writes or sends keeps "." and
// ":"), and a temporary folder where no body store can be made.

#include "SimServer.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStringList>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

QStringList RunProbe(const QString &ALocale, const QString &AUrl, const QString &ADuration,
                     const QString &ATempDir = QString()) {
  QProcess probe;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  for (const QString &name : {u"LC_ALL"_s, u"LC_NUMERIC"_s, u"LC_TIME"_s, u"LANG"_s})
    environment.insert(name, ALocale);
  if (!ATempDir.isEmpty())
    environment.insert(u"TMPDIR"_s, ATempDir);
  probe.setProcessEnvironment(environment);
  probe.start(QStringLiteral(OVT_SUITE_PROBE), {AUrl, ADuration});
  if (!probe.waitForFinished(120000)) {
    probe.kill();
    probe.waitForFinished();
    ADD_FAILURE() << "suite_probe did not end";
    return {};
  }
  EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(probe.exitCode(), 0) << probe.readAllStandardError().toStdString();
  QString text = QString::fromUtf8(probe.readAllStandardOutput());
  if (text.endsWith(u'\n'))
    text.chop(1);
  return text.split(u'\n');
}

TEST(RegionalFormatTest, DurationFollowsTheUserNumberFormat) {
  const QString url = u"http://127.0.2.52:52100/Music/F1"_s; // nothing listens there
  const struct {
    const char16_t *Locale;
    const char16_t *Duration;
    const char16_t *Shown;
    const char16_t *Verdict;
  } cases[] = {
      {u"de_DE.UTF-8", u"245.3", u"0.00",
       u"Test result: FAIL ( Media duration \"245.3\" is not a number )"},
      {u"de_DE.UTF-8", u"179,99", u"179.99",
       u"Test result: FAIL ( Media duration [179 seconds] below minimum needed [180 seconds] )"},
      {u"de_DE.UTF-8", u"245,3", u"245.30", u"Test result: Pass ( Test parameters OK )"},
      {u"en_US.UTF-8", u"245.3", u"245.30", u"Test result: Pass ( Test parameters OK )"},
      // Digit grouping is no part of a duration: read with it, a "." under a
      // decimal comma would make the track a thousand times longer.
      {u"de_DE.UTF-8", u"245.386", u"0.00",
       u"Test result: FAIL ( Media duration \"245.386\" is not a number )"},
      {u"en_US.UTF-8", u"1,234.5", u"0.00",
       u"Test result: FAIL ( Media duration \"1,234.5\" is not a number )"},
  };
  for (const auto &c : cases) {
    const QString locale = QString::fromUtf16(c.Locale);
    const QString duration = QString::fromUtf16(c.Duration);
    SCOPED_TRACE((locale + u' ' + duration).toStdString());
    const QStringList lines = RunProbe(locale, url, duration);
    ASSERT_GT(lines.size(), 12);
    EXPECT_EQ(lines[8],
              u"Test parameters: Media duration: "_s + QString::fromUtf16(c.Shown) + u" seconds"_s);
    EXPECT_EQ(lines[9], u"Test parameters: HTTP client connection time out: 5.00 seconds"_s);
    EXPECT_EQ(lines[11], QString::fromUtf16(c.Verdict));
  }
}

TEST(RegionalFormatTest, SentAndWrittenNumbersKeepPointAndColon) {
  // Finnish settings: a decimal comma and "." between hours and minutes.
  TSimServer sim(u"127.0.2.20"_s,
                 {u"--no-ssdp"_s, u"--track"_s, u"1001|Audio|10000000|200|well-behaved|T"_s});
  ASSERT_TRUE(sim.IsRunning()) << sim.Error().toStdString();
  const QStringList lines = RunProbe(u"fi_FI.UTF-8"_s, sim.MediaUrl(u"1001"_s), u"200,0"_s);
  EXPECT_TRUE(lines.contains(u"Test parameters: Media duration: 200.00 seconds"_s));
  EXPECT_TRUE(lines.contains(u"Test result: Byte rate: 50000.00 bytes per second"_s));
  EXPECT_TRUE(lines.contains(u"TimeSeekRange.dlna.org: npt=30.0-"_s));
  EXPECT_TRUE(lines.contains(u"TimeSeekRange.dlna.org: npt=00:00:30.000-"_s));
  // The answered time ranges are read with ":" and "." all the same.
  EXPECT_EQ(lines.count(u"Test result: Pass ( Header/value \"Time Range Duration\" OK )"_s), 3);
  EXPECT_FALSE(lines.join(u'\n').contains(u"Warning"_s));
  EXPECT_EQ(lines.last(), u"Test result: Information ( Test suite Completed )"_s);
  // Time stamps alone follow the regional time separator.
  EXPECT_FALSE(lines
                   .filter(QRegularExpression(
                       u"^\\d\\d\\.\\d\\d\\.\\d\\d\\.\\d\\d\\d Start of receiving media$"_s))
                   .isEmpty());
  bool sent30 = false;
  bool sentClock = false;
  for (const QByteArray &request : sim.RecordedRequests()) {
    sent30 |= request.contains("\r\nTimeSeekRange.dlna.org: npt=30.0-\r\n");
    sentClock |= request.contains("\r\nTimeSeekRange.dlna.org: npt=00:00:30.000-\r\n");
  }
  EXPECT_TRUE(sent30);
  EXPECT_TRUE(sentClock);
}

// Without a body store no test can run: the run says why, ends, and still
// hands the buttons back (the probe only exits on SuiteFinished).
TEST(BodyStoreTest, ARunWithoutTemporaryFilesEndsAndFinishes) {
  TSimServer sim(u"127.0.2.21"_s,
                 {u"--no-ssdp"_s, u"--track"_s, u"1001|Audio|10000000|200|well-behaved|T"_s});
  ASSERT_TRUE(sim.IsRunning()) << sim.Error().toStdString();
  const QStringList lines =
      RunProbe(u"C"_s, sim.MediaUrl(u"1001"_s), u"200"_s, u"/nonexistent/ovt-suite-tests"_s);
  ASSERT_GE(lines.size(), 4);
  const QStringList tail = lines.mid(lines.size() - 4);
  EXPECT_EQ(tail[0], u"Issue HEAD command; do not expect to read any data"_s);
  EXPECT_EQ(tail[1], QString());
  EXPECT_TRUE(tail[2].startsWith(u"Test result: FAIL ( \"Cannot create a temporary file: "_s))
      << tail[2].toStdString();
  EXPECT_EQ(tail[3], u"Test result: Information ( Test suite terminated )"_s);
  EXPECT_TRUE(sim.RecordedRequests().isEmpty());
}

} // namespace
