// Time stamps of the traffic log and the transfer lines: UTC, "hh:mm:ss.zzz"
// with the regional time separator and a full stop before the milliseconds.
#include "UtcNow.h"

#include <QLocale>
#include <QRegularExpression>
#include <QTimeZone>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

struct TSeparatorCase {
  const char *Locale;
  const char *Separator;
};

void PrintTo(const TSeparatorCase &ACase, std::ostream *AStream) {
  *AStream << ACase.Locale;
}

class TimeSeparatorTest : public testing::TestWithParam<TSeparatorCase> {};

TEST_P(TimeSeparatorTest, IsTakenFromTheLocalesTimeFormat) {
  const TSeparatorCase &param = GetParam();
  EXPECT_EQ(TimeSeparatorOf(QLocale(QString::fromLatin1(param.Locale))),
            QString::fromLatin1(param.Separator));
}

// Finnish, Danish and Indonesian write times as 13.41.07; a format that spells
// out its units (Canadian French "13 h 41") has no separator of that kind.
INSTANTIATE_TEST_SUITE_P(Locales, TimeSeparatorTest,
                         testing::Values(TSeparatorCase{"C", ":"}, TSeparatorCase{"en_US", ":"},
                                         TSeparatorCase{"de_DE", ":"}, TSeparatorCase{"fi_FI", "."},
                                         TSeparatorCase{"da_DK", "."}, TSeparatorCase{"id_ID", "."},
                                         TSeparatorCase{"fr_CA", ":"},
                                         TSeparatorCase{"ja_JP", ":"}),
                         [](const testing::TestParamInfo<TSeparatorCase> &AInfo) {
                           return std::string(AInfo.param.Locale);
                         });

TEST(TimeStamp, RegionalSeparatorIsTheSystemLocales) {
  EXPECT_EQ(RegionalTimeSeparator(), TimeSeparatorOf(QLocale::system()));
}

struct TStampCase {
  QDateTime Time;
  const char *Expected; // with ":" standing for the regional separator
};

TEST(TimeStamp, FormatsUtcHoursMinutesSecondsAndMilliseconds) {
  const QList<TStampCase> cases = {
      {QDateTime(QDate(2024, 3, 5), QTime(13, 41, 7, 125), QTimeZone::utc()), "13:41:07.125"},
      {QDateTime(QDate(2024, 3, 5), QTime(0, 0, 0, 5), QTimeZone::utc()), "00:00:00.005"},
      {QDateTime(QDate(2024, 3, 5), QTime(23, 59, 59, 999), QTimeZone::utc()), "23:59:59.999"},
      // A time given in a zone ahead of UTC shows the earlier UTC hour.
      {QDateTime(QDate(2024, 3, 5), QTime(15, 41, 7, 125), QTimeZone(7200)), "13:41:07.125"},
  };
  const QString separator = RegionalTimeSeparator();
  for (const TStampCase &item : cases) {
    QString expected = QString::fromLatin1(item.Expected);
    expected.replace(u':', separator);
    EXPECT_EQ(FormatTimeStamp(item.Time), expected) << item.Expected;
  }
}

TEST(TimeStamp, UtcNowIsInUtcWithMilliseconds) {
  const QDateTime now = UtcNow();
  EXPECT_EQ(now.timeSpec(), Qt::UTC);
  EXPECT_TRUE(now.isValid());
  const QString stamp = FormatTimeStamp(now);
  const QString separator = QRegularExpression::escape(RegionalTimeSeparator());
  EXPECT_TRUE(QRegularExpression(u"^\\d\\d%1\\d\\d%1\\d\\d\\.\\d\\d\\d$"_s.arg(separator))
                  .match(stamp)
                  .hasMatch())
      << stamp.toStdString();
}

} // namespace
