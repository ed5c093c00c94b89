// Pure functions of the suite: time values, rounding, number texts, the
// cut-off thresholds, the byte-seek positions and the two DLNA header readers.

#include "DlnaFields.h"
#include "InvariantFormat.h"
#include "SeekArithmetic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

// One ParseSeconds row: the text and the seconds expected, with 0 standing for an unreadable text.
struct TSecondsCase {
  const char16_t *Text;
  double Seconds;
};

class ParseSecondsTest : public testing::TestWithParam<TSecondsCase> {};

// FillInvariantFormat runs first in every test that reads or writes numbers. The format it sets
// uses '.' as the decimal point and ':' as the time separator (checked in FormatFixedTest), which
// is why "30,5" is unreadable.
TEST_P(ParseSecondsTest, ReadsEveryForm) {
  FillInvariantFormat();
  const TSecondsCase &c = GetParam();
  EXPECT_DOUBLE_EQ(ParseSeconds(QString::fromUtf16(c.Text)), c.Seconds)
      << QString::fromUtf16(c.Text).toStdString();
}

// Worked values: "5:00" is five hours, 18000 s, not five minutes; "1:02:03.25" is 3600 + 120 + 3 +
// 0.25 = 3723.25. A bad part counts as 0 while the rest still adds up: "25:00:00.5" gives only its
// 0.5 fraction, and "0:01:00.x" keeps the 60 s of its head.
INSTANTIATE_TEST_SUITE_P(
    Forms, ParseSecondsTest,
    testing::Values(
        // plain seconds
        TSecondsCase{u"300", 300}, TSecondsCase{u"300.5", 300.5}, TSecondsCase{u"30.0", 30},
        TSecondsCase{u"12.5", 12.5}, TSecondsCase{u"30", 30}, TSecondsCase{u"200.000", 200},
        // time of day; a single ":" is hours and minutes
        TSecondsCase{u"0:05:00", 300}, TSecondsCase{u"5:00", 18000},
        TSecondsCase{u"01:00:00", 3600}, TSecondsCase{u"23:59:59", 86399},
        // time of day with a fraction of a second
        TSecondsCase{u"00:05:00.500", 300.5}, TSecondsCase{u"1:02:03.25", 3723.25},
        TSecondsCase{u"00:00:30.000", 30}, TSecondsCase{u"00:00:30.05", 30.05},
        TSecondsCase{u"01:00:00.000", 3600},
        // not a valid time of day, or not a number
        TSecondsCase{u"24:00:00", 0}, TSecondsCase{u"1:60", 0}, TSecondsCase{u"1:00:60", 0},
        TSecondsCase{u"1:2:3:4", 0}, TSecondsCase{u"1:00x", 0}, TSecondsCase{u"*", 0},
        TSecondsCase{u"", 0}, TSecondsCase{u"abc", 0}, TSecondsCase{u"30,5", 0},
        TSecondsCase{u"inf", 0}, TSecondsCase{u"nan", 0},
        // a trailing byte range makes the field unreadable
        TSecondsCase{u"3600.0 bytes=100-200/300", 0},
        // an invalid head still leaves the fraction; an invalid tail leaves the head
        TSecondsCase{u"25:00:00.5", 0.5}, TSecondsCase{u"0:01:00.x", 60}));

// Exact halves go to the even neighbour (487.5 to 488, 1462.5 to 1462, -1.5 to -2), other values
// to the nearest (-2.6 to -3). 2^32 comes back whole, so the result is not limited to 32 bits.
TEST(RoundHalfEvenTest, TiesGoToTheEvenNeighbour) {
  const struct {
    double Value;
    qint64 Rounded;
  } cases[] = {{0.5, 0},
               {1.5, 2},
               {2.5, 2},
               {-0.5, 0},
               {-1.5, -2},
               {487.5, 488},
               {1462.5, 1462},
               {1000.5, 1000},
               {1001.5, 1002},
               {0.49999, 0},
               {24538.6, 24539},
               {-2.6, -3},
               {4294967296.0, 4294967296LL}};
  for (const auto &c : cases)
    EXPECT_EQ(RoundHalfEven(c.Value), c.Rounded) << c.Value;
}

// Doubles beyond the qint64 range clamp to its limits, and NaN gives 0. TruncateToInt64 drops the
// fraction toward zero (-5.7 to -5) and clamps infinity the same way.
TEST(RoundHalfEvenTest, SaturatesInsteadOfOverflowing) {
  EXPECT_EQ(RoundHalfEven(1e300), std::numeric_limits<qint64>::max());
  EXPECT_EQ(RoundHalfEven(-1e300), std::numeric_limits<qint64>::min());
  EXPECT_EQ(RoundHalfEven(std::nan("")), 0);
  EXPECT_EQ(TruncateToInt64(179.99), 179);
  EXPECT_EQ(TruncateToInt64(-5.7), -5);
  EXPECT_EQ(TruncateToInt64(std::numeric_limits<double>::infinity()),
            std::numeric_limits<qint64>::max());
}

TEST(FormatFixedTest, PointAndNoGrouping) {
  FillInvariantFormat();
  EXPECT_EQ(FormatFixed(5, 2), u"5.00"_s);
  EXPECT_EQ(FormatFixed(200, 2), u"200.00"_s);
  EXPECT_EQ(FormatFixed(1234567.891, 2), u"1234567.89"_s);
  EXPECT_EQ(FormatFixed(30, 1), u"30.0"_s);
  EXPECT_EQ(FormatFixed(179.99, 2), u"179.99"_s);
  EXPECT_EQ(FormatFixed(-0.25, 2), u"-0.25"_s);
  const TFormatSettings format = InvariantFormat();
  EXPECT_EQ(format.DecimalSeparator, u'.');
  EXPECT_EQ(format.TimeSeparator, u':');
}

TEST(ThresholdTest, OneSecondAndOneMinuteRoundHalfToEven) {
  const struct {
    double Rate;
    qint64 Second;
    qint64 Minute;
  } cases[] = {
      {1000.5, 1000, 60030}, {1001.5, 1002, 60090}, {50000, 50000, 3000000}, {16.25, 16, 975},
      {0.5, 0, 30},          {0.4, 0, 24},          {-3.0, -3, -180},        {1.0 / 120, 0, 0},
      {0.0, 0, 0},           {1.0 / 121, 0, 0},     {1.0 / 119, 0, 1},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(OneSecondThreshold(c.Rate), c.Second) << c.Rate;
    EXPECT_EQ(OneMinuteThreshold(c.Rate), c.Minute) << c.Rate;
  }
  // Rates at or below these limits give a threshold of 0 or less: the first
  // progress report cuts off.
  EXPECT_LE(OneSecondThreshold(0.5), 0);
  // A negative rate gives a negative threshold rather than being clamped at zero.
  EXPECT_LE(OneSecondThreshold(-100), 0);
  EXPECT_LE(OneMinuteThreshold(1.0 / 120), 0);
  EXPECT_LE(OneMinuteThreshold(-1), 0);
  // The block size LastBlock uses below.
  EXPECT_EQ(BlockSize, 16384);
}

// SeekLength(seconds, rate) is seconds × rate rounded half to even: 30 × 16.25 = 487.5 gives 488,
// and 90 × 16.25 = 1462.5 gives 1462, the same ties as in RoundHalfEvenTest.
TEST(SeekArithmeticTest, SeekLengthsRoundHalfToEven) {
  EXPECT_EQ(SeekLength(30, 16.25), 488);
  EXPECT_EQ(SeekLength(60, 16.25), 975);
  EXPECT_EQ(SeekLength(90, 16.25), 1462);
}

// The rate is 50000 bytes per second. From the end, 30 s is a length of 1500000 starting at
// 10000000 − 1500000 = 8500000. From the start, 30 s is the start offset and the rest, 8500000,
// the length. RangeEnd is always size − 1.
TEST(SeekArithmeticTest, TenMillionBytesOverTwoHundredSeconds) {
  const qint64 size = 10000000;
  const double rate = double(size) / 200.0;
  const struct {
    bool FromEnd;
    double Seconds;
    qint64 Start;
    qint64 Length;
  } cases[] = {{true, 30, 8500000, 1500000},
               {true, 60, 7000000, 3000000},
               {false, 30, 1500000, 8500000},
               {false, 60, 3000000, 7000000},
               {false, 90, 4500000, 5500000}};
  for (const auto &c : cases) {
    const TByteSeek seek = c.FromEnd ? ByteSeekFromEnd(size, rate, c.Seconds)
                                     : ByteSeekFromStart(size, rate, c.Seconds);
    EXPECT_EQ(seek.Start, c.Start) << c.Seconds;
    EXPECT_EQ(seek.ExpectedLength, c.Length) << c.Seconds;
    EXPECT_EQ(seek.RangeEnd, 9999999);
  }
}

// 90/300 of 6442450944 is 1932735283.2, rounded to 1932735283. From the end, 30 s is 644245094.4,
// rounded to 644245094, so the start is 6442450944 − 644245094 = 5798205850. The last block starts
// 16384 before the size, at 6442434560. None of these fit in 32 bits.
TEST(SeekArithmeticTest, OffsetsBeyondFourGiBKeepAllDigits) {
  const qint64 size = 6LL * 1024 * 1024 * 1024; // 6442450944
  const double rate = double(size) / 300.0;
  const TByteSeek fromStart = ByteSeekFromStart(size, rate, 90);
  EXPECT_EQ(fromStart.Start, 1932735283); // 90/300 of the size, rounded
  const TByteSeek fromEnd = ByteSeekFromEnd(size, rate, 30);
  EXPECT_EQ(fromEnd.Start, 5798205850LL);
  EXPECT_EQ(fromEnd.ExpectedLength, 644245094LL);
  EXPECT_EQ(fromEnd.RangeEnd, 6442450943LL);
  const TByteSeek last = LastBlock(size);
  EXPECT_EQ(last.Start, 6442434560LL);
  EXPECT_EQ(last.ExpectedLength, 16384);
}

// Start is the size minus 16384, floored at 0, ExpectedLength is size − Start and RangeEnd is size
// − 1. So 16385 starts at 1, 1000 gives 0/1000/999, and empty or negative sizes give a zero or
// negative length and an end below zero.
TEST(SeekArithmeticTest, LastBlockOfASmallContentStartsAtZero) {
  const struct {
    qint64 Size;
    qint64 Start;
    qint64 Length;
    qint64 End;
  } cases[] = {{10000000, 9983616, 16384, 9999999},
               {16384, 0, 16384, 16383},
               {16385, 1, 16384, 16384},
               {1000, 0, 1000, 999},
               {0, 0, 0, -1},
               {-1, 0, -1, -2}};
  for (const auto &c : cases) {
    const TByteSeek block = LastBlock(c.Size);
    EXPECT_EQ(block.Start, c.Start) << c.Size;
    EXPECT_EQ(block.ExpectedLength, c.Length) << c.Size;
    EXPECT_EQ(block.RangeEnd, c.End) << c.Size;
  }
}

// With the qint64 minimum, size − 1 would wrap, so RangeEnd stays at the minimum and Start at 0;
// ByteSeekFromEnd with a huge rate also stops at the minimum.
TEST(SeekArithmeticTest, HostileSizesDoNotOverflow) {
  const qint64 min = std::numeric_limits<qint64>::min();
  const TByteSeek block = LastBlock(min);
  EXPECT_EQ(block.Start, 0);
  EXPECT_EQ(block.RangeEnd, min);
  const TByteSeek seek = ByteSeekFromEnd(min, 1e18, 30);
  EXPECT_EQ(seek.Start, min); // saturated, not wrapped
}

// The table gives these rules: the field name matches in any case, but it must follow ';' directly
// (a blank hides it) and be followed directly by '='. The first digit is time seek, the second
// byte seek, and only the first DLNA.ORG_OP counts. An empty value is Found with neither flag set,
// and a single "1" sets time seek only.
TEST(OperationFlagsTest, ReadsTheFirstDlnaOrgOpField) {
  const struct {
    const char16_t *Value;
    bool Found;
    bool TimeSeek;
    bool ByteSeek;
  } cases[] = {
      {u"DLNA.ORG_PN=MP3;DLNA.ORG_OP=11;DLNA.ORG_FLAGS=0170", true, true, true},
      {u"DLNA.ORG_PN=MP3;DLNA.ORG_OP=01;DLNA.ORG_FLAGS=0170", true, false, true},
      {u"DLNA.ORG_PN=MP3;DLNA.ORG_OP=10", true, true, false},
      {u"DLNA.ORG_OP=1", true, true, false},
      {u"dlna.org_op=11", true, true, true},
      {u"DLNA.ORG_PN=MP3; DLNA.ORG_OP=11", false, false, false}, // blank hides the field
      {u"DLNA.ORG_OP=01;DLNA.ORG_OP=11", true, false, true},     // the first one counts
      {u"DLNA.ORG_OP=", true, false, false},
      {u"DLNA.ORG_OP", false, false, false},
      {u"DLNA.ORG_OP =11", false, false, false},
      {u"", false, false, false},
  };
  for (const auto &c : cases) {
    const TOperationFlags flags = ParseOperationFlags(QString::fromUtf16(c.Value));
    EXPECT_EQ(flags.Found, c.Found) << QString::fromUtf16(c.Value).toStdString();
    EXPECT_EQ(flags.TimeSeek, c.TimeSeek) << QString::fromUtf16(c.Value).toStdString();
    EXPECT_EQ(flags.ByteSeek, c.ByteSeek) << QString::fromUtf16(c.Value).toStdString();
  }
}

// The "npt=" prefix matches in any case and is removed once; FieldCount counts the start, end and
// duration read. A trailing " bytes=" part zeroes the duration yet still counts three fields. In
// "npt=npt=30-40/50" the leftover "npt=30" gives a start of 0.
TEST(TimeSeekRangeTest, TakesTheValueApart) {
  FillInvariantFormat();
  const struct {
    const char16_t *Value;
    int Fields;
    double Start;
    double End;
    double Duration;
  } cases[] = {
      {u"npt=30.0-3600.0/3600.0", 3, 30, 3600, 3600},
      {u"npt=30-3600/3600", 3, 30, 3600, 3600},
      {u"npt=00:00:30.000-01:00:00.000/01:00:00.000", 3, 30, 3600, 3600},
      {u"NPT=30.0-3600.0/3600.0", 3, 30, 3600, 3600},
      {u"npt=0.000-245.386/245.386", 3, 0, 245.386, 245.386},
      {u"npt=30.0-", 1, 30, 0, 0},
      {u"npt=30.0-3600.0/3600.0 bytes=100-200/300", 3, 30, 3600, 0},
      {u"npt=30.0-3600.0", 2, 30, 3600, 0},
      {u"npt=npt=30-40/50", 3, 0, 40, 50}, // only the first prefix goes
      {u"", 0, 0, 0, 0},
  };
  for (const auto &c : cases) {
    const TTimeRange range = ParseTimeSeekRange(QString::fromUtf16(c.Value));
    const std::string what = QString::fromUtf16(c.Value).toStdString();
    EXPECT_EQ(range.FieldCount, c.Fields) << what;
    EXPECT_DOUBLE_EQ(range.Start, c.Start) << what;
    EXPECT_DOUBLE_EQ(range.End, c.End) << what;
    EXPECT_DOUBLE_EQ(range.Duration, c.Duration) << what;
  }
}

} // namespace
