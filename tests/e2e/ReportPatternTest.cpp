// The report comparison itself: what its placeholders let through and what
// they do not, the count checks that stand in for the masked counts, and the
// line-end checks on the saved bytes.

#include "ReportPattern.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// A trailing newline yields one empty last element, which is dropped so that N lines give N
// entries.
QStringList Lines(const char *AText) {
  QStringList lines = QString::fromUtf8(AText).split(u'\n');
  if (!lines.isEmpty() && lines.last().isEmpty())
    lines.removeLast();
  return lines;
}

// Uses every placeholder. The verdict and byte-rate lines stay literal, so any change in them
// shows.
const char *const Expected = "Test result: Byte rate: 40000.00 bytes per second\n"
                             "\n"
                             "{TIME} HTTP client Connected.\n"
                             "Date: {DATE}\n"
                             "{TIME} Start of receiving media\n"
                             "{PROGRESS}\n"
                             "{TIME} One second of media received ( {BYTES>=40000} bytes )\n"
                             "{TIME} End of receiving media ( total {BYTES>=40000} bytes )\n"
                             "Test result: Pass ( \"HTTP/1.1 206 Partial Content\" )\n";

// The three progress reads add up to 48909, which equals both the cut-off and the total. The clock
// wraps past midnight, yet each {TIME} checks only its own format, not the order.
const char *const Actual = "Test result: Byte rate: 40000.00 bytes per second\n"
                           "\n"
                           "23:59:59.999 HTTP client Connected.\n"
                           "Date: Thu, 17 Dec 2026 02:26:19 GMT\n"
                           "00:00:00.000 Start of receiving media\n"
                           ".. media received ( 16141 bytes )\n"
                           ".. media received ( 16384 bytes )\n"
                           ".. media received ( 16384 bytes )\n"
                           "00:00:00.001 One second of media received ( 48909 bytes )\n"
                           "00:00:00.002 End of receiving media ( total 48909 bytes )\n"
                           "Test result: Pass ( \"HTTP/1.1 206 Partial Content\" )\n";

TEST(ReportPattern, PlaceholdersAcceptWhatVariesBetweenRuns) {
  EXPECT_EQ(CompareWithExpected(Lines(Expected), Lines(Actual)), QString());
  EXPECT_EQ(CheckTransferCounts(Lines(Actual)), QString());
  // Two reads of one transfer, counted as they came.
  QStringList split = Lines(Actual);
  // Index 5 is the first progress line. 1 + 16140 = 16141 keeps the sum at 48909.
  split.replace(5, u".. media received ( 1 bytes )"_s);
  split.insert(6, u".. media received ( 16140 bytes )"_s);
  EXPECT_EQ(CompareWithExpected(Lines(Expected), split), QString());
  EXPECT_EQ(CheckTransferCounts(split), QString());
}

struct TChange {
  const char *What;
  qsizetype Line;   // of Actual, 0-based; -1 appends
  const char *Text; // nullptr removes the line
  bool Mismatch;    // found by the comparison
  bool BadCounts;   // found by the count check
};

// Each change is applied to a fresh copy of Actual. A change may be caught by the comparison, by
// the count check, or by both. For example, 48910 still meets {BYTES>=40000} but not the progress
// sum, while 39999 fails both.
TEST(ReportPattern, EveryOtherChangeIsFound) {
  const TChange changes[] = {
      {"a changed verdict", 10, "Test result: FAIL ( \"HTTP/1.1 206 Partial Content\" )", true,
       false},
      {"a changed literal count", 0, "Test result: Byte rate: 40000.01 bytes per second", true,
       false},
      {"an hour out of range", 2, "24:00:00.000 HTTP client Connected.", true, false},
      {"a time without milliseconds", 2, "23:59:59 HTTP client Connected.", true, false},
      {"a date without its zone", 3, "Date: Thu, 17 Dec 2026 02:26:19", true, false},
      {"a cut-off below its minimum", 8,
       "00:00:00.001 One second of media received ( 39999 bytes )", true, true},
      {"a cut-off that is not the progress reached", 8,
       "00:00:00.001 One second of media received ( 48910 bytes )", false, true},
      {"a total that is not the progress", 9,
       "00:00:00.002 End of receiving media ( total 49152 bytes )", false, true},
      {"a progress line missing", 5, nullptr, false, true},
      {"a line missing", 1, nullptr, true, false},
      {"a line too many", -1, "", true, false},
  };
  for (const TChange &change : changes) {
    QStringList actual = Lines(Actual);
    if (change.Line < 0)
      actual.append(QString::fromUtf8(change.Text));
    else if (change.Text)
      actual[change.Line] = QString::fromUtf8(change.Text);
    else
      actual.removeAt(change.Line);
    EXPECT_EQ(!CompareWithExpected(Lines(Expected), actual).isEmpty(), change.Mismatch)
        << change.What;
    EXPECT_EQ(!CheckTransferCounts(actual).isEmpty(), change.BadCounts) << change.What;
  }
  // All progress gone: the comparison needs at least one line of it.
  QStringList actual = Lines(Actual);
  // Drops all three progress lines, leaving {PROGRESS} nothing to consume.
  actual.remove(5, 3);
  EXPECT_FALSE(CompareWithExpected(Lines(Expected), actual).isEmpty());
}

TEST(ReportPattern, ProgressAfterTheCutOffOrATransferWithoutEndIsAFault) {
  QStringList after = Lines(Actual);
  // A 0-byte read between the cut-off and the end leaves the sum unchanged. Only its position is
  // the fault.
  after.insert(9, u".. media received ( 0 bytes )"_s);
  EXPECT_FALSE(CheckTransferCounts(after).isEmpty());
  QStringList unended = Lines(Actual);
  // Index 9 is the end line, so the transfer stays open to the end.
  unended.removeAt(9);
  EXPECT_FALSE(CheckTransferCounts(unended).isEmpty());
}

TEST(ReportPattern, RequestHeadsAreTheLinesFromTheRequestLineToTheEmptyLine) {
  const QStringList lines = Lines("GET /Music/F1 HTTP/1.1\n"
                                  "Host: h\n"
                                  "\n"
                                  "HTTP/1.1 200 OK\n"
                                  "\n"
                                  "HEAD /Music/F1 HTTP/1.1\n"
                                  "\n");
  // The response line and its empty line form no head. The HEAD request's head is its request line
  // alone.
  EXPECT_EQ(RequestHeadsOf(lines), QList<QStringList>({{u"GET /Music/F1 HTTP/1.1"_s, u"Host: h"_s},
                                                       {u"HEAD /Music/F1 HTTP/1.1"_s}}));
}

TEST(ReportLines, EachLineEndsWithCrLfAndNoByteOrderMarkLeads) {
  struct TCase {
    QByteArray Bytes;
    QStringList Lines;
    bool Fault;
  };
  // The cases cover an empty middle line and empty input. A leading byte-order mark is kept as a
  // U+FEFF character yet faulted. A bare LF still splits the line, a bare CR stays inside one, and
  // a last line without CR LF is still returned.
  const TCase cases[] = {
      {"a\r\n\r\nb\r\n", {u"a"_s, u""_s, u"b"_s}, false},
      {"", {}, false},
      {"Gr\xC3\xB6\xC3\x9F"
       "e\r\n",
       {u"Gr\u00f6\u00dfe"_s},
       false},
      {"\xEF\xBB\xBF"
       "a\r\n",
       {u"\ufeffa"_s},
       true},
      {"a\nb\r\n", {u"a"_s, u"b"_s}, true},
      {"a\rb\r\n", {u"a\rb"_s}, true},
      {"a\r\nb", {u"a"_s, u"b"_s}, true},
      {"\xFF\r\n", {u"\ufffd"_s}, true},
  };
  for (const TCase &c : cases) {
    QString fault;
    // The raw bytes are printed with each failure so the failing case can be told apart.
    EXPECT_EQ(ReportLines(c.Bytes, &fault), c.Lines) << c.Bytes.toStdString();
    EXPECT_EQ(!fault.isEmpty(), c.Fault) << c.Bytes.toStdString() << ": " << fault.toStdString();
  }
}

} // namespace
