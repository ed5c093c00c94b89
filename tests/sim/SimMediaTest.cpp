// The simulator's media port over real sockets: well-behaved answers, byte
// ranges, time seek, sizes beyond 4 GiB and every misbehaviour switch.

#include "RawHttp.h"
#include "SimServer.h"

#include <QThread>
#include <gtest/gtest.h>

#include <functional>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Media port that every request in this file goes to. The expected URLs below show it as the
// default when a server is started without --media-port.
constexpr int CMediaPort = 52100;
// Byte size of track 1001 in the fixture. With its 200 s duration this gives 50000 bytes per
// second, the basis of the time-seek offsets.
constexpr std::int64_t CSize = 10000000;

// Each test picks its own last octet in 127.0.5.x, so several servers can use the same ports side
// by side without clashing.
QString Addr(int ALast) {
  return QStringLiteral("127.0.5.%1").arg(ALast);
}

// Server arguments for one track, written as key|type|size|duration|behaviours|name. SSDP is
// switched off, so the server sends no search answers.
QStringList Track(const QString &ASpec) {
  return {QStringLiteral("--no-ssdp"), QStringLiteral("--track"), ASpec};
}

// Builds a request head with RequestHead, adds AExtra as header lines and exchanges it with the
// media port of AAddress. AOptions carries settings such as the read timeout that the stall test
// shortens.
TRawResponse Get(const QString &AAddress, const QByteArray &APath,
                 const QList<QByteArray> &AExtra = {}, const QByteArray &AMethod = "GET",
                 const TRawOptions &AOptions = {}) {
  return RawExchange(AAddress, CMediaPort,
                     RequestHead(AMethod, APath, AAddress, CMediaPort, AExtra), AOptions);
}

class SimMediaTest : public testing::Test {
protected:
  // One well-behaved track of 10 MB and 200 s, and one of 5 GiB.
  TSimServer FServer{Addr(1),
                     {QStringLiteral("--no-ssdp"), QStringLiteral("--track"),
                      QStringLiteral("1001|Audio|10000000|200|well-behaved|First Song"),
                      QStringLiteral("--track"),
                      QStringLiteral("2002|Video|5368709120|3600|well-behaved|Big")}};
  // Stops the test at once, printing the simulator's error, if the server did not come up, so no
  // case fails later with a confusing connection error.
  void SetUp() override { ASSERT_TRUE(FServer.IsRunning()) << FServer.Error().toStdString(); }
};

// The features header appears only when the request asks for it. OP=11 offers both time and byte
// seek; the behaviour test below expects 10 and 01 once one of the two is switched off.
TEST_F(SimMediaTest, HeadAnnouncesSizeRangesAndContentFeaturesWhenAsked) {
  const auto asked = Get(Addr(1), "/Music/F1001", {"getContentFeatures.dlna.org: 1"}, "HEAD");
  EXPECT_EQ(asked.Status, 200);
  EXPECT_EQ(asked.ContentLength(), CSize);
  EXPECT_EQ(asked.Header("Accept-Ranges"), "bytes");
  EXPECT_EQ(asked.Header("Content-Type"), "audio/mpeg");
  EXPECT_EQ(asked.Header("Connection"), "close");
  EXPECT_TRUE(asked.Header("contentFeatures.dlna.org").contains(";DLNA.ORG_OP=11;"));
  EXPECT_TRUE(asked.Header("contentFeatures.dlna.org").startsWith("DLNA.ORG_PN="));
  EXPECT_TRUE(asked.HeadComplete);
  EXPECT_TRUE(asked.Body.isEmpty());

  // Without the getContentFeatures request header, the answer must leave the features header out.
  const auto plain = Get(Addr(1), "/Music/F1001", {}, "HEAD");
  EXPECT_EQ(plain.Status, 200);
  EXPECT_FALSE(plain.HasHeader("contentFeatures.dlna.org"));
}

TEST_F(SimMediaTest, FullGetDeliversTheComputedContent) {
  const auto response = Get(Addr(1), "/Music/F1001");
  EXPECT_EQ(response.Status, 200);
  EXPECT_EQ(response.ContentLength(), CSize);
  ASSERT_EQ(response.Body.size(), CSize);
  // The whole 10000000-byte body must match the expected content from file offset 0.
  EXPECT_TRUE(MatchesContent(response.Body, 0));
}

TEST_F(SimMediaTest, ByteRanges) {
  // One Range header and the answer it must produce. First and Length give the body window; a
  // Length of -1 means no body is checked.
  struct TCase {
    QByteArray Range;
    int Status;
    QByteArray ContentRange; // empty: none expected
    std::int64_t First;      // of the body
    std::int64_t Length;
  };
  // Open end: 9983616- runs to 9999999, which is 16384 bytes. An end past the size (20000000) is
  // cut to 9999999, leaving 10 bytes. -100 is a suffix, the last 100 bytes from 9999900. The unit
  // name ignores case. A start equal to the size gives 416. A reversed range, several ranges, a
  // non-number, a blank after '=' or another unit is ignored, and the full 200 answer is sent.
  const TCase cases[] = {
      {"bytes=0-16383", 206, "bytes 0-16383/10000000", 0, 16384},
      {"bytes=9983616-", 206, "bytes 9983616-9999999/10000000", 9983616, 16384},
      {"bytes=9999990-20000000", 206, "bytes 9999990-9999999/10000000", 9999990, 10},
      {"bytes=-100", 206, "bytes 9999900-9999999/10000000", 9999900, 100},
      {"BYTES=5-5", 206, "bytes 5-5/10000000", 5, 1},
      {"bytes=10000000-", 416, "bytes */10000000", 0, -1},
      {"bytes=5-2", 200, "", 0, CSize},
      {"bytes=0-1,5-6", 200, "", 0, CSize},
      {"bytes=abc-", 200, "", 0, CSize},
      {"bytes= 0-1", 200, "", 0, CSize},
      {"items=0-1", 200, "", 0, CSize},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Range.toStdString());
    const auto response = Get(Addr(1), "/Music/F1001", {"Range: " + c.Range});
    EXPECT_EQ(response.Status, c.Status);
    EXPECT_EQ(response.Header("Content-Range"), c.ContentRange);
    // A 416 has no body to compare, so only its status and its Content-Range are checked.
    if (c.Length < 0)
      continue;
    EXPECT_EQ(response.ContentLength(), c.Length);
    EXPECT_EQ(response.Body.size(), c.Length);
    EXPECT_TRUE(MatchesContent(response.Body, c.First));
  }
}

TEST_F(SimMediaTest, TimeSeek) {
  // Offsets are round(seconds * size / duration) = seconds * 50000 here.
  struct TCase {
    QByteArray Request;
    QByteArray Method;
    int Status;
    QByteArray Answer;
    std::int64_t First;
    std::int64_t Length;
  };
  // At 50000 bytes per second: 30 s starts at 1500000 and leaves 8500000 bytes. 30-100 ends at
  // 5000000, giving 3500000 bytes. 0:01:00.5 is 60.5 s, which gives 3025000 and 6975000. The
  // seconds form and the clock form give the same three-decimal answer. A start past 200 s gives
  // 416; a non-number or 61 minutes gives 400.
  const TCase cases[] = {
      {"npt=30.0-", "GET", 200, "npt=30.000-200.000/200.000", 1500000, 8500000},
      {"npt=00:00:30.000-", "GET", 200, "npt=30.000-200.000/200.000", 1500000, 8500000},
      {"npt=30-100", "GET", 200, "npt=30.000-100.000/200.000", 1500000, 3500000},
      {"NPT=0:01:00.5-", "GET", 200, "npt=60.500-200.000/200.000", 3025000, 6975000},
      {"npt=0-", "HEAD", 200, "npt=0.000-200.000/200.000", 0, CSize},
      {"npt=250-", "GET", 416, "", 0, -1},
      {"npt=abc-", "GET", 400, "", 0, -1},
      {"npt=00:61:00-", "GET", 400, "", 0, -1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Request.toStdString());
    const auto response =
        Get(Addr(1), "/Music/F1001", {"TimeSeekRange.dlna.org: " + c.Request}, c.Method);
    EXPECT_EQ(response.Status, c.Status);
    EXPECT_EQ(response.Header("TimeSeekRange.dlna.org"), c.Answer);
    if (c.Length < 0)
      continue;
    EXPECT_EQ(response.ContentLength(), c.Length);
    // Unlike a byte range, a time seek answers 200 and sends no Content-Range. Its Content-Length
    // is still the length of the window.
    EXPECT_FALSE(response.HasHeader("Content-Range"));
    // HEAD reports the window's length but sends no body.
    if (c.Method == "HEAD") {
      EXPECT_TRUE(response.Body.isEmpty());
    } else {
      EXPECT_EQ(response.Body.size(), c.Length);
      EXPECT_TRUE(MatchesContent(response.Body, c.First));
    }
  }
}

TEST_F(SimMediaTest, SizesBeyondFourGiBUseAllSixtyFourBits) {
  const auto head = Get(Addr(1), "/Video/F2002", {}, "HEAD");
  EXPECT_EQ(head.Status, 200);
  // 5368709120 is 5 * 2^30. Kept to 32 bits it would read as 1073741824.
  EXPECT_EQ(head.ContentLength(), 5368709120);
  EXPECT_EQ(head.Header("Content-Type"), "video/mp4");

  // The range starts at exactly 2^32 and covers 100 bytes, so both the start offset and the total
  // need 64 bits.
  const auto range = Get(Addr(1), "/Video/F2002", {"Range: bytes=4294967296-4294967395"});
  EXPECT_EQ(range.Status, 206);
  EXPECT_EQ(range.Header("Content-Range"), "bytes 4294967296-4294967395/5368709120");
  EXPECT_EQ(range.ContentLength(), 100);
  EXPECT_TRUE(MatchesContent(range.Body, 4294967296));

  const auto seek = Get(Addr(1), "/Video/F2002", {"TimeSeekRange.dlna.org: npt=3000-"}, "HEAD");
  EXPECT_EQ(seek.Header("TimeSeekRange.dlna.org"), "npt=3000.000-3600.000/3600.000");
  // 3000 * 5368709120 / 3600 = 4473924266.67, which rounds to 4473924267. The window runs from
  // there to the end, 894784853 bytes.
  EXPECT_EQ(seek.ContentLength(), 5368709120 - 4473924267); // round(3000 * size / 3600)
}

TEST_F(SimMediaTest, RefusesWhatIsNotATrackRequest) {
  struct TCase {
    QByteArray Request;
    int Status;
  };
  // The cases are: an unknown key; a key under the other media type's path; /Audio/ instead of
  // /Music/; an escape that decodes to another key; a cut-off escape (400); POST (405); a request
  // line with no version (400); a header line without a colon (400); and a 70000-byte header
  // (431).
  const TCase cases[] = {
      {RequestHead("GET", "/Music/F9999", Addr(1), CMediaPort), 404},
      {RequestHead("GET", "/Video/F1001", Addr(1), CMediaPort), 404},  // wrong media type
      {RequestHead("GET", "/Audio/F1001", Addr(1), CMediaPort), 404},  // "Audio" is /Music/
      {RequestHead("GET", "/Music/F%3101", Addr(1), CMediaPort), 404}, // decodes to F101
      {RequestHead("GET", "/Music/F1%2", Addr(1), CMediaPort), 400},
      {RequestHead("POST", "/Music/F1001", Addr(1), CMediaPort), 405},
      {"GET /Music/F1001\r\n\r\n", 400},
      {"GET /Music/F1001 HTTP/1.1\r\nNo colon here\r\n\r\n", 400},
      {"GET /Music/F1001 HTTP/1.1\r\nX: " + QByteArray(70000, 'a') + "\r\n\r\n", 431},
  };
  for (const auto &c : cases) {
    // Only the first 60 bytes go into the trace, so the 70000-byte case stays readable.
    SCOPED_TRACE(c.Request.left(60).toStdString());
    EXPECT_EQ(RawExchange(Addr(1), CMediaPort, c.Request).Status, c.Status);
  }
  // With every digit percent-encoded, the path still decodes to F1001 and is found.
  const auto encoded = Get(Addr(1), "/Music/F%31%30%30%31", {}, "HEAD");
  EXPECT_EQ(encoded.Status, 200);
}

TEST_F(SimMediaTest, RecordsEveryRequestHeadByteForByte) {
  // The record starts empty, so the indexes below refer exactly to the two requests sent here.
  FServer.ClearRecordedRequests();
  // The doubled blanks around the header value must survive, since the record has to equal the
  // bytes sent.
  const QByteArray first = "HEAD /Music/F1001 HTTP/1.1\r\nHost: x\r\nX-Odd:  two  blanks \r\n\r\n";
  const QByteArray second =
      RequestHead("GET", "/OVWS/v1/Playback/Playlist?Zone=-1", Addr(1), 52199);
  RawExchange(Addr(1), CMediaPort, first);
  RawExchange(Addr(1), 52199, second);
  const auto recorded = FServer.RecordedRequestsWithPort();
  ASSERT_EQ(recorded.size(), 2);
  EXPECT_EQ(recorded[0].first, CMediaPort);
  EXPECT_EQ(recorded[0].second, first);
  EXPECT_EQ(recorded[1].first, 52199);
  EXPECT_EQ(recorded[1].second, second);
  // RecordedRequests is the same record without the ports.
  EXPECT_EQ(FServer.RecordedRequests(), (QList<QByteArray>{first, second}));

  FServer.ClearRecordedRequests();
  EXPECT_TRUE(FServer.RecordedRequests().isEmpty());
  // Bytes after the head (a body nobody asked for) are not part of the record.
  RawExchange(Addr(1), CMediaPort, first + "trailing");
  EXPECT_EQ(FServer.RecordedRequests(), QList<QByteArray>{first});
}

TEST(SimMediaLaunch, MediaUrlNamesTheServedTrack) {
  TSimServer server(Addr(2), Track(QStringLiteral("77|Video|1000|10|well-behaved|V")));
  ASSERT_TRUE(server.IsRunning()) << server.Error().toStdString();
  // MediaUrl builds the URL from the key and type alone. Key 1001 is not a track of this server,
  // and leaving out the type gives the /Music/ path.
  EXPECT_EQ(server.MediaUrl(QStringLiteral("1001")),
            QStringLiteral("http://127.0.5.2:52100/Music/F1001"));
  EXPECT_EQ(server.MediaUrl(QStringLiteral("77"), QStringLiteral("Video")),
            QStringLiteral("http://127.0.5.2:52100/Video/F77"));
  EXPECT_EQ(Get(Addr(2), "/Video/F77", {}, "HEAD").ContentLength(), 1000);
}

TEST(SimMediaLaunch, RefusedMediaPortLeavesTheWebServiceUp) {
  QStringList args = Track(QStringLiteral("1|Audio|1000|200|well-behaved|A"));
  // The refuse fault makes the media port take no connections, while port 52199 must still serve
  // the device description.
  args << QStringLiteral("--media-fault") << QStringLiteral("refuse");
  TSimServer server(Addr(3), args);
  ASSERT_TRUE(server.IsRunning()) << server.Error().toStdString();
  EXPECT_FALSE(Get(Addr(3), "/Music/F1").Connected);
  EXPECT_EQ(
      RawExchange(Addr(3), 52199, RequestHead("GET", "/DeviceDescription.xml", Addr(3), 52199))
          .Status,
      200);
}

// One small track per behaviour; each case names the request and what must be seen.
struct TBehaviourCase {
  const char *Behaviour;
  QByteArray Method;
  QList<QByteArray> Extra;
  // Runs the case's assertions on the response to its request.
  std::function<void(const TRawResponse &)> Check;
};

constexpr std::int64_t CSmall = 200000; // 200 s at 1000 bytes per second

// Asserts that the response carried all CSmall bytes, matching the content from offset 0.
void ExpectWholeBody(const TRawResponse &AResponse) {
  EXPECT_EQ(AResponse.Body.size(), CSmall);
  EXPECT_TRUE(MatchesContent(AResponse.Body, 0));
}

TEST(SimMediaBehaviours, EachSwitchShowsOnTheWire) {
  // The features request, a 1000-byte range, and a seek to 30 s. At 1000 bytes per second that
  // seek lands on byte 30000.
  const QByteArray cf = "getContentFeatures.dlna.org: 1";
  const QByteArray range = "Range: bytes=1000-1999";
  const QByteArray seek = "TimeSeekRange.dlna.org: npt=30.0-";
  const TBehaviourCase cases[] = {
      {"no-byte-seek",
       "GET",
       {cf, range},
       [](const TRawResponse &r) {
         EXPECT_EQ(r.Status, 200);
         EXPECT_FALSE(r.HasHeader("Accept-Ranges"));
         // OP=10 keeps time seek and drops byte seek. The Range header is ignored, and the whole
         // body comes back.
         EXPECT_TRUE(r.Header("contentFeatures.dlna.org").contains("DLNA.ORG_OP=10;"));
         ExpectWholeBody(r);
       }},
      {"no-time-seek",
       "GET",
       {cf, seek},
       [](const TRawResponse &r) {
         EXPECT_EQ(r.Status, 200);
         EXPECT_FALSE(r.HasHeader("TimeSeekRange.dlna.org"));
         // OP=01 is the reverse: the seek is ignored and no TimeSeekRange answer is sent.
         EXPECT_TRUE(r.Header("contentFeatures.dlna.org").contains("DLNA.ORG_OP=01;"));
         ExpectWholeBody(r);
       }},
      {"no-content-features",
       "HEAD",
       {cf},
       [](const TRawResponse &r) {
         EXPECT_EQ(r.Status, 200);
         EXPECT_FALSE(r.HasHeader("contentFeatures.dlna.org"));
       }},
      {"close-mid-head",
       "GET",
       {},
       [](const TRawResponse &r) {
         // The status line arrives, but the connection ends before the blank line that closes the
         // head.
         EXPECT_TRUE(r.Raw.startsWith("HTTP/1.1 200 OK\r\n"));
         EXPECT_FALSE(r.HeadComplete);
       }},
      {"close-mid-body",
       "GET",
       {},
       [](const TRawResponse &r) {
         EXPECT_EQ(r.ContentLength(), CSmall);
         // The head promises all 200000 bytes, but the connection ends after 100000.
         EXPECT_EQ(r.Body.size(), CSmall / 2);
         EXPECT_TRUE(MatchesContent(r.Body, 0));
       }},
      {"close-mid-body",
       "GET",
       {range}, // only a full GET is cut short
       [](const TRawResponse &r) {
         // A ranged request on the same behaviour still gets its full 1000 bytes.
         EXPECT_EQ(r.Status, 206);
         EXPECT_EQ(r.Body.size(), 1000);
       }},
      {"split-head",
       "GET",
       {range},
       [](const TRawResponse &r) {
         // Despite this behaviour, the answer must parse to the ordinary range result.
         EXPECT_EQ(r.Status, 206);
         EXPECT_EQ(r.Header("Content-Range"), "bytes 1000-1999/200000");
         EXPECT_TRUE(MatchesContent(r.Body, 1000));
       }},
      {"chunked",
       "GET",
       {},
       [](const TRawResponse &r) {
         EXPECT_EQ(r.Status, 200);
         EXPECT_EQ(r.Header("Transfer-Encoding"), "chunked");
         EXPECT_FALSE(r.HasHeader("Content-Length"));
         // The raw stream ends with the zero-length chunk and carries no Content-Length. Body
         // holds the decoded 200000 bytes.
         EXPECT_TRUE(r.Raw.endsWith("\r\n0\r\n\r\n"));
         ExpectWholeBody(r);
       }},
      {"no-accept-ranges",
       "GET",
       {range},
       [](const TRawResponse &r) {
         EXPECT_EQ(r.Status, 206);
         EXPECT_FALSE(r.HasHeader("Accept-Ranges"));
       }},
      {"accept-ranges-capital",
       "HEAD",
       {},
       [](const TRawResponse &r) { EXPECT_EQ(r.Header("Accept-Ranges"), "Bytes"); }},
      {"range-ignored",
       "GET",
       {range},
       [](const TRawResponse &r) {
         EXPECT_EQ(r.Status, 200);
         EXPECT_EQ(r.Header("Accept-Ranges"), "bytes");
         EXPECT_FALSE(r.HasHeader("Content-Range"));
         ExpectWholeBody(r);
       }},
      {"wrong-range-start",
       "GET",
       {range},
       [](const TRawResponse &r) {
         // The header claims a start of 1001, yet the body still holds 1000 bytes starting at byte
         // 1000.
         EXPECT_EQ(r.Header("Content-Range"), "bytes 1001-1999/200000");
         EXPECT_EQ(r.ContentLength(), 1000);
         EXPECT_TRUE(MatchesContent(r.Body, 1000));
       }},
      {"wrong-range-end",
       "GET",
       {range},
       [](const TRawResponse &r) {
         // Only the end in the header is one too low.
         EXPECT_EQ(r.Header("Content-Range"), "bytes 1000-1998/200000");
       }},
      {"wrong-range-length",
       "GET",
       {range},
       [](const TRawResponse &r) {
         // Only the total in the header is one too high.
         EXPECT_EQ(r.Header("Content-Range"), "bytes 1000-1999/200001");
       }},
      {"wrong-content-length",
       "GET",
       {range},
       [](const TRawResponse &r) {
         EXPECT_EQ(r.Header("Content-Range"), "bytes 1000-1999/200000");
         // Content-Length and the body both hold 999 bytes, one fewer than the 1000 that
         // Content-Range describes.
         EXPECT_EQ(r.ContentLength(), 999);
         EXPECT_EQ(r.Body.size(), 999);
       }},
      {"redirect",
       "GET",
       {},
       [](const TRawResponse &r) {
         EXPECT_EQ(r.Status, 302);
         // Only the prefix is checked. This case is the sixteenth, so its own path is /Music/F16,
         // which starts with /Music/F1.
         EXPECT_TRUE(r.Header("Location").startsWith("http://127.0.5.4:52100/Music/F1"));
       }},
      {"status-404", "GET", {}, [](const TRawResponse &r) { EXPECT_EQ(r.Status, 404); }},
      {"status-416",
       "GET",
       {range},
       [](const TRawResponse &r) {
         EXPECT_EQ(r.Status, 416);
         EXPECT_EQ(r.Header("Content-Range"), "bytes */200000");
       }},
      {"status-500", "HEAD", {}, [](const TRawResponse &r) { EXPECT_EQ(r.Status, 500); }},
      {"huge-head",
       "HEAD",
       {},
       [](const TRawResponse &r) {
         EXPECT_EQ(r.Status, 200);
         EXPECT_TRUE(r.HeadComplete);
         // A head of more than 1 << 20 = 1048576 bytes must still be read through to its blank
         // line.
         EXPECT_GT(r.Head.size(), 1 << 20);
       }},
      {"head-405", "HEAD", {}, [](const TRawResponse &r) { EXPECT_EQ(r.Status, 405); }},
      {"head-405", "GET", {range}, [](const TRawResponse &r) { EXPECT_EQ(r.Status, 206); }},
      {"garbage",
       "GET",
       {},
       [](const TRawResponse &r) {
         EXPECT_FALSE(r.Raw.isEmpty());
         // Bytes arrive, but they do not start with an HTTP status line.
         EXPECT_FALSE(r.Raw.startsWith("HTTP/"));
       }},
      {"timeseek-bytes-suffix",
       "GET",
       {seek},
       [](const TRawResponse &r) {
         EXPECT_EQ(r.Header("TimeSeekRange.dlna.org"),
                   "npt=30.000-200.000/200.000 bytes=30000-199999/200000");
         EXPECT_EQ(r.Body.size(), 170000);
       }},
      {"op-1",
       "HEAD",
       {cf},
       [](const TRawResponse &r) {
         // OP carries a single digit instead of two.
         EXPECT_TRUE(r.Header("contentFeatures.dlna.org").contains(";DLNA.ORG_OP=1;"));
       }},
      {"op-blank",
       "HEAD",
       {cf},
       [](const TRawResponse &r) {
         // A blank follows the semicolon before DLNA.ORG_OP.
         EXPECT_TRUE(r.Header("contentFeatures.dlna.org").contains("; DLNA.ORG_OP=11;"));
       }},
      {"no-content-length-head",
       "HEAD",
       {},
       [](const TRawResponse &r) {
         EXPECT_EQ(r.Status, 200);
         // Only HEAD leaves out Content-Length; a GET on the same behaviour still reports 200000.
         EXPECT_FALSE(r.HasHeader("Content-Length"));
       }},
      {"no-content-length-head",
       "GET",
       {},
       [](const TRawResponse &r) { EXPECT_EQ(r.ContentLength(), CSmall); }},
  };
  // All tracks on one server: key i+1 has behaviour i.
  QStringList args = {QStringLiteral("--no-ssdp")};
  // Keys are the 1-based positions in cases, so a behaviour listed twice gets two tracks. The
  // request loop below must count the same way to reach the right track.
  int key = 0;
  for (const auto &c : cases)
    args << QStringLiteral("--track")
         << QStringLiteral("%1|Audio|200000|200|%2|T").arg(++key).arg(QLatin1String(c.Behaviour));
  TSimServer server(Addr(4), args);
  ASSERT_TRUE(server.IsRunning()) << server.Error().toStdString();
  key = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.Behaviour) + " " + c.Method.toStdString());
    c.Check(Get(Addr(4), "/Music/F" + QByteArray::number(++key), c.Extra, c.Method));
  }
}

TEST(SimMediaBehaviours, StallsSendNothingMoreAndEndWithTheServer) {
  TSimServer server(Addr(5),
                    {QStringLiteral("--no-ssdp"), QStringLiteral("--track"),
                     QStringLiteral("1|Audio|200000|200|stall-head|A"), QStringLiteral("--track"),
                     QStringLiteral("2|Audio|200000|200|stall-body|B")});
  ASSERT_TRUE(server.IsRunning()) << server.Error().toStdString();
  TRawOptions shortWait;
  // Each exchange gives up after 700 ms, which is how the stalled reads below end.
  shortWait.TimeoutMs = 700;
  const auto head = Get(Addr(5), "/Music/F1", {}, "GET", shortWait);
  EXPECT_TRUE(head.Connected);
  // The connection is accepted, but nothing at all is sent.
  EXPECT_TRUE(head.Raw.isEmpty());
  const auto body = Get(Addr(5), "/Music/F2", {}, "GET", shortWait);
  EXPECT_EQ(body.Status, 200);
  EXPECT_EQ(body.ContentLength(), 200000);
  // The head promises the full length, yet only the first 64 KiB (65536 bytes) arrive.
  EXPECT_EQ(body.Body.size(), 64 * 1024);

  // A connection left stalling does not keep the server from stopping cleanly.
  const int held = ConnectTo(Addr(5), CMediaPort);
  ASSERT_GE(held, 0);
  const QByteArray request = RequestHead("GET", "/Music/F1", Addr(5), CMediaPort);
  ASSERT_EQ(::send(held, request.constData(), request.size(), MSG_NOSIGNAL), request.size());
  // Waits up to 500 * 10 ms = 5 s for this third request, after the two above, to appear in the
  // record. Only then is the server stopping with a stalled connection still open.
  for (int i = 0; i < 500 && server.RecordedRequests().size() < 3; ++i)
    QThread::msleep(10);
  ASSERT_EQ(server.RecordedRequests().size(), 3);
  // Stop must return 0 while the stalled socket is still held.
  EXPECT_EQ(server.Stop(), 0);
  EXPECT_FALSE(server.IsRunning());
  ::close(held);
}

} // namespace
