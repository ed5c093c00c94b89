// The traffic log on its own: status lines, the response head cut at its end,
// the request head whole, bytes as characters one per byte.
#include "HttpLog.h"
#include "UtcNow.h"

#include <QRegularExpression>
#include <QStringList>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

bool IsStatusLine(const QString &AText, const QString &AStatus) {
  const QString separator = QRegularExpression::escape(RegionalTimeSeparator());
  const QRegularExpression form(u"^\\d\\d%1\\d\\d%1\\d\\d\\.\\d\\d\\d HTTP client %2$"_s.arg(
      separator, QRegularExpression::escape(AStatus)));
  return form.match(AText).hasMatch();
}

// The fixture's log hands each text it writes to a lambda that appends it to FTexts, so a test
// sees the exact sequence of sink calls, one entry per call.
class HttpLogTest : public testing::Test {
protected:
  QStringList FTexts;
  // Declared after FTexts, so the list is built before the log whose sink captures this, because
  // members are initialized in declaration order.
  THttpLog FLog{[this](const QString &AText) { FTexts << AText; }};
};

// "Connected." gives the status line and then one empty text. "Disconnected." below also gets an
// empty text before it.
TEST_F(HttpLogTest, ConnectedIsAStatusLineAndAnEmptyLine) {
  FLog.WriteStatus(u"Connected."_s);
  ASSERT_EQ(FTexts.size(), 2);
  EXPECT_TRUE(IsStatusLine(FTexts[0], u"Connected."_s)) << FTexts[0].toStdString();
  EXPECT_EQ(FTexts[1], QString());
}

TEST_F(HttpLogTest, DisconnectedStandsBetweenEmptyLines) {
  FLog.WriteStatus(u"Disconnected."_s);
  ASSERT_EQ(FTexts.size(), 3);
  EXPECT_EQ(FTexts[0], QString());
  EXPECT_TRUE(IsStatusLine(FTexts[1], u"Disconnected."_s)) << FTexts[1].toStdString();
  EXPECT_EQ(FTexts[2], QString());
}

// One table row: a name printed on failure, the blocks passed to WriteReceived in order, and the
// texts the sink must receive in order.
struct TReceiveCase {
  const char *Name;
  QList<QByteArray> Blocks;
  QStringList Expected;
};

TEST_F(HttpLogTest, ResponseHeadIsWrittenUpToItsEndAndNothingAfter) {
  // One text is expected per block, up to the block that holds the head's end, which is cut just
  // after its CR LF CR LF. Later blocks give nothing. In the third case "xy" and "later" never
  // appear, while a head that never ends is written block by block in full.
  const QList<TReceiveCase> cases = {
      {"head alone",
       {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"},
       {u"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"_s}},
      {"head and start of body in one block",
       {"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nBODY", "MORE"},
       {u"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n"_s}},
      {"head split over two blocks",
       {"HTTP/1.1 206 Partial Content\r\nContent-Ra", "nge: bytes 0-1/9\r\n\r\nxy", "later"},
       {u"HTTP/1.1 206 Partial Content\r\nContent-Ra"_s, u"nge: bytes 0-1/9\r\n\r\n"_s}},
      {"head that never ends",
       {"HTTP/1.1 200 OK\r\n", "X-A: 1\r\n"},
       {u"HTTP/1.1 200 OK\r\n"_s, u"X-A: 1\r\n"_s}},
      {"bytes above 127 become one character each",
       {"HTTP/1.1 200 OK\r\nX-N: \xC3\xA9\xFF\r\n\r\n"},
       {u"HTTP/1.1 200 OK\r\nX-N: \u00C3\u00A9\u00FF\r\n\r\n"_s}},
      {"a quoted pair, a soft hyphen and a quote stay as received",
       {"HTTP/1.1 200 OK\r\nX-Q: \"a\\\"b\" c\xAD\r\n\r\n"},
       {u"HTTP/1.1 200 OK\r\nX-Q: \"a\\\"b\" c\u00AD\r\n\r\n"_s}},
  };
  for (const TReceiveCase &item : cases) {
    FTexts.clear();
    // A fresh log per case, so a head finished in one case does not silence the next.
    THttpLog log([this](const QString &AText) { FTexts << AText; });
    for (const QByteArray &block : item.Blocks)
      log.WriteReceived(block);
    EXPECT_EQ(FTexts, item.Expected) << item.Name;
  }
}

// Server bytes that could pass for log lines come out escaped: a bare CR as \r, control bytes as
// \xNN, and the space of a line starting "Test result" as \x20. LF, tab, CR LF and the bytes 0xA0
// and above shown here stay as received.
TEST_F(HttpLogTest, ServerTextInTheHeadStaysData) {
  const QList<TReceiveCase> cases = {
      {"well-formed head with a folded line and a tab: unchanged",
       {"HTTP/1.1 200 OK\r\nA: 1\r\nB: x\r\n\tmore\r\nC:\tz\r\n\r\n"},
       {u"HTTP/1.1 200 OK\r\nA: 1\r\nB: x\r\n\tmore\r\nC:\tz\r\n\r\n"_s}},
      {"head with bare LF line ends: the line ends stay",
       {"HTTP/1.1 200 OK\nA: 1\nB: 2\n\n"},
       {u"HTTP/1.1 200 OK\nA: 1\nB: 2\n\n"_s}},
      {"bare CR inside a value, before a forged verdict",
       {"HTTP/1.1 200 OK\r\nX: a\rTest result: FAIL ( \"x\" )\r\n\r\n"},
       {u"HTTP/1.1 200 OK\r\nX: a\\rTest result: FAIL ( \"x\" )\r\n\r\n"_s}},
      {"a header line that reads as a verdict",
       {"HTTP/1.1 200 OK\r\nTest result: FAIL ( \"x\" )\r\n\r\n"},
       {u"HTTP/1.1 200 OK\r\nTest\\x20result: FAIL ( \"x\" )\r\n\r\n"_s}},
      {"an interim head with bare LF line ends, then the final head",
       {"HTTP/1.1 100 Continue\n\nHTTP/1.1 200 OK\nA: 1\n\n"},
       {u"HTTP/1.1 100 Continue\n\nHTTP/1.1 200 OK\nA: 1\n\n"_s}},
      {"after an empty line only a status line is one",
       {"HTTP/1.1 200 OK\nA: 1\n\nTest result: Pass\n"},
       {u"HTTP/1.1 200 OK\nA: 1\n\nTest\\x20result: Pass\n"_s}},
      {"the same after a bare LF",
       {"HTTP/1.1 200 OK\r\nX: a\nTest result: Pass\r\n\r\n"},
       {u"HTTP/1.1 200 OK\r\nX: a\nTest\\x20result: Pass\r\n\r\n"_s}},
      {"escape sequence, NUL, DEL and a C1 control",
       {QByteArray("HTTP/1.1 200 OK\r\nX: \x1b[2J\x00\x7f\x9b\xa0\r\n\r\n", 32)},
       {u"HTTP/1.1 200 OK\r\nX: \\x1b[2J\\x00\\x7f\\x9b\u00A0\r\n\r\n"_s}},
      {"a CR at the end of a block is data, the LF that follows a line end",
       {"HTTP/1.1 200 OK\r\nX: a\r", "\n\r\n"},
       {u"HTTP/1.1 200 OK\r\nX: a\\r"_s, u"\n\r\n"_s}},
      {"a header name split over two blocks",
       {"HTTP/1.1 200 OK\r\nTest re", "sult: x\r\n\r\n"},
       {u"HTTP/1.1 200 OK\r\nTest\\x20re"_s, u"sult: x\r\n\r\n"_s}},
  };
  for (const TReceiveCase &item : cases) {
    FTexts.clear();
    THttpLog log([this](const QString &AText) { FTexts << AText; });
    for (const QByteArray &block : item.Blocks)
      log.WriteReceived(block);
    EXPECT_EQ(FTexts, item.Expected) << item.Name;
  }
}

// The fourth block is a whole head but yields no text, because HeadersDone is already true; FTexts
// holds only the first three blocks, and "body" was cut from the third.
TEST_F(HttpLogTest, HeadersDoneOnlyOnceTheEmptyLineWasWritten) {
  FLog.WriteReceived("HTTP/1.1 200 OK\r\n");
  EXPECT_FALSE(FLog.HeadersDone());
  FLog.WriteReceived("\r\n");
  // "\r\n" alone holds no CR LF CR LF: the head's end is only seen in one block.
  EXPECT_FALSE(FLog.HeadersDone());
  FLog.WriteReceived("X: 1\r\n\r\nbody");
  EXPECT_TRUE(FLog.HeadersDone());
  FLog.WriteReceived("HTTP/1.1 200 OK\r\n\r\n");
  EXPECT_EQ(FTexts, (QStringList{u"HTTP/1.1 200 OK\r\n"_s, u"\r\n"_s, u"X: 1\r\n\r\n"_s}));
}

// FTexts[0] is the received head. The request follows whole as Latin-1, and the equal sizes show
// that byte 0xE9 became exactly one character.
TEST_F(HttpLogTest, SentDataIsWrittenWholeEvenAfterTheResponseHead) {
  FLog.WriteReceived("HTTP/1.1 200 OK\r\n\r\n");
  const QByteArray request = "GET /x HTTP/1.1\r\nHost: a:1\r\nX-B: \xE9\r\n\r\n";
  FLog.WriteSent(request);
  ASSERT_EQ(FTexts.size(), 2);
  EXPECT_EQ(FTexts[1], QString::fromLatin1(request));
  EXPECT_EQ(FTexts[1].size(), request.size());
}

// A head of many lines: the log shows the first MaxLoggedHeadLines lines,
// then one line with what it left out, then the head's empty line, whether
// the head came in one block or line by line.
TEST_F(HttpLogTest, AHeadOfManyLinesIsShownUpToItsBound) {
  constexpr int Extra = 1000;
  const int total = THttpLog::MaxLoggedHeadLines + Extra; // the status line included
  QByteArray head = "HTTP/1.1 200 OK\r\n";
  QString shown = u"HTTP/1.1 200 OK\r\n"_s;
  qint64 hiddenBytes = 0;
  for (int i = 1; i < total; ++i) {
    const QByteArray line = "X-L" + QByteArray::number(i) + ": v\r\n";
    head += line;
    if (i < THttpLog::MaxLoggedHeadLines)
      shown += QString::fromLatin1(line);
    else
      hiddenBytes += line.size();
  }
  head += "\r\n";
  // The note is followed by one CR LF that ends its own line, then the head's empty line.
  shown += THttpLog::HiddenHeadLines(Extra, hiddenBytes) + u"\r\n\r\n"_s;
  EXPECT_EQ(THttpLog::HiddenHeadLines(Extra, hiddenBytes),
            u"(%1 more header lines, %2 bytes, not shown)"_s.arg(Extra).arg(hiddenBytes));

  // The joined text is compared because the two ways split the texts differently. split('\n')
  // drops each LF, so it is put back, and the empty piece after the final LF is passed as an empty
  // block.
  for (const bool lineByLine : {false, true}) {
    FTexts.clear();
    THttpLog log([this](const QString &AText) { FTexts << AText; });
    if (lineByLine) {
      for (const QByteArray &line : head.split('\n'))
        log.WriteReceived(line.isEmpty() ? line : line + '\n');
    } else {
      log.WriteReceived(head);
    }
    EXPECT_EQ(FTexts.join(QString()), shown) << lineByLine;
  }
}

} // namespace
