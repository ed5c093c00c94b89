// The thread's result writers and work handlers, driven on the main thread so
// that every line reaches the sink at once.

#include "SuiteTestSupport.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// The URL only fills the suite's parameters: no test here calls Execute, so nothing connects and
// every line comes from a direct call.
const QString Url = u"http://127.0.2.1:52100/Music/F1"_s;

// Each line goes through MaskTimeStamp, so the expectations can use "TS" in place of the clock
// time that starts a transfer line.
QStringList Masked(const QStringList &ALines) {
  QStringList lines;
  for (const QString &line : ALines)
    lines << MaskTimeStamp(line);
  return lines;
}

TEST(ResultLinesTest, WritersUseTheirExactForms) {
  TRecordingSink sink;
  TTestableSuite thread(&sink, Url, u"200"_s);
  thread.ReportPass(u"HTTP/1.1 206 Partial Content"_s);
  thread.ReportFail(u"HTTP/1.1 404 Not Found"_s);
  thread.ReportFail(u"Missing TimeSeekRange.dlna.org header"_s);
  thread.ReportHeaderCheck(true, TCheck::SeekContentLength, u"Content-Length"_s);
  thread.ReportHeaderCheck(false, TCheck::SeekContentRangeStart, u"Content-Range-Start"_s);
  // The "%1 %2" in a reported text stays as it is and is not filled in as an arg placeholder.
  thread.ReportPass(u"100%1 %2"_s); // a server's text is written unchanged
  // An empty text gives one empty line; the next text ends in CR LF, so it splits into "a", "b"
  // and a trailing empty line.
  thread.Log(QString());
  thread.Log(u"a\r\nb\r\n"_s);
  EXPECT_EQ(sink.Lines,
            QStringList({
                u"Test result: Pass ( \"HTTP/1.1 206 Partial Content\" )"_s,
                u"Test result: FAIL ( \"HTTP/1.1 404 Not Found\" )"_s,
                u"Test result: FAIL ( \"Missing TimeSeekRange.dlna.org header\" )"_s,
                u"Test result: Pass ( Header/value \"Content-Length\" OK )"_s,
                u"Test result: Warning ( Bad/missing \"Content-Range-Start\" header/value )"_s,
                u"Test result: Pass ( \"100%1 %2\" )"_s,
                u""_s,
                u"a"_s,
                u"b"_s,
                u""_s,
            }));
  // Eight calls reached the sink but ten lines came out: six reports, the empty Log, and the three
  // pieces of the second Log.
  EXPECT_EQ(sink.Texts.size(), 8);
}

// A Pass needs equal hundredths once both figures are rounded, and anything else gives the Warning
// line. For example, 30.0 against 29.996 gives 30.00 both ways and passes, while 29.994 gives
// 29.99 and warns.
TEST(ResultLinesTest, ValueMatchComparesHundredthsRoundedHalfToEven) {
  const struct {
    double Expected;
    double Measured;
    bool Match;
  } cases[] = {
      {245.38, 245.384, true},  {245.38, 245.386, false}, {0.0, 0.004, true},
      {0.0, 0.006, false},      {30.0, 29.996, true},     {30.0, 29.994, false},
      {245.386, 245.386, true}, {245.38, 245.386, false}, {3600.0, 3600.0, true},
      {0.0, 0.005, true}, // 0.5 hundredths round to 0
      {200.0, 0.0, false},
  };
  // A fresh sink and suite for each case, so the single line each call writes is checked on its
  // own.
  for (const auto &c : cases) {
    TRecordingSink sink;
    TTestableSuite thread(&sink, Url, u"200"_s);
    thread.ReportValueMatch(TCheck::SeekTimeRangeEnd, u"Time Range End"_s, c.Expected, c.Measured);
    ASSERT_EQ(sink.Lines.size(), 1);
    EXPECT_EQ(sink.Lines[0],
              c.Match ? u"Test result: Pass ( Header/value \"Time Range End\" OK )"_s
                      : u"Test result: Warning ( Bad/missing \"Time Range End\" header/value )"_s)
        << c.Expected << " vs " << c.Measured;
  }
}

TEST(TransferMonitoringTest, ProgressLinesShowDifferencesAndTheEndLineTheCount) {
  TRecordingSink sink;
  TTestableSuite thread(&sink, Url, u"200"_s);
  // The announced size (1000, -1, 0) changes none of the lines. Each progress line shows the rise
  // over the previous count: 100, then 250 - 100 = 150, then 1000 - 250 = 750. The end line gives
  // the last count.
  thread.DoWorkBegin(nullptr, 1000);
  thread.DoWorkProgress(nullptr, 100);
  thread.DoWorkProgress(nullptr, 250);
  thread.DoWorkProgress(nullptr, 1000);
  thread.DoWorkEnd(nullptr);
  // A second transfer starts its count afresh.
  thread.DoWorkBegin(nullptr, -1);
  // The whole 40 is shown, because DoWorkBegin set the previous count back to zero.
  thread.DoWorkProgress(nullptr, 40);
  thread.DoWorkEnd(nullptr);
  // A transfer without progress ends with a total of 0.
  thread.DoWorkBegin(nullptr, 0);
  thread.DoWorkEnd(nullptr);
  EXPECT_EQ(Masked(sink.Lines), QStringList({
                                    u"TS Start of receiving media"_s,
                                    u".. media received ( 100 bytes )"_s,
                                    u".. media received ( 150 bytes )"_s,
                                    u".. media received ( 750 bytes )"_s,
                                    u"TS End of receiving media ( total 1000 bytes )"_s,
                                    u"TS Start of receiving media"_s,
                                    u".. media received ( 40 bytes )"_s,
                                    u"TS End of receiving media ( total 40 bytes )"_s,
                                    u"TS Start of receiving media"_s,
                                    u"TS End of receiving media ( total 0 bytes )"_s,
                                }));
  // Masking hides the stamp, so this checks the unmasked first line for an HH:MM:SS.mmm prefix
  // followed by a space.
  EXPECT_TRUE(sink.Lines[0].contains(QRegularExpression(u"^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d "_s)));
}

// Selects which DoWork handler a case calls; each handler measures its threshold in its own unit.
enum class THandler { OneBlock, OneSecond, OneMinute, Progress };

struct TCutOffCase {
  THandler Handler;
  double ByteRate;
  qint64 Count;
  // When set, it is the exact line expected after the progress line.
  const char16_t *CutOffLine; // null: no cut-off
};

class CutOffTest : public testing::TestWithParam<TCutOffCase> {};

TEST_P(CutOffTest, CutsOffAtOrAboveTheThreshold) {
  const TCutOffCase &c = GetParam();
  TRecordingSink sink;
  TTestableSuite thread(&sink, Url, u"200"_s);
  // The rate is set before the transfer begins, and the handler then receives the whole count as
  // one report starting from zero.
  thread.FByteRate = c.ByteRate;
  thread.DoWorkBegin(nullptr, -1);
  switch (c.Handler) {
  case THandler::OneBlock:
    thread.DoWorkOneBlock(nullptr, c.Count);
    break;
  case THandler::OneSecond:
    thread.DoWorkOneSecond(nullptr, c.Count);
    break;
  case THandler::OneMinute:
    thread.DoWorkOneMinute(nullptr, c.Count);
    break;
  case THandler::Progress:
    thread.DoWorkProgress(nullptr, c.Count);
    break;
  }
  // The progress line always comes first and carries the whole count; a cut-off line, if any,
  // follows it.
  QStringList expected = {u"TS Start of receiving media"_s,
                          u".. media received ( "_s + QString::number(c.Count) + u" bytes )"_s};
  // A sender that is not a client gets the cut-off line only: nothing to close.
  if (c.CutOffLine != nullptr)
    expected << QString::fromUtf16(c.CutOffLine);
  EXPECT_EQ(Masked(sink.Lines), expected);
  // FBytesReceived holds the last reported count, whichever handler was called.
  EXPECT_EQ(thread.FBytesReceived, c.Count);
}

// The cases fix the thresholds. A block is 16384 bytes at any rate. A second is the byte rate
// rounded half to even, so 1000.5 cuts at 1000 and 1001.5 at 1002. A minute is sixty times the
// rate, so 50000 cuts at 3000000. A rate of 0.5 or -7 still cuts at 1 byte. No threshold exceeds
// 268435456. Plain progress never cuts off.
INSTANTIATE_TEST_SUITE_P(
    Thresholds, CutOffTest,
    testing::Values(
        TCutOffCase{THandler::OneBlock, 0, 16383, nullptr},
        TCutOffCase{THandler::OneBlock, 0, 16384,
                    u"TS One block of media received ( 16384 bytes )"},
        TCutOffCase{THandler::OneBlock, 0, 20000,
                    u"TS One block of media received ( 20000 bytes )"},
        TCutOffCase{THandler::OneSecond, 1000.5, 999, nullptr},
        TCutOffCase{THandler::OneSecond, 1000.5, 1000,
                    u"TS One second of media received ( 1000 bytes )"},
        TCutOffCase{THandler::OneSecond, 1001.5, 1001, nullptr},
        TCutOffCase{THandler::OneSecond, 1001.5, 1002,
                    u"TS One second of media received ( 1002 bytes )"},
        TCutOffCase{THandler::OneSecond, 0.5, 1, u"TS One second of media received ( 1 bytes )"},
        TCutOffCase{THandler::OneSecond, -7, 1, u"TS One second of media received ( 1 bytes )"},
        TCutOffCase{THandler::OneMinute, 50000, 2999999, nullptr},
        TCutOffCase{THandler::OneMinute, 50000, 3000000,
                    u"TS One minute of media received ( 3000000 bytes )"},
        TCutOffCase{THandler::OneMinute, 1.0 / 120, 1,
                    u"TS One minute of media received ( 1 bytes )"},
        TCutOffCase{THandler::OneMinute, 1.0 / 119, 0, nullptr},
        // a rate beyond belief: the cut-off comes at 256 MiB, not at its figure
        TCutOffCase{THandler::OneSecond, 1e10, 268435455, nullptr},
        TCutOffCase{THandler::OneSecond, 1e10, 268435456,
                    u"TS One second of media received ( 268435456 bytes )"},
        TCutOffCase{THandler::OneMinute, 1e7, 268435455, nullptr},
        TCutOffCase{THandler::OneMinute, 1e7, 268435456,
                    u"TS One minute of media received ( 268435456 bytes )"},
        TCutOffCase{THandler::OneSecond, 1e9, 5000000000LL,
                    u"TS One second of media received ( 5000000000 bytes )"},
        TCutOffCase{THandler::Progress, 0, 5000000000LL, nullptr}));

// The threshold is worked out at each report. With a rate of 1000, a count of 500 stays below it;
// with the rate changed to 400, the count of 600 cuts off, and so does 700.
TEST(TransferMonitoringTest, TheThresholdFollowsTheCurrentByteRate) {
  TRecordingSink sink;
  TTestableSuite thread(&sink, Url, u"200"_s);
  thread.FByteRate = 1000;
  thread.DoWorkBegin(nullptr, -1);
  thread.DoWorkOneSecond(nullptr, 500);
  // Only later reports see the new rate; the earlier 500-byte report is not judged again.
  thread.FByteRate = 400;
  thread.DoWorkOneSecond(nullptr, 600);
  // No record of a cut-off is kept: a further report cuts off again.
  thread.DoWorkOneSecond(nullptr, 700);
  // The progress lines still show differences, 600 - 500 and 700 - 600, while each cut-off line
  // gives the full count.
  EXPECT_EQ(Masked(sink.Lines), QStringList({
                                    u"TS Start of receiving media"_s,
                                    u".. media received ( 500 bytes )"_s,
                                    u".. media received ( 100 bytes )"_s,
                                    u"TS One second of media received ( 600 bytes )"_s,
                                    u".. media received ( 100 bytes )"_s,
                                    u"TS One second of media received ( 700 bytes )"_s,
                                }));
}

} // namespace
