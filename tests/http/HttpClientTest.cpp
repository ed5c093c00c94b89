// THttpClient against the simulated Orvane server on loopback: the request
// head on the wire, the response items, the transfer events and the early
// close, the traffic log, error statuses and transport failures, bad input.
#include "HttpClient.h"
#include "CannedHttpServer.h"
#include "SimServer.h"
#include "TempFileStream.h"
#include "UtcNow.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QRegularExpression>
#include <QStringList>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

// Loopback addresses of this test program: 127.0.1.1 to 127.0.1.60.
// 127.0.1.3: a canned server for POST.
const QString SimAddress = u"127.0.1.1"_s;
// A second simulated server runs here in the refused-connection test with "--media-fault refuse",
// so its refusal never touches the shared server at SimAddress.
const QString RefusingAddress = u"127.0.1.2"_s;

// Announced length of every track in Tracks except 1002; the size field of those entries is this
// number.
constexpr qint64 PlainSize = 1000000;
// Beyond 4 GiB, so that 32-bit sizes or offsets would show.
constexpr qint64 HugeSize = 5368719360;

// Each entry goes to the simulated server as one "--track" argument. The first field is the key
// that Url() takes, the third the size (PlainSize or HugeSize), and the fifth names the behaviour
// the tests rely on: "status-404" makes key 1004 answer 404, "stall-head" makes 1006 fall silent
// before its head, "chunked" makes 1011 send a chunked body, and so on.
const QStringList Tracks = {
    u"1001|Audio|1000000|200|well-behaved|Plain"_s,
    u"1002|Audio|5368719360|3600|well-behaved|Huge"_s,
    u"1003|Audio|1000000|200|redirect|Moved"_s,
    u"1004|Audio|1000000|200|status-404|Missing"_s,
    u"1005|Audio|1000000|200|status-500|Broken"_s,
    u"1006|Audio|1000000|200|stall-head|Silent"_s,
    u"1007|Audio|1000000|200|stall-body|Stalling"_s,
    u"1008|Audio|1000000|200|close-mid-head|Cut head"_s,
    u"1009|Audio|1000000|200|close-mid-body|Cut body"_s,
    u"1010|Audio|1000000|200|split-head|Split"_s,
    u"1011|Audio|1000000|200|chunked|Chunked"_s,
    u"1012|Audio|1000000|200|huge-head|Fat head"_s,
    u"1013|Audio|1000000|200|garbage|Garbage"_s,
    u"1014|Audio|1000000|200|no-content-length-head|No length"_s,
    u"1015|Audio|1000000|200|head-405|No HEAD"_s,
    u"1016|Audio|1000000|200|status-416|Unsatisfiable"_s,
};

// The simulated server's content: byte i of every track.
QByteArray ContentBytes(qint64 AFirst, qint64 ACount) {
  // Every byte is written by the loop below, so the array needs no zero fill.
  QByteArray bytes(ACount, Qt::Uninitialized);
  for (qint64 i = 0; i < ACount; ++i) {
    const qint64 offset = AFirst + i;
    // Byte at offset n is (7n + n/251) mod 256: offset 1 gives 7, offset 251 gives (1757 + 1) mod
    // 256 = 222. The n/251 term makes bytes n and n+256 differ by 1 or 2, so a block moved by a
    // multiple of 256 still fails the comparison. The offset is 64-bit, so 7 × 5000000000 stays
    // exact for the range beyond 4 GiB.
    bytes[i] = static_cast<char>((offset * 7 + offset / 251) & 0xFF);
  }
  return bytes;
}

// True when the whole text is a log status line such as "12:34:56.789 HTTP client Connected.",
// with the system's time separator in place of ':'.
bool IsStatusLine(const QString &AText, const QString &AStatus) {
  // Escaped because the regional separator may be a character that has a meaning in a pattern,
  // such as '.'.
  const QString separator = QRegularExpression::escape(RegionalTimeSeparator());
  // The status is escaped too, so the '.' of "Disconnected." matches only a dot, and the anchors
  // reject any text before the time or after the status.
  const QRegularExpression form(u"^\\d\\d%1\\d\\d%1\\d\\d\\.\\d\\d\\d HTTP client %2$"_s.arg(
      separator, QRegularExpression::escape(AStatus)));
  return form.match(AText).hasMatch();
}

// Everything one request makes visible, in order: log texts ("LOG " + text),
// transfer events and the return of the request.
class TRecorder {
public:
  // Log texts and transfer events in the order they happened; the ordering checks compare
  // positions in this list through IndexOf and IndexOfLog.
  QStringList FEvents;
  QStringList FLogTexts;
  // -2 means that work-begin was never called, which keeps it apart from the -1 that work-begin
  // passes for a body without announced length (the chunked case expects -1).
  qint64 FExpected = -2;
  // Cumulative count of the most recent work event; -1 until the first one.
  qint64 FLastCount = -1;
  int FBegins = 0;
  int FWorks = 0;
  int FEnds = 0;

  // Parallel to FLogTexts: entry i is the kind of text i.
  QList<THttpTraffic> FKinds; // of FLogTexts, one each

  // The callback captures this, so the recorder must outlive every client given it; each test
  // declares the recorder before the client.
  TLogCallback Callback() {
    return [this](const QString &AText, THttpTraffic AKind) {
      FLogTexts << AText;
      FKinds << AKind;
      FEvents << u"LOG "_s + AText;
    };
  }

  // ACloseAt >= 0: the work handler closes the connection once that many bytes arrived.
  void Hook(THttpClient &AClient, qint64 ACloseAt = -1) {
    AClient.OnWorkBegin = [this](THttpClient *, qint64 AExpected) {
      ++FBegins;
      FExpected = AExpected;
      FEvents << u"BEGIN %1"_s.arg(AExpected);
    };
    // The counts are cumulative, so the first report at or beyond ACloseAt closes the connection.
    // With 16384 that is the first report of one block or more.
    AClient.OnWork = [this, ACloseAt](THttpClient *ASender, qint64 ACount) {
      ++FWorks;
      FLastCount = ACount;
      FEvents << u"WORK %1"_s.arg(ACount);
      // The early-close test checks that this report is the last one: no work event follows a
      // close asked for here.
      if (ACloseAt >= 0 && ACount >= ACloseAt)
        ASender->CloseConnection();
    };
    AClient.OnWorkEnd = [this](THttpClient *) {
      ++FEnds;
      FEvents << u"END"_s;
    };
  }

  // Marks the moment the request returned, so the tests can order callbacks against the return of
  // Get.
  void Returned() { FEvents << u"RETURN"_s; }

  // First occurrence only; -1 when the event never happened.
  qsizetype IndexOf(const QString &AEvent) const { return FEvents.indexOf(AEvent); }

  // Searches only log events and strips their "LOG " prefix before matching the status-line form;
  // -1 when no such line was logged.
  qsizetype IndexOfLog(const QString &AStatus) const {
    for (qsizetype i = 0; i < FEvents.size(); ++i) {
      if (FEvents[i].startsWith(u"LOG "_s) && IsStatusLine(FEvents[i].mid(4), AStatus))
        return i;
    }
    return -1;
  }
};

// One simulated server serves the whole suite; each test only clears what the server recorded.
class HttpClientTest : public testing::Test {
protected:
  // "--no-ssdp" keeps the server to its media requests, and each track entry becomes a "--track"
  // argument pair.
  static void SetUpTestSuite() {
    QStringList args = {u"--no-ssdp"_s};
    for (const QString &track : Tracks)
      args << u"--track"_s << track;
    // A server that failed to start is not reported here; SetUp asserts on it in every test, with
    // its error.
    FSim = new TSimServer(SimAddress, args);
  }
  static void TearDownTestSuite() {
    delete FSim;
    FSim = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(FSim->IsRunning()) << FSim->Error().toStdString();
    // Cleared so that MediaRequests() sees only this test's requests.
    FSim->ClearRecordedRequests();
  }

  static QString Url(const char *AKey) { return FSim->MediaUrl(QString::fromLatin1(AKey)); }

  // Media requests the server has received since the test began.
  static QList<QByteArray> MediaRequests() {
    // Only requests on port 52100, the media port that the expected Host line also names, count;
    // requests on other ports are left out.
    QList<QByteArray> heads;
    for (const auto &[port, head] : FSim->RecordedRequestsWithPort()) {
      if (port == 52100)
        heads << head;
    }
    return heads;
  }

  static TSimServer *FSim;
};

TSimServer *HttpClientTest::FSim = nullptr;

// --- the request head on the wire ---------------------------------------------

struct THeadCase {
  const char *Name;
  bool Get;
  QByteArray Range;
  QList<std::pair<QByteArray, QByteArray>> Extra;
  // Compared line by line in order, so a reordered header fails; "Date" accepts any date of the
  // RFC 1123 form checked below.
  QList<QByteArray> Expected; // header lines after the request line; "Date" stands for any date
  // The client's own headers with another value, or left out.
  QList<std::pair<QByteArray, std::optional<QByteArray>>> Replaced = {};
};

// The client's default headers keep fixed places: Host, Connection and Date first, then the
// headers added in the order added, then Accept-Encoding, User-Agent and Range.
TEST_F(HttpClientTest, RequestHeadHoldsExactlyTheFixedHeaders) {
  const QByteArray host = "Host: " + SimAddress.toLatin1() + ":52100";
  const QByteArray agent = "User-Agent: Ostrane/1.0, UPnP/1.0, OvServerTester/1.0";
  // In the fourth case "user-agent" replaces User-Agent whatever its case and keeps its place,
  // Accept, which is not among the head's usual lines, is appended last, and "X-Not-Ours" is
  // ignored. An empty value is written as "X-Empty:" with no trailing space.
  const QList<THeadCase> cases = {
      {"HEAD, nothing added",
       false,
       {},
       {},
       {host, "Connection: close", "Date", "Accept-Encoding: identity", agent}},
      {"GET with a closed range and one extra header",
       true,
       "bytes=0-16383",
       {{"getContentFeatures.dlna.org", "1"}},
       {host, "Connection: close", "Date", "getContentFeatures.dlna.org: 1",
        "Accept-Encoding: identity", agent, "Range: bytes=0-16383"}},
      {"GET with an open range and extra headers in the order added",
       true,
       "bytes=999000-",
       {{"TimeSeekRange.dlna.org", "npt=10.0-"}, {"X-Second", "b"}, {"X-Empty", ""}},
       {host, "Connection: close", "Date", "TimeSeekRange.dlna.org: npt=10.0-", "X-Second: b",
        "X-Empty:", "Accept-Encoding: identity", agent, "Range: bytes=999000-"}},
      {"GET shaped as another client: its own User-Agent, Accept-Encoding and Accept, in their "
       "places",
       true,
       "bytes=0-",
       {{"Accept-Charset", "utf-8"}},
       {host, "Connection: close", "Date", "Accept-Charset: utf-8",
        "Accept-Encoding: gzip, deflate", "User-Agent: Another/2.0 DLNADOC/1.50", "Range: bytes=0-",
        "Accept: */*"},
       {{"user-agent", "Another/2.0 DLNADOC/1.50"},
        {"Accept-Encoding", "gzip, deflate"},
        {"Accept", "*/*"},
        {"X-Not-Ours", "ignored"}}},
      {"HEAD without Host, User-Agent and Accept-Encoding",
       false,
       {},
       {},
       {"Connection: close", "Date"},
       {{"Host", std::nullopt}, {"User-Agent", std::nullopt}, {"Accept-Encoding", std::nullopt}}},
  };
  // Day, date, month name, four-digit year, time and GMT, anchored at both ends.
  const QRegularExpression dateForm(
      u"^(Mon|Tue|Wed|Thu|Fri|Sat|Sun), \\d\\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
      "\\d{4} \\d\\d:\\d\\d:\\d\\d GMT$"_s);

  for (const THeadCase &item : cases) {
    SCOPED_TRACE(item.Name);
    // Cleared for each case because each case must leave exactly one media request.
    FSim->ClearRecordedRequests();
    TRecorder recorder;
    QByteArray sentHead;
    {
      THttpClient client(recorder.Callback(), 5000, 5000);
      client.SetRange(item.Range);
      for (const auto &[name, value] : item.Extra)
        client.AddHeader(name, value);
      for (const auto &[name, value] : item.Replaced)
        client.ReplaceDefaultHeader(name, value);
      QBuffer body;
      body.open(QIODevice::ReadWrite);
      // The body buffer is used only by GET; a HEAD takes none.
      const bool ok = item.Get ? client.Get(Url("1001"), body) : client.Head(Url("1001"));
      ASSERT_TRUE(ok) << client.ErrorMessage().toStdString();
    }
    const QList<QByteArray> requests = MediaRequests();
    ASSERT_EQ(requests.size(), 1);
    const QByteArray &head = requests[0];
    ASSERT_TRUE(head.endsWith("\r\n\r\n"));
    // chopped(4) drops the blank line that ends the head, so after the split every line but the
    // last still ends in CR and the last has lost its CR.
    QList<QByteArray> lines = head.chopped(4).split('\n');
    for (QByteArray &line : lines) {
      // A bare LF inside the head would leave a line without CR before the last, which fails here.
      ASSERT_TRUE(line.endsWith('\r') || &line == &lines.last());
      if (line.endsWith('\r'))
        line.chop(1);
    }
    // The path comes from the key: key 1001 gives /Music/F1001.
    EXPECT_EQ(lines.takeFirst(), QByteArray(item.Get ? "GET" : "HEAD") + " /Music/F1001 HTTP/1.1");
    ASSERT_EQ(lines.size(), item.Expected.size()) << head.toStdString();
    for (qsizetype i = 0; i < lines.size(); ++i) {
      if (item.Expected[i] == "Date") {
        ASSERT_TRUE(lines[i].startsWith("Date: ")) << lines[i].toStdString();
        const QString date = QString::fromLatin1(lines[i].mid(6));
        EXPECT_TRUE(dateForm.match(date).hasMatch()) << date.toStdString();
        // " GMT" is chopped and the C locale is used, so English day and month names parse
        // whatever the system language; a form-valid but impossible date such as 31 Feb fails
        // here.
        const QDateTime parsed =
            QLocale::c().toDateTime(date.chopped(4), u"ddd, dd MMM yyyy hh:mm:ss"_s);
        EXPECT_TRUE(parsed.isValid()) << date.toStdString();
      } else {
        EXPECT_EQ(lines[i], item.Expected[i]);
      }
    }
    // The traffic log shows the request head in one text, byte for byte as sent.
    EXPECT_TRUE(recorder.FLogTexts.contains(QString::fromLatin1(head)));
  }
}

// --- response items -----------------------------------------------------------

struct TItemCase {
  const char *Name;
  const char *Key;
  bool Get;
  QByteArray Range;
  int Status;
  const char *StatusLine;
  // -1 when the response has no Content-Length; the range fields and InstanceLength use -1 for no
  // Content-Range in the same way.
  qint64 ContentLength;
  qint64 RangeStart;
  qint64 RangeEnd;
  qint64 InstanceLength;
  const char *AcceptRanges;
  // BodyFirst and BodySize choose the expected body: ContentBytes(BodyFirst, BodySize); 0 and 0
  // for a HEAD.
  qint64 BodyFirst; // the body holds the content from here ...
  qint64 BodySize;  // ... this many bytes
};

TEST_F(HttpClientTest, ResponseItemsAndBodies) {
  // The open range "bytes=999990-" of a 1000000-byte track gives bytes 999990 to 999999:
  // Content-Length 10 and instance length PlainSize. The range at 5000000000 lies past 2^32 =
  // 4294967296, so a 32-bit offset would show. The chunked body announces no length (-1) but still
  // delivers all PlainSize bytes.
  const QList<TItemCase> cases = {
      {"HEAD: no body, no range",
       "1001",
       false,
       {},
       200,
       "HTTP/1.1 200 OK",
       PlainSize,
       -1,
       -1,
       -1,
       "bytes",
       0,
       0},
      {"HEAD without Content-Length",
       "1014",
       false,
       {},
       200,
       "HTTP/1.1 200 OK",
       -1,
       -1,
       -1,
       -1,
       "bytes",
       0,
       0},
      {"whole GET",
       "1001",
       true,
       {},
       200,
       "HTTP/1.1 200 OK",
       PlainSize,
       -1,
       -1,
       -1,
       "bytes",
       0,
       PlainSize},
      {"closed range", "1001", true, "bytes=100-199", 206, "HTTP/1.1 206 Partial Content", 100, 100,
       199, PlainSize, "bytes", 100, 100},
      {"open range", "1001", true, "bytes=999990-", 206, "HTTP/1.1 206 Partial Content", 10, 999990,
       999999, PlainSize, "bytes", 999990, 10},
      {"range beyond 4 GiB", "1002", true, "bytes=5000000000-5000016383", 206,
       "HTTP/1.1 206 Partial Content", 16384, 5000000000, 5000016383, HugeSize, "bytes", 5000000000,
       16384},
      {"HEAD beyond 4 GiB",
       "1002",
       false,
       {},
       200,
       "HTTP/1.1 200 OK",
       HugeSize,
       -1,
       -1,
       -1,
       "bytes",
       0,
       0},
      {"chunked body",
       "1011",
       true,
       {},
       200,
       "HTTP/1.1 200 OK",
       -1,
       -1,
       -1,
       -1,
       "bytes",
       0,
       PlainSize},
      {"head in pieces", "1010", true, "bytes=0-16383", 206, "HTTP/1.1 206 Partial Content", 16384,
       0, 16383, PlainSize, "bytes", 0, 16384},
  };
  for (const TItemCase &item : cases) {
    SCOPED_TRACE(item.Name);
    TRecorder recorder;
    THttpClient client(recorder.Callback(), 5000, 5000);
    recorder.Hook(client);
    client.SetRange(item.Range);
    QBuffer body;
    body.open(QIODevice::ReadWrite);
    const bool ok = item.Get ? client.Get(Url(item.Key), body) : client.Head(Url(item.Key));
    ASSERT_TRUE(ok) << client.ErrorMessage().toStdString();
    EXPECT_EQ(client.ErrorMessage(), QString());
    EXPECT_EQ(client.StatusCode(), item.Status);
    EXPECT_EQ(client.StatusLine(), QString::fromLatin1(item.StatusLine));
    EXPECT_EQ(client.ContentLength(), item.ContentLength);
    EXPECT_EQ(client.ContentRangeStart(), item.RangeStart);
    EXPECT_EQ(client.ContentRangeEnd(), item.RangeEnd);
    EXPECT_EQ(client.ContentRangeInstanceLength(), item.InstanceLength);
    EXPECT_EQ(client.AcceptRanges(), QString::fromLatin1(item.AcceptRanges));
    // Header by name: case-insensitive, trimmed, empty when absent.
    EXPECT_EQ(client.Header("aCCEPT-rANGES"), QString::fromLatin1(item.AcceptRanges));
    EXPECT_EQ(client.Header("X-Not-There"), QString());
    // Only a response that announces a length is checked against Header("content-length").
    if (item.ContentLength >= 0) {
      EXPECT_EQ(client.Header("content-length"), QString::number(item.ContentLength));
    }
    EXPECT_EQ(body.data(), ContentBytes(item.BodyFirst, item.BodySize));
    if (item.Get) {
      // One work-begin with the announced length, a rising count, one work-end.
      EXPECT_EQ(recorder.FBegins, 1);
      // For the chunked case work-begin gets -1, the same as ContentLength().
      EXPECT_EQ(recorder.FExpected, item.ContentLength);
      // The last cumulative count equals the body's size, so the final bytes were reported.
      EXPECT_EQ(recorder.FLastCount, item.BodySize);
      EXPECT_EQ(recorder.FEnds, 1);
    } else {
      // A HEAD reads no body and raises no transfer event.
      EXPECT_EQ(recorder.FBegins + recorder.FWorks + recorder.FEnds, 0);
    }
  }
}

// Every text of the log comes with what it is: the request head as sent, the
// response head as received, the connection's status lines.
TEST_F(HttpClientTest, LogTextsComeWithTheirKind) {
  TRecorder recorder;
  THttpClient client(recorder.Callback(), 5000, 5000);
  TTempFileStream store;
  ASSERT_TRUE(store.IsOpen());
  ASSERT_TRUE(client.Get(Url("1001"), store)) << client.ErrorMessage().toStdString();
  // Every log text came with exactly one kind.
  ASSERT_EQ(recorder.FKinds.size(), recorder.FLogTexts.size());
  QString sent;
  QString received;
  for (qsizetype i = 0; i < recorder.FLogTexts.size(); ++i) {
    const QString &text = recorder.FLogTexts[i];
    switch (recorder.FKinds[i]) {
    case THttpTraffic::RequestHead:
      sent += text;
      break;
    case THttpTraffic::ResponseHead:
      received += text;
      break;
    case THttpTraffic::Status:
      // A status text is either empty, the separator after a line, or a line naming the HTTP
      // client.
      EXPECT_TRUE(text.isEmpty() || text.contains(u" HTTP client "_s)) << text.toStdString();
      break;
    }
  }
  // The request-head texts, joined in order, give exactly the head that RequestHead() returns.
  EXPECT_EQ(sent, QString::fromLatin1(client.RequestHead()));
  EXPECT_TRUE(received.startsWith(u"HTTP/1.1 200"_s)) << received.toStdString();
  EXPECT_TRUE(received.contains(u"Content-Length: "_s)) << received.toStdString();
  // At least the connect and disconnect lines.
  EXPECT_GE(recorder.FKinds.count(THttpTraffic::Status), 2); // connected, disconnected
}

TEST_F(HttpClientTest, WorkCountsAreCumulativeAndMatchTheStore) {
  TRecorder recorder;
  THttpClient client(recorder.Callback(), 5000, 5000);
  QList<qint64> counts;
  client.OnWork = [&counts](THttpClient *, qint64 ACount) { counts << ACount; };
  TTempFileStream store;
  ASSERT_TRUE(store.IsOpen());
  ASSERT_TRUE(client.Get(Url("1001"), store)) << client.ErrorMessage().toStdString();
  ASSERT_GT(counts.size(), 1);
  // Strictly rising: no report repeats a count or goes back.
  for (qsizetype i = 1; i < counts.size(); ++i)
    EXPECT_GT(counts[i], counts[i - 1]);
  EXPECT_EQ(counts.last(), PlainSize);
  EXPECT_EQ(store.size(), PlainSize);
  ASSERT_TRUE(store.seek(0));
  // The temporary store holds the body in order; seek(0) is needed because writing left the
  // position at its end.
  EXPECT_EQ(store.readAll(), ContentBytes(0, PlainSize));
}

TEST_F(HttpClientTest, WorkReportIntervalCoalescesEventsAndReportsTheLastByte) {
  struct TCase {
    const char *Key; // a body of announced length, and a chunked one
    qint64 Interval;
  };
  // Two intervals on the body with a length, and the 100000 interval on the chunked one.
  for (const TCase &item : {TCase{"1001", 100000}, TCase{"1001", 0}, TCase{"1011", 100000}}) {
    SCOPED_TRACE(std::string(item.Key) + " interval " + std::to_string(item.Interval));
    // No log callback: this test looks only at work events.
    THttpClient client(nullptr, 5000, 5000);
    client.SetWorkReportInterval(item.Interval);
    QList<qint64> counts;
    client.OnWork = [&counts](THttpClient *, qint64 ACount) { counts << ACount; };
    TTempFileStream store;
    ASSERT_TRUE(store.IsOpen());
    ASSERT_TRUE(client.Get(Url(item.Key), store)) << client.ErrorMessage().toStdString();
    ASSERT_FALSE(counts.isEmpty());
    // Whatever the interval, the final count is the full body.
    EXPECT_EQ(counts.last(), store.size());
    // Pairs up to the second-to-last count are at least Interval apart; the last step is left out
    // because the final byte is reported even if fewer than Interval bytes followed.
    for (qsizetype i = 1; i + 1 < counts.size(); ++i)
      EXPECT_GE(counts[i] - counts[i - 1], item.Interval);
    // With 100000 on 1000000 bytes: at most 1000000/100000 + 2 = 12 reports.
    if (item.Interval > 0)
      EXPECT_LE(counts.size(), store.size() / item.Interval + 2);
    else
      EXPECT_GE(counts.size(), store.size() / 16384);
  }
}

// --- error statuses -------------------------------------------------------------

struct TStatusCase {
  const char *Key;
  bool Get;
  const char *StatusLine;
};

TEST_F(HttpClientTest, StatusOutside2xxIsAnErrorWithTheStatusLineAndIsNotFollowed) {
  // Key 1003 redirects on both GET and HEAD; 1015 refuses only HEAD with 405; 1016 answers 416 to
  // a GET.
  const QList<TStatusCase> cases = {
      {"1003", true, "HTTP/1.1 302 Found"},
      {"1003", false, "HTTP/1.1 302 Found"},
      {"1004", true, "HTTP/1.1 404 Not Found"},
      {"1005", true, "HTTP/1.1 500 Internal Server Error"},
      {"1015", false, "HTTP/1.1 405 Method Not Allowed"},
      {"1016", true, "HTTP/1.1 416 Requested Range Not Satisfiable"},
  };
  for (const TStatusCase &item : cases) {
    SCOPED_TRACE(item.StatusLine);
    // Cleared per case, so the count of 1 below belongs to this case alone.
    FSim->ClearRecordedRequests();
    TRecorder recorder;
    THttpClient client(recorder.Callback(), 5000, 5000);
    recorder.Hook(client);
    QBuffer body;
    body.open(QIODevice::ReadWrite);
    const bool ok = item.Get ? client.Get(Url(item.Key), body) : client.Head(Url(item.Key));
    EXPECT_FALSE(ok);
    // The error message is the status line itself, and StatusLine() returns the same text.
    EXPECT_EQ(client.ErrorMessage(), QString::fromLatin1(item.StatusLine));
    EXPECT_EQ(client.StatusLine(), QString::fromLatin1(item.StatusLine));
    // Only the one request reached the server: a redirection is not followed.
    EXPECT_EQ(MediaRequests().size(), 1);
    // A status outside 2xx raises no work-begin, work or work-end, even on GET.
    EXPECT_EQ(recorder.FBegins + recorder.FWorks + recorder.FEnds, 0);
    // The connection's close is still logged.
    EXPECT_GE(recorder.IndexOfLog(u"Disconnected."_s), 0);
  }
}

TEST(HttpClientPostTest, PostSendsItsBodyAndReadsAFaultBodyOnlyWhenAsked) {
  // A SOAP fault: status 500 with the fault in the body.
  const QByteArray fault = "<Fault>701</Fault>";
  // Answers every request with the fault body and status 500.
  TCannedHttpServer server(u"127.0.1.3"_s, 8080, TCannedHttpServer::XmlAnswer(fault, 500));
  ASSERT_TRUE(server.IsListening());
  const QByteArray request = "<Browse>0</Browse>";
  // The status is the same either way; only the stored body differs.
  for (const bool bodyOnAnyStatus : {true, false}) {
    SCOPED_TRACE(bodyOnAnyStatus);
    THttpClient client({}, 5000, 5000);
    client.AddHeader("Content-Type", "text/xml; charset=\"utf-8\"");
    client.SetBodyOnAnyStatus(bodyOnAnyStatus);
    QBuffer body;
    body.open(QIODevice::WriteOnly);
    // Post returns false on status 500 whichever setting is used.
    EXPECT_FALSE(client.Post(u"http://127.0.1.3:8080/ctl"_s, request, body));
    EXPECT_EQ(client.StatusCode(), 500);
    EXPECT_EQ(client.ErrorMessage(), u"HTTP/1.1 500 Canned"_s);
    // Without SetBodyOnAnyStatus(true) the fault body of a 500 is not stored at all.
    EXPECT_EQ(body.data(), bodyOnAnyStatus ? fault : QByteArray());
    const QByteArray head = client.RequestHead();
    EXPECT_TRUE(head.startsWith("POST /ctl HTTP/1.1\r\n")) << head.toStdString();
    // Content-Length is the request body's size: "<Browse>0</Browse>" is 18 bytes.
    EXPECT_TRUE(
        head.contains("\r\nContent-Length: " + QByteArray::number(request.size()) + "\r\n"));
    // No "Expect:" header is sent.
    EXPECT_FALSE(head.contains("Expect:"));
  }
  // After a POST the same client makes a GET again.
  THttpClient client({}, 5000, 5000);
  QBuffer body;
  body.open(QIODevice::WriteOnly);
  // The results of these two calls are not checked; only the method of the second request head
  // matters.
  client.Post(u"http://127.0.1.3:8080/ctl"_s, request, body);
  client.Get(u"http://127.0.1.3:8080/ctl"_s, body);
  // After a POST, the next request on the same client goes out as GET.
  EXPECT_TRUE(client.RequestHead().startsWith("GET /ctl HTTP/1.1\r\n"));
}

// --- transport failures -----------------------------------------------------------

TEST_F(HttpClientTest, RefusedConnectionGivesLibraryMessageAndNoDisconnect) {
  TSimServer refusing(RefusingAddress, {u"--no-ssdp"_s, u"--media-fault"_s, u"refuse"_s});
  ASSERT_TRUE(refusing.IsRunning()) << refusing.Error().toStdString();
  TRecorder recorder;
  THttpClient client(recorder.Callback(), 5000, 5000);
  recorder.Hook(client);
  QBuffer body;
  body.open(QIODevice::ReadWrite);
  // The media request fails because the fault server refuses the connection.
  EXPECT_FALSE(client.Get(refusing.MediaUrl(u"1001"_s), body));
  EXPECT_TRUE(client.ErrorMessage().contains(u"Couldn't connect to server"_s))
      << client.ErrorMessage().toStdString();
  // The library's message names the address it could not reach.
  EXPECT_TRUE(client.ErrorMessage().contains(RefusingAddress));
  // The socket never connected: neither "Connected." nor "Disconnected.", nothing at all.
  EXPECT_EQ(recorder.FEvents, QStringList());
  // Status 0 and the -1 fields show that no response items were kept.
  EXPECT_EQ(client.StatusCode(), 0);
  EXPECT_EQ(client.ContentLength(), -1);
  EXPECT_EQ(client.ContentRangeStart(), -1);
}

TEST_F(HttpClientTest, SilenceLongerThanTheReadTimeOutEndsTheRequest) {
  struct TStallCase {
    const char *Name;
    const char *Key;
    qint64 BodyBytes; // what arrives before the silence
  };
  // Key 1006 falls silent before its head; key 1007 after 64 KiB of body.
  const QList<TStallCase> cases = {{"silent before the head", "1006", 0},
                                   {"silent in the body", "1007", 64 * 1024}};
  for (const TStallCase &item : cases) {
    SCOPED_TRACE(item.Name);
    TRecorder recorder;
    // Read time-out of 300 ms, the third argument.
    THttpClient client(recorder.Callback(), 5000, 300);
    recorder.Hook(client);
    QBuffer body;
    body.open(QIODevice::ReadWrite);
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(client.Get(Url(item.Key), body));
    const qint64 elapsed = timer.elapsed();
    std::printf("[ measured ] %s: request ended after %lld ms of a 300 ms read time-out\n",
                item.Name, static_cast<long long>(elapsed));
    // The server stays silent for a minute: only the time-out can have ended it.
    EXPECT_LT(elapsed, 30000);
    EXPECT_TRUE(client.ErrorMessage().startsWith(u"Read timed out"_s))
        << client.ErrorMessage().toStdString();
    // Exactly the bytes that came before the silence are kept: none, or ContentBytes(0, 65536).
    EXPECT_EQ(body.data(), ContentBytes(0, item.BodyBytes));
    // Work-end follows a body that had begun, also on an error.
    EXPECT_EQ(recorder.FEnds, item.BodyBytes > 0 ? 1 : 0);
    EXPECT_EQ(recorder.FBegins, item.BodyBytes > 0 ? 1 : 0);
    const qsizetype disconnected = recorder.IndexOfLog(u"Disconnected."_s);
    EXPECT_GE(disconnected, 0);
    if (item.BodyBytes > 0) {
      // The body ended by the error: its end comes before the connection's close.
      EXPECT_GT(disconnected, recorder.IndexOf(u"END"_s));
    }
  }
}

TEST_F(HttpClientTest, CancelFlagEndsARequestSoon) {
  std::atomic<bool> cancel{false};
  // Read time-out of 20000 ms, so only the flag can end the request before the 15000 ms bound
  // below.
  THttpClient client(TLogCallback(), 5000, 20000);
  client.SetCancelFlag(&cancel);
  // Sets the flag about 200 ms after the request starts, while key 1006 is still silent.
  std::thread canceller([&cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    cancel = true;
  });
  QBuffer body;
  body.open(QIODevice::ReadWrite);
  QElapsedTimer timer;
  timer.start();
  const bool ok = client.Get(Url("1006"), body);
  const qint64 elapsed = timer.elapsed();
  // Joined before the checks, so the thread never outlives the flag it writes.
  canceller.join();
  EXPECT_FALSE(ok);
  EXPECT_EQ(client.ErrorMessage(), u"Request cancelled"_s);
  std::printf("[ measured ] cancelled request returned after %lld ms (flag set at 200 ms)\n",
              static_cast<long long>(elapsed));
  EXPECT_LT(elapsed, 15000); // before the read time-out could have ended it
}

// --- early close from a work handler ------------------------------------------------

TEST_F(HttpClientTest, WorkHandlerClosingAtOneBlockEndsTheGetWithoutError) {
  TRecorder recorder;
  auto client = std::make_unique<THttpClient>(recorder.Callback(), 5000, 5000);
  // The handler closes the connection at the first report of 16384 bytes or more.
  recorder.Hook(*client, 16384);
  TTempFileStream store;
  ASSERT_TRUE(store.IsOpen());
  const bool ok = client->Get(Url("1001"), store);
  recorder.Returned();
  // A close asked for by a work handler ends the GET with success and no error message.
  ASSERT_TRUE(ok) << client->ErrorMessage().toStdString();
  EXPECT_EQ(client->ErrorMessage(), QString());
  EXPECT_EQ(client->StatusLine(), u"HTTP/1.1 200 OK"_s);
  EXPECT_EQ(client->ContentLength(), PlainSize);
  EXPECT_EQ(client->AcceptRanges(), u"bytes"_s);

  // The close came at the first report of 16384 bytes or more: exactly one such report.
  ASSERT_GE(recorder.FLastCount, 16384);
  EXPECT_LT(recorder.FLastCount, PlainSize);
  // Cumulative counts are strictly rising, so the text of the last count occurs once.
  const qsizetype lastWork = recorder.IndexOf(u"WORK %1"_s.arg(recorder.FLastCount));
  // Every report before the closing one was below the threshold.
  for (qsizetype i = 0; i < lastWork; ++i) {
    if (recorder.FEvents[i].startsWith(u"WORK "_s)) {
      EXPECT_LT(recorder.FEvents[i].mid(5).toLongLong(), 16384);
    }
  }
  // Begin, the reports, "Disconnected." (before the request returned), work-end, return.
  const qsizetype begin = recorder.IndexOf(u"BEGIN %1"_s.arg(PlainSize));
  const qsizetype disconnected = recorder.IndexOfLog(u"Disconnected."_s);
  const qsizetype end = recorder.IndexOf(u"END"_s);
  const qsizetype returned = recorder.IndexOf(u"RETURN"_s);
  ASSERT_GE(begin, 0);
  EXPECT_LT(begin, lastWork);
  EXPECT_LT(lastWork, disconnected);
  EXPECT_LT(disconnected, end);
  EXPECT_LT(end, returned);
  EXPECT_EQ(recorder.FEnds, 1);

  // The store holds exactly what arrived up to the close.
  EXPECT_EQ(store.size(), recorder.FLastCount);
  ASSERT_TRUE(store.seek(0));
  EXPECT_EQ(store.readAll(), ContentBytes(0, recorder.FLastCount));
}

// A body cut-off takes exactly its number of bytes, whatever the blocks and
// the work report interval; a body shorter than it ends normally.
TEST_F(HttpClientTest, BodyCutOffTakesExactlyItsBytes) {
  struct TCase {
    const char *Key; // a body of announced length, and a chunked one
    qint64 Interval;
    qint64 CutOff;
  };
  // Cut-offs of 1 byte, inside a block, exactly one block (16384), over a chunked body, with an
  // interval larger than the whole body, equal to the body, and one byte past it.
  const TCase cases[] = {
      {"1001", 0, 1},
      {"1001", 0, 5000},
      {"1001", 0, 16384},
      {"1001", 1 << 20, 5000},
      {"1001", 1 << 20, 100001},
      {"1011", 0, 4096},
      {"1011", 1 << 20, 65537},
      {"1001", 1 << 20, PlainSize},
      {"1001", 0, PlainSize + 1},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(std::string(c.Key) + " interval " + std::to_string(c.Interval) + " cut-off " +
                 std::to_string(c.CutOff));
    THttpClient client(nullptr, 5000, 5000);
    client.SetWorkReportInterval(c.Interval);
    client.SetBodyCutOff(c.CutOff);
    QList<qint64> counts;
    client.OnWork = [&counts](THttpClient *, qint64 ACount) { counts << ACount; };
    TTempFileStream store;
    ASSERT_TRUE(store.IsOpen());
    ASSERT_TRUE(client.Get(Url(c.Key), store)) << client.ErrorMessage().toStdString();
    // A cut-off beyond the body takes the whole body: 1000001 gives 1000000.
    const qint64 expected = std::min(c.CutOff, PlainSize);
    EXPECT_EQ(client.BodyBytes(), expected);
    // CutOff() is true for a cut-off up to the body's size, including exactly PlainSize, and false
    // for PlainSize + 1.
    EXPECT_EQ(client.CutOff(), c.CutOff <= PlainSize);
    ASSERT_FALSE(counts.isEmpty());
    // The final report gives the cut-off count even when the interval (1 MiB) was never reached: a
    // 5000-byte cut-off reports 5000.
    EXPECT_EQ(counts.last(), expected);
    EXPECT_EQ(store.size(), expected);
    ASSERT_TRUE(store.seek(0));
    EXPECT_EQ(store.readAll(), ContentBytes(0, expected));
  }
}

// --- body store ------------------------------------------------------------------

TEST_F(HttpClientTest, TemporaryFileIsGoneAfterSuccessErrorAndCutOff) {
  struct TStoreCase {
    const char *Name;
    const char *Key;
    qint64 CloseAt;
    bool Succeeds;
  };
  // Key 1009 closes after part of its announced length and still succeeds; the cut-off case closes
  // from the work handler at 16384 bytes.
  const QList<TStoreCase> cases = {{"success", "1001", -1, true},
                                   {"error status", "1004", -1, false},
                                   {"short delivery", "1009", -1, true},
                                   {"cut-off", "1001", 16384, true}};
  for (const TStoreCase &item : cases) {
    SCOPED_TRACE(item.Name);
    QString name;
    {
      TRecorder recorder;
      THttpClient client(recorder.Callback(), 5000, 5000);
      recorder.Hook(client, item.CloseAt);
      TTempFileStream store;
      ASSERT_TRUE(store.IsOpen());
      name = store.fileName();
      EXPECT_EQ(client.Get(Url(item.Key), store), item.Succeeds)
          << client.ErrorMessage().toStdString();
      // The file stays while the store is alive, whether the request succeeded or not.
      EXPECT_TRUE(QFile::exists(name));
    }
    // The block has ended, so the store was destroyed and its file went with it.
    EXPECT_FALSE(QFile::exists(name));
  }
}

// --- traffic log ------------------------------------------------------------------

TEST_F(HttpClientTest, ClientWithoutCallbackWritesNothing) {
  // Captures the process's standard output and error around a success, a HEAD, a 404 and a garbage
  // response.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  {
    THttpClient client(TLogCallback(), 5000, 5000);
    QBuffer body;
    body.open(QIODevice::ReadWrite);
    EXPECT_TRUE(client.Get(Url("1001"), body));
    EXPECT_TRUE(client.Head(Url("1001")));
    EXPECT_FALSE(client.Get(Url("1004"), body));
    EXPECT_FALSE(client.Get(Url("1013"), body));
  }
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  // Without a callback nothing at all is written, on success or on failure.
  EXPECT_EQ(out, std::string());
  EXPECT_EQ(err, std::string());
}

struct TLogCase {
  const char *Name;
  const char *Key;
  bool Get;
};

TEST_F(HttpClientTest, LogOfOneRequestInOrderWithoutBodyBytes) {
  const QList<TLogCase> cases = {{"HEAD", "1001", false},
                                 {"GET of a whole track", "1001", true},
                                 {"GET with the head in pieces", "1010", true},
                                 {"GET of a chunked body", "1011", true}};
  for (const TLogCase &item : cases) {
    SCOPED_TRACE(item.Name);
    FSim->ClearRecordedRequests();
    TRecorder recorder;
    THttpClient client(recorder.Callback(), 5000, 5000);
    QBuffer body;
    body.open(QIODevice::ReadWrite);
    ASSERT_TRUE(item.Get ? client.Get(Url(item.Key), body) : client.Head(Url(item.Key)))
        << client.ErrorMessage().toStdString();
    const QStringList &log = recorder.FLogTexts;
    // Connected, empty, request head, response head, empty, Disconnected, empty.
    ASSERT_EQ(log.size(), 7) << log.join(u"|"_s).left(2000).toStdString();
    EXPECT_TRUE(IsStatusLine(log[0], u"Connected."_s)) << log[0].toStdString();
    EXPECT_EQ(log[1], QString());
    const QList<QByteArray> requests = MediaRequests();
    ASSERT_EQ(requests.size(), 1);
    // The request head in the log is byte for byte what the server received.
    EXPECT_EQ(log[2], QString::fromLatin1(requests[0]));
    const QString &head = log[3];
    EXPECT_TRUE(head.startsWith(client.StatusLine() + u"\r\n"_s));
    EXPECT_TRUE(head.endsWith(u"\r\n\r\n"_s));
    // One blank line only: the response head is logged without any body byte after it.
    EXPECT_EQ(head.count(u"\r\n\r\n"_s), 1);
    // Every header line of the logged head is what the client reports for it.
    const QStringList lines = head.chopped(4).split(u"\r\n"_s).mid(1);
    ASSERT_FALSE(lines.isEmpty());
    for (const QString &line : lines) {
      const qsizetype colon = line.indexOf(u':');
      ASSERT_GT(colon, 0) << line.toStdString();
      // The value after the first colon, trimmed, is what Header() returns for that name; a value
      // containing a colon still compares whole.
      EXPECT_EQ(client.Header(line.left(colon).toLatin1()), line.mid(colon + 1).trimmed());
    }
    EXPECT_EQ(log[4], QString());
    EXPECT_TRUE(IsStatusLine(log[5], u"Disconnected."_s)) << log[5].toStdString();
    EXPECT_EQ(log[6], QString());
    if (item.Get) {
      // The whole body was stored even though it is not logged.
      EXPECT_EQ(body.size(), PlainSize);
    }
  }
}

TEST_F(HttpClientTest, BodyThatEndsByItselfEndsBeforeTheDisconnect) {
  // Only a close that a work handler asks for comes before the end of the body;
  // a body that ends by itself, short or not, is reported whole first.
  struct TOrderCase {
    const char *Name;
    const char *Key;
    qint64 Interval;
  };
  // Key 1009 is the short delivery: the server closes before the announced length, and the order
  // must still hold.
  const QList<TOrderCase> cases = {{"complete body", "1001", 0},
                                   {"complete body, coalesced reports", "1001", 1 << 20},
                                   {"chunked body", "1011", 1 << 20},
                                   {"short delivery", "1009", 1 << 20}};
  for (const TOrderCase &item : cases) {
    SCOPED_TRACE(item.Name);
    TRecorder recorder;
    THttpClient client(recorder.Callback(), 5000, 5000);
    recorder.Hook(client);
    client.SetWorkReportInterval(item.Interval);
    TTempFileStream store;
    ASSERT_TRUE(store.IsOpen());
    EXPECT_TRUE(client.Get(Url(item.Key), store)) << client.ErrorMessage().toStdString();
    recorder.Returned();
    // The report of the store's final size, the full body as it arrived.
    const qsizetype lastWork = recorder.IndexOf(u"WORK %1"_s.arg(store.size()));
    const qsizetype end = recorder.IndexOf(u"END"_s);
    const qsizetype disconnected = recorder.IndexOfLog(u"Disconnected."_s);
    const qsizetype returned = recorder.IndexOf(u"RETURN"_s);
    ASSERT_GE(lastWork, 0);
    // End of the body first, then "Disconnected.", then the return of Get.
    EXPECT_LT(lastWork, end);
    EXPECT_LT(end, disconnected);
    EXPECT_LT(disconnected, returned);
  }
}

TEST_F(HttpClientTest, FailedTransferStepStillEndsTheBodyAndTheConnection) {
  // A step of the transfer loop that fails (libcurl's multi interface gives
  // up) ends the request with an error, and still ends the body and writes the
  // connection's close, as every other ending does.
  TRecorder recorder;
  THttpClient client(recorder.Callback(), 5000, 5000);
  recorder.Hook(client);
  TTempFileStream store;
  ASSERT_TRUE(store.IsOpen());
  // A static hook, set on the class rather than on this client, that makes the transfer loop's
  // step fail for this Get.
  THttpClient::FailMultiStepForTesting(1);
  EXPECT_FALSE(client.Get(Url("1001"), store));
  recorder.Returned();
  EXPECT_FALSE(client.ErrorMessage().isEmpty());
  // The body had begun, and it is ended once even though the request failed.
  EXPECT_EQ(recorder.FBegins, 1);
  EXPECT_EQ(recorder.FEnds, 1);
  const qsizetype end = recorder.IndexOf(u"END"_s);
  const qsizetype disconnected = recorder.IndexOfLog(u"Disconnected."_s);
  const qsizetype returned = recorder.IndexOf(u"RETURN"_s);
  ASSERT_GE(end, 0);
  ASSERT_GE(disconnected, 0);
  // Same order as a body that ends by itself: work-end, then the close, then the return.
  EXPECT_LT(end, disconnected);
  EXPECT_LT(disconnected, returned);
  // The next request is not affected.
  TRecorder second;
  THttpClient next(second.Callback(), 5000, 5000);
  TTempFileStream secondStore;
  EXPECT_TRUE(next.Get(Url("1001"), secondStore)) << next.ErrorMessage().toStdString();
}

TEST_F(HttpClientTest, LastExchangeAsItWentOverTheWire) {
  // The request head as sent, the response head as received, libcurl's own
  // timings in their order, the body's bytes and the cut-off.
  TRecorder recorder;
  THttpClient client(recorder.Callback(), 5000, 5000);
  // A close at 1 byte: the first work report ends the body.
  recorder.Hook(client, 1);
  TTempFileStream store;
  ASSERT_TRUE(store.IsOpen());
  ASSERT_TRUE(client.Get(Url("1001"), store)) << client.ErrorMessage().toStdString();
  EXPECT_TRUE(client.RequestHead().startsWith("GET "));
  EXPECT_TRUE(client.RequestHead().endsWith("\r\n\r\n"));
  EXPECT_TRUE(recorder.FLogTexts.contains(QString::fromLatin1(client.RequestHead())));
  EXPECT_TRUE(client.ResponseHead().startsWith("HTTP/1.1 200"));
  EXPECT_TRUE(client.ResponseHead().endsWith("\r\n\r\n"));
  // A close from a work handler counts as a cut-off, and BodyBytes() equals what was stored.
  EXPECT_TRUE(client.CutOff());
  EXPECT_EQ(client.BodyBytes(), store.size());
  // libcurl's timings accumulate from the start, so each stage is at least the one before it.
  const THttpTimings timings = client.Timings();
  EXPECT_GE(timings.NameLookup, 0.0);
  EXPECT_GE(timings.Connect, timings.NameLookup);
  EXPECT_GE(timings.PreTransfer, timings.Connect);
  EXPECT_GE(timings.FirstByte, timings.PreTransfer);
  EXPECT_GE(timings.Total, timings.FirstByte);
  EXPECT_GT(timings.Total, 0.0);

  // A HEAD on a new client reads no body: no cut-off and 0 body bytes.
  THttpClient head(recorder.Callback(), 5000, 5000);
  ASSERT_TRUE(head.Head(Url("1001")));
  EXPECT_TRUE(head.RequestHead().startsWith("HEAD "));
  EXPECT_FALSE(head.CutOff());
  EXPECT_EQ(head.BodyBytes(), 0);
}

TEST_F(HttpClientTest, ShortDeliveryEndsWithoutErrorAndKeepsWhatArrived) {
  // The server closes after half of the announced length.
  TRecorder recorder;
  THttpClient client(recorder.Callback(), 5000, 5000);
  recorder.Hook(client);
  TTempFileStream store;
  ASSERT_TRUE(store.IsOpen());
  // A server that closes before the announced length ends the GET without an error.
  EXPECT_TRUE(client.Get(Url("1009"), store)) << client.ErrorMessage().toStdString();
  EXPECT_EQ(client.StatusCode(), 200);
  // ContentLength() keeps the announced length, not the number of bytes that arrived.
  EXPECT_EQ(client.ContentLength(), PlainSize);
  EXPECT_EQ(recorder.FBegins, 1);
  EXPECT_EQ(recorder.FEnds, 1);
  EXPECT_GT(store.size(), 0);
  EXPECT_LT(store.size(), PlainSize);
  // The last report equals what was stored, and the stored bytes match the content from offset 0.
  EXPECT_EQ(recorder.FLastCount, store.size());
  ASSERT_TRUE(store.seek(0));
  EXPECT_EQ(store.readAll(), ContentBytes(0, store.size()));
  EXPECT_GE(recorder.IndexOfLog(u"Disconnected."_s), 0);
}

// --- bad input ----------------------------------------------------------------------

struct TBadCase {
  const char *Name;
  const char *Key;
  // An empty part is contained in any message, so the check below then passes on any text.
  const char *MessagePart; // empty: any message
  bool BodyBegins;
  // A head that never ended is logged as far as it arrived, before the connection's close.
  bool PartialHeadLogged; // the head never ended: logged as far as it came
};

TEST_F(HttpClientTest, BadResponsesEndInAnErrorWithoutHarm) {
  // None of these responses gets as far as a body, so none raises transfer events.
  const QList<TBadCase> cases = {
      {"1 MiB response head", "1012", "Response head too large", false, true},
      {"not HTTP at all", "1013", "", false, false},
      {"closed in the middle of the head", "1008", "", false, true},
  };
  for (const TBadCase &item : cases) {
    SCOPED_TRACE(item.Name);
    TRecorder recorder;
    THttpClient client(recorder.Callback(), 5000, 5000);
    recorder.Hook(client);
    TTempFileStream store;
    ASSERT_TRUE(store.IsOpen());
    EXPECT_FALSE(client.Get(Url(item.Key), store));
    const QString message = client.ErrorMessage();
    EXPECT_FALSE(message.isEmpty());
    EXPECT_TRUE(message.contains(QString::fromLatin1(item.MessagePart))) << message.toStdString();
    std::printf("[ message  ] %s: %s\n", item.Name, qPrintable(message));
    EXPECT_EQ(recorder.FBegins, item.BodyBegins ? 1 : 0);
    EXPECT_EQ(recorder.FEnds, item.BodyBegins ? 1 : 0);
    if (item.BodyBegins) {
      // A short delivery keeps what arrived.
      EXPECT_GT(store.size(), 0);
      EXPECT_LT(store.size(), PlainSize);
      ASSERT_TRUE(store.seek(0));
      EXPECT_EQ(store.readAll(), ContentBytes(0, recorder.FLastCount));
    }
    // The log is bounded whatever the server sent.
    qsizetype logged = 0;
    for (const QString &text : recorder.FLogTexts)
      logged += text.size();
    EXPECT_LE(logged, 300 * 1024);
    const qsizetype disconnected = recorder.IndexOfLog(u"Disconnected."_s);
    EXPECT_GE(disconnected, 0);
    if (item.PartialHeadLogged) {
      qsizetype head = -1;
      for (qsizetype i = 0; i < recorder.FEvents.size() && head < 0; ++i) {
        const QString &event = recorder.FEvents[i];
        // The partly logged head starts with the status line and lacks the blank line that ends a
        // head.
        if (event.startsWith(u"LOG HTTP/1.1 200 OK\r\n"_s) && !event.contains(u"\r\n\r\n"_s))
          head = i;
      }
      EXPECT_GE(head, 0);
      EXPECT_LT(head, disconnected);
    }
  }
}

TEST_F(HttpClientTest, BodyLargerThanTheLimitIsAnError) {
  THttpClient client(TLogCallback(), 5000, 5000);
  client.SetMaxBodySize(50000);
  QBuffer body;
  body.open(QIODevice::ReadWrite);
  // A 1000000-byte body against a limit of 50000 fails; the message names the limit, and no more
  // than the limit is stored.
  EXPECT_FALSE(client.Get(Url("1001"), body));
  EXPECT_TRUE(client.ErrorMessage().contains(u"50000"_s)) << client.ErrorMessage().toStdString();
  EXPECT_LE(body.size(), 50000);

  // A body of exactly the limit, 100 bytes from the range 0-99, is accepted.
  THttpClient fits(TLogCallback(), 5000, 5000);
  fits.SetMaxBodySize(100);
  fits.SetRange("bytes=0-99");
  QBuffer small;
  small.open(QIODevice::ReadWrite);
  EXPECT_TRUE(fits.Get(Url("1001"), small)) << fits.ErrorMessage().toStdString();
  EXPECT_EQ(small.data(), ContentBytes(0, 100));
}

} // namespace
