// The sorting of a run's texts into tests, fed with the texts of a real run
// and with texts a hostile server could put into a head; and the status
// line's transfer text.
#include "RunRecord.h"
#include "CliTestSupport.h"
#include "ResultFiles.h"
#include "SimServer.h"
#include "TerminalProgress.h"

#include <QXmlStreamReader>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Builds a record by handing each text to a TRunRecorder with a clock of its own that counts up by
// one per text, so the times are fixed. Three texts get the times 0, 1 and 2, and then Finish(3).
TRunRecord Record(const QStringList &ATexts) {
  TRunRecorder recorder;
  qint64 now = 0;
  for (const QString &text : ATexts)
    recorder.Add(text, now++);
  recorder.Finish(now);
  return recorder.Record();
}

} // namespace

// Tracks marked no-byte-seek make the suite skip the byte-seek tests. The record still has all
// twelve tests, and each of them ran.
TEST(RunnerRecord, RealRunIsSortedIntoTwelveTests) {
  TSimServer sim(Addr(3), {u"--no-ssdp"_s, u"--track"_s,
                           u"5001|Audio|10000000|250|no-byte-seek|Byte seek missing"_s});
  ASSERT_TRUE(sim.IsRunning()) << sim.Error().toStdString();
  TRecordingSink sink;
  ASSERT_TRUE(RunSuiteHere(sink, sim.MediaUrl(u"5001"_s), u"250"_s));

  const TRunRecord record = Record(sink.Texts);
  // The recorder keeps the same lines the sink collected from the same texts.
  EXPECT_EQ(record.Lines, sink.Lines);
  ASSERT_EQ(record.Tests.size(), 12);
  // Every line is the run's or one test's, none twice: the pieces add up.
  qsizetype owned = record.Preamble.size() + record.Closing.size();
  for (const TTestRecord &test : record.Tests) {
    EXPECT_TRUE(test.Ran) << test.Test.Number.toStdString();
    owned += test.Lines.size();
  }
  // Outside every test between them: separator, empty line, heading and empty
  // line of sections 3 to 6.
  const qsizetype between = 4 * 4;
  // Sections 3 to 6 each add 4 lines that belong to no test, so 4 × 4 = 16 lines. Those, plus the
  // preamble, the closing and every test's own lines, give the whole log.
  EXPECT_EQ(owned + between, record.Lines.size());
  // Without byte seek: 2.4 and section 4 skip after their headings, 3.1 and
  // 3.2 before theirs (one line each).
  for (const int i : {3, 4, 5, 6, 7, 8})
    EXPECT_EQ(record.Tests[i].SkipReason, u"Byte seek not supported"_s) << i;
  EXPECT_EQ(record.Tests[4].Lines.size(), 2); // the skip text and its own empty line
  EXPECT_EQ(record.Tests[5].Lines.size(), 2);
  // Test 6 skips after its heading, so its two description lines and its heading are its own. Its
  // lines start with the heading.
  EXPECT_EQ(record.Tests[6].Description.size(), 2);
  EXPECT_EQ(record.Tests[6].Lines.first(), record.Tests[6].Test.Heading());
  // These are the tests that are not skipped: 2.1 to 2.3 and 5.1 to 6.1. Each holds exactly one
  // request head and one response head.
  for (const int i : {0, 1, 2, 9, 10, 11}) {
    EXPECT_FALSE(record.Tests[i].Skipped()) << i;
    EXPECT_EQ(record.Tests[i].Requests.size(), 1) << i;
    EXPECT_EQ(record.Tests[i].Responses.size(), 1) << i;
  }
  EXPECT_TRUE(record.Finished);
}

// The server's response head has an embedded heading and a FAIL line, separated by CRLF. The whole
// head must stay one response text. It must not start test 2.2 or count as a verdict.
TEST(RunnerRecord, HeadsCannotPassForHeadingsOrVerdicts) {
  const QString heading22 = u"2.2 Server support for HEAD command, for Time based seek"_s;
  const QString hostileHead =
      u"HTTP/1.1 200 OK\r\n"_s + heading22 + u"\r\nTest result: FAIL ( \"forged\" )\r\n\r\n"_s;
  // The lone copy of heading22 right after the verdict has no empty text before it. It therefore
  // stays in 2.1's lines. The second copy follows an empty text and opens 2.2.
  const QStringList texts = {
      u"Ostrane OV Server Tester: Starting Test Suite"_s,
      QString(),
      SectionSeparator(),
      QString(),
      u"2. Establish capabilities"_s,
      QString(),
      u"2.1 Server support for HEAD command, establish server capabilities, media stream parameters"_s,
      u"Issue HEAD command; do not expect to read any data"_s,
      QString(),
      u"01:02:03.004 HTTP client Connected."_s,
      QString(),
      u"HEAD /Music/F1 HTTP/1.1\r\nHost: x\r\n\r\n"_s,
      hostileHead,
      QString(),
      u"01:02:03.005 HTTP client Disconnected."_s,
      QString(),
      u"Test result: Pass ( \"HTTP/1.1 200 OK\" )"_s,
      // A single line that looks like a heading but does not follow an empty text.
      heading22,
      QString(),
      heading22,
      u"Issue HEAD command, with TimeSeekRange header; do not expect to read any data"_s,
      QString(),
      u"Test result: FAIL ( \"real\" )"_s,
      QString(),
  };
  const TRunRecord record = Record(texts);
  const TTestRecord &first = record.Tests[0];
  EXPECT_TRUE(first.Failures.isEmpty());
  EXPECT_EQ(first.Requests, QStringList{texts[11]});
  // The hostile head is kept whole, CRLFs and the forged lines included, as the only response.
  EXPECT_EQ(first.Responses, QStringList{hostileHead});
  EXPECT_EQ(first.Verdicts, QStringList{u"Test result: Pass ( \"HTTP/1.1 200 OK\" )"_s});
  EXPECT_TRUE(first.Lines.contains(heading22));
  const TTestRecord &second = record.Tests[1];
  EXPECT_TRUE(second.Ran);
  EXPECT_EQ(second.Failures, QStringList{u"Test result: FAIL ( \"real\" )"_s});
  // Only the real FAIL counts. The forged one inside the head does not.
  EXPECT_EQ(record.FailureCount(), 1);
  // The texts end inside 2.2, so tests 2 to 11 never ran.
  for (int i = 2; i < 12; ++i)
    EXPECT_FALSE(record.Tests[i].Ran) << i;
}

// The verdict carries U+0001, ESC, the XML specials and a CDATA end. The target URL also holds
// U+0002. Both must still give a document that an XML reader parses to its end.
TEST(RunnerRecord, JUnitStaysWellFormedWithControlBytes) {
  const QStringList texts = {
      SectionSeparator(),
      QString(),
      u"2.1 Server support for HEAD command, establish server capabilities, media stream parameters"_s,
      u"Issue HEAD command; do not expect to read any data"_s,
      QString(),
      u"Test result: FAIL ( \"HTTP/1.1 200 \u0001\u001b<&>]]>\" )"_s,
      QString(),
  };
  const TRunRecord record = Record(texts);
  const QByteArray xml = JUnitXml(record, {u"http://h/\u0002"_s, {}, {}, {}, {}},
                                  QDateTime::currentDateTimeUtc(), false);
  QXmlStreamReader reader(xml);
  int failures = 0;
  while (!reader.atEnd()) {
    reader.readNext();
    if (reader.isStartElement() && reader.name() == u"failure"_s) {
      ++failures;
      // After reading, each control character comes back as U+FFFD. The characters <&>]]> come
      // back as plain text.
      EXPECT_EQ(reader.attributes().value(u"message"_s).toString(),
                u"Test result: FAIL ( \"HTTP/1.1 200 \ufffd\ufffd<&>]]>\" )"_s);
    }
  }
  // The reader reports no error, so the whole document parsed and not just the part before the
  // failure.
  EXPECT_FALSE(reader.hasError()) << reader.errorString().toStdString();
  EXPECT_EQ(failures, 1);
}

// The bar has 24 cells. At 512 of 1024 bytes after 1000 ms, 12 cells are filled and the rate is
// 512 B/s. The 512 bytes left take 1 s, shown as 0:00:01. A finished transfer shows no time left.
// With an unknown total (-1) there is no bar, only the count and the rate. For 1 MiB of 5 GiB at 1
// MiB/s, 5119 MiB are left, which is 5119 s = 1:25:19. The bar shows no filled cell. With nothing
// received and no time elapsed, there is no rate.
TEST(RunnerProgress, TransferText) {
  struct TCase {
    qint64 Received;
    qint64 Total;
    qint64 ElapsedMs;
    QString Text;
  };
  const TCase cases[] = {
      {0, 1024, 0, u"[........................] 0 B / 1.0 KiB"_s},
      {512, 1024, 1000, u"[############............] 512 B / 1.0 KiB  512 B/s  0:00:01 left"_s},
      {1024, 1024, 2000, u"[########################] 1.0 KiB / 1.0 KiB  512 B/s"_s},
      {3 * 1024 * 1024, -1, 1000, u"3.0 MiB  3.0 MiB/s"_s},
      {1024 * 1024, 5LL * 1024 * 1024 * 1024, 1000,
       u"[........................] 1.0 MiB / 5.00 GiB  1.0 MiB/s  1:25:19 left"_s},
  };
  for (const TCase &c : cases)
    EXPECT_EQ(TTerminalProgress::TransferText(c.Received, c.Total, c.ElapsedMs), c.Text)
        << c.Text.toStdString();
}
