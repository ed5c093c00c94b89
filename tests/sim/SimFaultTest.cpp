// The simulator's fault switches for the extended checks, each shown on the
// wire: sizes and bodies the tester must not trust, server texts that must
// stay data, range and HEAD faults, message framing, DLNA promises, slow and
// resetting connections, captions; and the well-behaved answers those checks
// hold the faults against.

#include "RawHttp.h"
#include "SimServer.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <QUrl>

#include <cerrno>
#include <functional>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

namespace {

// Every media request in this file goes to this port, on an address from Addr.
constexpr int CMediaPort = 52100;
constexpr std::int64_t CSmall = 200000; // 200 s at 1000 bytes per second
// A 5 GiB track used by the 2 GiB wrap cases, so offsets above both 2^31 and 2^32 exist in its
// content.
constexpr std::int64_t CBig = 5368709120;
// 2^31 = 2147483648. The offsets-wrap-2gib expectations reduce offsets modulo this value; for
// example, 2147483648 maps to 0.
constexpr std::int64_t C2GiB = std::int64_t{1} << 31;

// Each test starts its own simulator on 127.0.5.ALast, so servers in different tests can share
// CMediaPort without clashing.
QString Addr(int ALast) {
  return QStringLiteral("127.0.5.%1").arg(ALast);
}

// Builds a request head with RequestHead and sends it over one raw exchange, so the checks see the
// server's bytes unparsed by any HTTP client.
TRawResponse Get(const QString &AAddress, const QByteArray &APath,
                 const QList<QByteArray> &AExtra = {}, const QByteArray &AMethod = "GET",
                 const TRawOptions &AOptions = {}) {
  return RawExchange(AAddress, CMediaPort,
                     RequestHead(AMethod, APath, AAddress, CMediaPort, AExtra), AOptions);
}

// Rewrites the request line's version to HTTP/1.0 and leaves the rest of the head as it was. The
// header lines carry no " HTTP/1.1\r\n" text, so only the request line changes.
QByteArray Http10(QByteArray AHead) {
  return AHead.replace(" HTTP/1.1\r\n", " HTTP/1.0\r\n");
}

// Request headers shared by many cases. CRange asks for 1000 bytes, 1000 through 1999, and CSeek
// asks for a time seek from 30 s, which is byte 30000 at 1000 bytes per second.
const QByteArray CFeatures = "getContentFeatures.dlna.org: 1";
const QByteArray CRange = "Range: bytes=1000-1999";
const QByteArray CSeek = "TimeSeekRange.dlna.org: npt=30.0-";
const QByteArray CCaptions = "getCaptionInfo.sec: 1";
// The text that the bare-CR switches plant after a lone carriage return. The checks expect it to
// arrive verbatim, still inside the same header or status line.
const QByteArray CForged = "Test result: FAIL ( \"forged\" )";

// One track per case; the check sees the raw answer and may ask again.
struct TFaultCase {
  // The behaviour switch written into the track spec; several cases can share one switch and still
  // get separate tracks.
  const char *Behaviour;
  // HTTP method of the request, "GET" or "HEAD".
  QByteArray Method;
  // Extra request header lines. The first one also goes into the SCOPED_TRACE label, so cases that
  // share a switch can be told apart in failures.
  QList<QByteArray> Extra;
  // Receives the single raw response. Some checks issue further requests of their own, as the
  // caption case does.
  std::function<void(const TRawResponse &)> Check;
  // Track size in bytes, which becomes the second field of the track spec.
  std::int64_t Size = CSmall;
  // When true, the request line is rewritten to HTTP/1.0 by Http10 before sending.
  bool Http10 = false;
  // Passed unchanged to RawExchange. The stall and endless cases set it, and the endless cases'
  // second field is the 1 MiB read limit their comments rely on.
  TRawOptions Options = {};
};

// Checks the body's actual byte count against ALength, then asks MatchesContent whether those
// bytes line up with the track's content from AOffset. The check uses Body.size() and not
// Content-Length, so lying sizes show up.
void ExpectBody(const TRawResponse &AResponse, std::int64_t AOffset, std::int64_t ALength) {
  EXPECT_EQ(AResponse.Body.size(), ALength);
  EXPECT_TRUE(MatchesContent(AResponse.Body, AOffset));
}

// The reference answer to a plain GET on a CSmall track: a 200 with no Content-Range and all
// 200000 bytes from offset 0. Cases pair each fault with a request that should still get this
// answer.
void ExpectWholeBody(const TRawResponse &AResponse) {
  EXPECT_EQ(AResponse.Status, 200);
  EXPECT_FALSE(AResponse.HasHeader("Content-Range"));
  EXPECT_EQ(AResponse.ContentLength(), CSmall);
  ExpectBody(AResponse, 0, CSmall);
}

// The reference answer to CRange: a 206 whose Content-Range is "bytes 1000-1999/200000", with 1000
// body bytes matching content from offset 1000.
void ExpectRange(const TRawResponse &AResponse) {
  EXPECT_EQ(AResponse.Status, 206);
  EXPECT_EQ(AResponse.Header("Content-Range"), "bytes 1000-1999/200000");
  ExpectBody(AResponse, 1000, 1000);
}

// The path of a URL the simulator announced on Addr(ALast).
QByteArray PathOf(const QByteArray &AUrl) {
  // FullyEncoded keeps percent escapes such as %26, so the returned path can be sent back exactly
  // as the server wrote it.
  return QUrl(QString::fromLatin1(AUrl)).path(QUrl::FullyEncoded).toLatin1();
}

// Track keys come from this vector's order in EachSwitchShowsOnTheWire, and HelpListsEverySwitch
// reads the behaviour names from it too. Reordering cases changes the keys but stays consistent,
// because both sides are generated from the same list.
std::vector<TFaultCase> FaultCases() {
  return {
      // Sizes and bodies the tester must not trust.
      {"short-seek-body",
       "GET",
       {CRange},
       [](const TRawResponse &r) {
         // The head promises the full 1000-byte range; the body check below expects only 100
         // bytes, still correct from offset 1000.
         EXPECT_EQ(r.Status, 206);
         EXPECT_EQ(r.Header("Content-Range"), "bytes 1000-1999/200000");
         EXPECT_EQ(r.ContentLength(), 1000);
         ExpectBody(r, 1000, 100);
       }},
      {"short-seek-body",
       "GET",
       {CSeek},
       [](const TRawResponse &r) {
         // 30 s at 1000 bytes per second starts at byte 30000, leaving 200000 - 30000 = 170000
         // bytes. The head states this, but only 100 bytes follow.
         EXPECT_EQ(r.Header("TimeSeekRange.dlna.org"), "npt=30.000-200.000/200.000");
         EXPECT_EQ(r.ContentLength(), 170000);
         ExpectBody(r, 30000, 100);
       }},
      {"short-seek-body", "GET", {}, ExpectWholeBody},
      {"reports-zero-size",
       "HEAD",
       {},
       [](const TRawResponse &r) {
         // HEAD and GET both report a length of 0 for a track that really has 200000 bytes.
         EXPECT_EQ(r.Status, 200);
         EXPECT_EQ(r.ContentLength(), 0);
       }},
      {"reports-zero-size",
       "GET",
       {},
       [](const TRawResponse &r) {
         EXPECT_EQ(r.Status, 200);
         EXPECT_EQ(r.ContentLength(), 0);
         EXPECT_TRUE(r.Body.isEmpty());
       }},
      {"reports-zero-size",
       "GET",
       {"Range: bytes=0-16383"},
       [](const TRawResponse &r) {
         // The range still gets 16384 real bytes, while Content-Range gives the total as 0,
         // contradicting the zero-size HEAD.
         EXPECT_EQ(r.Status, 206);
         EXPECT_EQ(r.Header("Content-Range"), "bytes 0-16383/0");
         EXPECT_EQ(r.ContentLength(), 16384);
         ExpectBody(r, 0, 16384);
       }},
      // Server texts that must stay data.
      {"header-bare-cr",
       "HEAD",
       {},
       [](const TRawResponse &r) {
         // The lone CR sits inside the X-Server-Note value. Matching the whole byte run proves the
         // forged text stays on the same header line and is not split into a line of its own.
         EXPECT_TRUE(r.Head.contains("\r\nX-Server-Note: ready\r" + CForged + "\r\n"));
       }},
      {"status-line-bare-cr",
       "HEAD",
       {},
       [](const TRawResponse &r) {
         // The lone CR follows the reason phrase, and the next real header line must be Date.
         EXPECT_TRUE(r.Raw.startsWith("HTTP/1.1 200 OK\r" + CForged + "\r\nDate: "));
       }},
      {"status-line-bare-cr",
       "GET",
       {CRange},
       [](const TRawResponse &r) {
         // The same fault on a 206, with the range's bytes still delivered after the head.
         EXPECT_TRUE(r.Raw.startsWith("HTTP/1.1 206 Partial Content\r" + CForged + "\r\n"));
         ExpectBody(r, 1000, 1000);
       }},
      {"header-escapes",
       "HEAD",
       {},
       [](const TRawResponse &r) {
         // The note carries terminal control sequences that must arrive unaltered, as raw bytes in
         // the head.
         EXPECT_TRUE(r.Head.contains("\r\nX-Server-Note: \x1b[31mred\x1b[0m \x1b]0;ovsim\x07"));
       }},
      // Ranges.
      {"open-range-416",
       "GET",
       {"Range: bytes=0-"},
       [](const TRawResponse &r) {
         // An open range from byte 0 is refused outright, while CRange on the same switch gets the
         // normal 206 below.
         EXPECT_EQ(r.Status, 416);
         EXPECT_EQ(r.Header("Content-Range"), "bytes */200000");
       }},
      {"open-range-416", "GET", {CRange}, ExpectRange},
      {"suffix-range-from-start",
       "GET",
       {"Range: bytes=-100"},
       [](const TRawResponse &r) {
         // A suffix range of 100 should cover the last 100 bytes (199900 to 199999); this switch
         // serves the first 100 instead and labels them so.
         EXPECT_EQ(r.Status, 206);
         EXPECT_EQ(r.Header("Content-Range"), "bytes 0-99/200000");
         EXPECT_EQ(r.ContentLength(), 100);
         ExpectBody(r, 0, 100);
       }},
      {"suffix-range-from-start", "GET", {CRange}, ExpectRange},
      {"suffix-range-500",
       "GET",
       {"Range: bytes=-100"},
       [](const TRawResponse &r) { EXPECT_EQ(r.Status, 500); }},
      {"suffix-range-500", "GET", {CRange}, ExpectRange},
      {"416-no-content-range",
       "GET",
       {"Range: bytes=200000-"},
       [](const TRawResponse &r) {
         // A 416 for a start at the very end (200000 of 200000 bytes), without the Content-Range
         // that the well-behaved server sends.
         EXPECT_EQ(r.Status, 416);
         EXPECT_FALSE(r.HasHeader("Content-Range"));
       }},
      {"multipart-raw-body",
       "GET",
       {"Range: bytes=0-99,1000-1099"},
       [](const TRawResponse &r) {
         // Labelled multipart, yet the body is plain content. 0-99 through 1000-1099 spans 1100
         // bytes from offset 0, with no boundaries in between.
         EXPECT_EQ(r.Status, 206);
         EXPECT_EQ(r.Header("Content-Type"), "multipart/byteranges; boundary=OVSIM_BOUNDARY");
         EXPECT_FALSE(r.HasHeader("Content-Range"));
         EXPECT_EQ(r.ContentLength(), 1100);
         ExpectBody(r, 0, 1100);
       }},
      {"multipart-raw-body", "GET", {CRange}, ExpectRange},
      {"malformed-range-500",
       "GET",
       {"Range: bytes=abc"},
       [](const TRawResponse &r) { EXPECT_EQ(r.Status, 500); }},
      {"malformed-range-500",
       "GET",
       {"Range: bytes=5-3"},
       [](const TRawResponse &r) { EXPECT_EQ(r.Status, 500); }},
      {"malformed-range-500", "GET", {"Range: bytes=0-99,1000-1099"}, ExpectWholeBody},
      {"malformed-range-reset",
       "GET",
       {"Range: bytes=abc"},
       [](const TRawResponse &r) {
         // The connection opened, but not one byte came back before the exchange ended.
         EXPECT_TRUE(r.Connected);
         EXPECT_TRUE(r.Raw.isEmpty());
       }},
      {"malformed-range-reset", "GET", {CRange}, ExpectRange},
      // HEAD against GET.
      {"get-206",
       "GET",
       {},
       [](const TRawResponse &r) {
         // A GET without Range gets a 206 that covers the whole file, while HEAD on the same track
         // says 200.
         EXPECT_EQ(r.Status, 206);
         EXPECT_EQ(r.Header("Content-Range"), "bytes 0-199999/200000");
         ExpectBody(r, 0, CSmall);
       }},
      {"get-206", "HEAD", {}, [](const TRawResponse &r) { EXPECT_EQ(r.Status, 200); }},
      {"head-206",
       "HEAD",
       {},
       [](const TRawResponse &r) {
         EXPECT_EQ(r.Status, 206);
         EXPECT_EQ(r.Header("Content-Range"), "bytes 0-199999/200000");
         EXPECT_EQ(r.ContentLength(), CSmall);
       }},
      {"head-206", "GET", {}, ExpectWholeBody},
      {"head-204",
       "HEAD",
       {},
       [](const TRawResponse &r) {
         // Matched on the raw status line. The 204 head still announces the full length and byte
         // ranges, and GET below is served normally.
         EXPECT_TRUE(r.Raw.startsWith("HTTP/1.1 204 No Content\r\n"));
         EXPECT_EQ(r.ContentLength(), CSmall);
         EXPECT_EQ(r.Header("Accept-Ranges"), "bytes");
       }},
      {"head-204", "GET", {}, ExpectWholeBody},
      {"head-length-differs",
       "HEAD",
       {},
       [](const TRawResponse &r) { EXPECT_EQ(r.ContentLength(), CSmall + 1); }},
      {"head-length-differs", "GET", {}, ExpectWholeBody},
      // Bytes and framing.
      {"body-beyond-length",
       "GET",
       {CRange},
       [](const TRawResponse &r) {
         EXPECT_EQ(r.Header("Content-Range"), "bytes 1000-1999/200000");
         EXPECT_EQ(r.ContentLength(), 1000);
         // The body is 1100 bytes against a declared length of 1000, all correct from offset 1000.
         // This means the reader took bytes past Content-Length.
         ExpectBody(r, 1000, 1100);
       }},
      {"range-total-max",
       "GET",
       {CRange},
       [](const TRawResponse &r) {
         // The total in Content-Range is the largest signed 64-bit value, while the bytes are
         // still the right ones.
         EXPECT_EQ(r.Header("Content-Range"), "bytes 1000-1999/9223372036854775807");
         ExpectBody(r, 1000, 1000);
       }},
      {"http10-extra-crlf",
       "GET",
       {},
       [](const TRawResponse &r) {
         // This case alone sets Http10. The answer puts "\r\n" before the body, so 200002 bytes
         // arrive. The content then matches from the third byte, at offset 0.
         EXPECT_EQ(r.ContentLength(), CSmall);
         EXPECT_TRUE(r.Body.startsWith("\r\n"));
         EXPECT_EQ(r.Body.size(), CSmall + 2);
         EXPECT_TRUE(MatchesContent(r.Body.mid(2), 0));
       },
       CSmall,
       true},
      {"http10-extra-crlf", "GET", {}, ExpectWholeBody},
      {"range-bytes-off-by-one",
       "GET",
       {CRange},
       [](const TRawResponse &r) {
         EXPECT_EQ(r.Header("Content-Range"), "bytes 1000-1999/200000");
         EXPECT_EQ(r.ContentLength(), 1000);
         // The label says 1000-1999, but the bytes start one later, at 1001. The negative check
         // proves they are not also what offset 1000 holds.
         ExpectBody(r, 1001, 1000);
         EXPECT_FALSE(MatchesContent(r.Body, 1000));
       }},
      {"gzip-label",
       "GET",
       {"Accept-Encoding: identity"},
       [](const TRawResponse &r) {
         // The client asked for identity, yet the answer is labelled gzip while the body is the
         // plain content.
         EXPECT_EQ(r.Header("Content-Encoding"), "gzip");
         ExpectBody(r, 0, CSmall);
       }},
      {"two-content-lengths",
       "HEAD",
       {},
       [](const TRawResponse &r) {
         // Both lengths appear one after the other in the raw head, 100 bytes apart.
         EXPECT_TRUE(r.Head.contains("\r\nContent-Length: 200000\r\nContent-Length: 200100\r\n"));
       }},
      {"length-and-chunked",
       "GET",
       {},
       [](const TRawResponse &r) {
         // Chunked framing and Content-Length together. The raw bytes end with the zero-size last
         // chunk, and Body holds the 200000 bytes with the chunk framing removed.
         EXPECT_EQ(r.Header("Transfer-Encoding"), "chunked");
         EXPECT_EQ(r.ContentLength(), CSmall);
         EXPECT_TRUE(r.Raw.endsWith("\r\n0\r\n\r\n"));
         ExpectBody(r, 0, CSmall);
       }},
      {"status-line-lowercase",
       "HEAD",
       {},
       [](const TRawResponse &r) { EXPECT_TRUE(r.Raw.startsWith("http/1.1 200 OK\r\nDate: ")); }},
      {"status-line-two-blanks",
       "HEAD",
       {},
       [](const TRawResponse &r) { EXPECT_TRUE(r.Raw.startsWith("HTTP/1.1  200 OK\r\nDate: ")); }},
      {"content-type-not-media",
       "HEAD",
       {},
       [](const TRawResponse &r) { EXPECT_EQ(r.Header("Content-Type"), "mp3"); }},
      // Large offsets.
      {"offsets-wrap-2gib",
       "GET",
       {"Range: bytes=2147483648-2147483747"},
       [](const TRawResponse &r) {
         // 2147483648 mod 2^31 = 0, so the bytes served are those at offset 0 and not those at
         // 2^31, though the head names 2147483648 correctly.
         EXPECT_EQ(r.Status, 206);
         EXPECT_EQ(r.Header("Content-Range"), "bytes 2147483648-2147483747/5368709120");
         EXPECT_EQ(r.ContentLength(), 100);
         ExpectBody(r, 0, 100);
         EXPECT_FALSE(MatchesContent(r.Body, C2GiB));
       },
       CBig},
      {"offsets-wrap-2gib",
       "GET",
       {"Range: bytes=4294967295-4294967394"},
       [](const TRawResponse &r) {
         EXPECT_EQ(r.Header("Content-Range"), "bytes 4294967295-4294967394/5368709120");
         // 4294967295 mod 2147483648 = 2147483647, so the body is the content at offset
         // 2147483647.
         ExpectBody(r, 4294967295 % C2GiB, 100);
       },
       CBig},
      {"offsets-wrap-2gib",
       "GET",
       {"Range: bytes=2147483547-2147483646"},
       [](const TRawResponse &r) { ExpectBody(r, 2147483547, 100); },
       CBig},
      // Bad answers to the range forms only the extended checks send; other
      // ranges are served as usual.
      {"garbage-on-suffix-range",
       "GET",
       {"Range: bytes=-1000"},
       [](const TRawResponse &r) {
         // Not an HTTP answer at all. Status is expected to read as 0 when no status line can be
         // parsed.
         EXPECT_TRUE(r.Raw.startsWith("GARBAGE\x01\x02"));
         EXPECT_EQ(r.Status, 0);
       }},
      {"garbage-on-suffix-range", "GET", {CRange}, ExpectRange},
      {"huge-head-on-malformed-range",
       "GET",
       {"Range: bytes=abc"},
       [](const TRawResponse &r) {
         // More than 1 MiB of head, after which the whole 200000-byte body still follows as a
         // normal 200.
         EXPECT_GT(r.Head.size(), 1024 * 1024);
         ExpectWholeBody(r);
       }},
      {"huge-head-on-malformed-range",
       "GET",
       {"Range: bytes=5-3"},
       [](const TRawResponse &r) { EXPECT_GT(r.Head.size(), 1024 * 1024); }},
      {"huge-head-on-malformed-range", "GET", {CRange}, ExpectRange},
      {"stall-on-multi-range",
       "GET",
       {"Range: bytes=0-99,200-299"},
       [](const TRawResponse &r) {
         // Options {1000} go with this case. The server accepts the connection and then sends
         // nothing for a two-part range.
         EXPECT_TRUE(r.Connected);
         EXPECT_TRUE(r.Raw.isEmpty());
       },
       CSmall,
       false,
       TRawOptions{1000}},
      {"stall-on-multi-range", "GET", {CRange}, ExpectRange},
      {"endless-on-clipped-range",
       "GET",
       {"Range: bytes=199900-300000"},
       [](const TRawResponse &r) {
         // The range is clipped to the end of the content, at 199999, but the body has no length
         // and keeps coming. The read limit stops it.
         EXPECT_EQ(r.Status, 206);
         EXPECT_EQ(r.Header("Content-Range"), "bytes 199900-199999/200000");
         EXPECT_FALSE(r.HasHeader("Content-Length"));
         // Still running when the reader's limit of 1 MiB ended the read.
         EXPECT_GE(r.Raw.size(), 1024 * 1024);
         EXPECT_TRUE(MatchesContent(r.Body, 199900));
       },
       CSmall,
       false,
       TRawOptions{5000, 1024 * 1024}},
      {"endless-on-clipped-range",
       "GET",
       {"Range: bytes=199900-199999"},
       [](const TRawResponse &r) {
         EXPECT_EQ(r.Header("Content-Range"), "bytes 199900-199999/200000");
         EXPECT_EQ(r.ContentLength(), 100);
         ExpectBody(r, 199900, 100);
       }},
      {"endless-whole-body",
       "GET",
       {},
       [](const TRawResponse &r) {
         EXPECT_EQ(r.Status, 200);
         EXPECT_FALSE(r.HasHeader("Content-Length"));
         // Past the content's end and still running when the reader stopped.
         EXPECT_GE(r.Raw.size(), 1024 * 1024);
         EXPECT_TRUE(MatchesContent(r.Body, 0));
       },
       CSmall,
       false,
       TRawOptions{5000, 1024 * 1024}},
      {"endless-whole-body",
       "HEAD",
       {},
       [](const TRawResponse &r) {
         EXPECT_EQ(r.Status, 200);
         EXPECT_EQ(r.ContentLength(), CSmall);
       }},
      {"endless-whole-body", "GET", {CRange}, ExpectRange},
      // DLNA promises.
      {"op-hides-byte-seek",
       "GET",
       {CFeatures, CRange},
       [](const TRawResponse &r) {
         // OP=10 advertises no byte seeking, yet Accept-Ranges says bytes and the range is served
         // anyway.
         EXPECT_TRUE(r.Header("contentFeatures.dlna.org").contains(";DLNA.ORG_OP=10;"));
         EXPECT_EQ(r.Header("Accept-Ranges"), "bytes");
         ExpectRange(r);
       }},
      {"ci-0-transcoded",
       "GET",
       {CFeatures, CRange},
       [](const TRawResponse &r) {
         EXPECT_TRUE(
             r.Header("contentFeatures.dlna.org").contains(";DLNA.ORG_OP=11;DLNA.ORG_CI=0;"));
         EXPECT_EQ(r.Header("Accept-Ranges"), "bytes");
         EXPECT_EQ(r.Status, 200);
         EXPECT_FALSE(r.HasHeader("Content-Range"));
         // The body is shorter than the track by shift bytes and matches content from offset
         // shift. Shift must fall between 1 and 97; for example, a length of 199950 means shift 50
         // and body bytes from offset 50.
         const std::int64_t shift = CSmall - r.ContentLength();
         EXPECT_GE(shift, 1);
         EXPECT_LE(shift, 97);
         ExpectBody(r, shift, CSmall - shift);
       }},
      {"ci-0-transcoded",
       "GET",
       {CSeek},
       [](const TRawResponse &r) {
         EXPECT_EQ(r.Status, 200);
         EXPECT_FALSE(r.HasHeader("TimeSeekRange.dlna.org"));
         // The time seek is not honoured and no TimeSeekRange header returns. The length stays
         // above 199902, so it is close to the full size.
         EXPECT_GT(r.ContentLength(), CSmall - 98);
       }},
      {"time-seek-from-start",
       "GET",
       {CSeek},
       [](const TRawResponse &r) {
         EXPECT_EQ(r.Status, 200);
         // The header claims a seek from 30 s, but the body starts at byte 0 and runs the whole
         // track.
         EXPECT_EQ(r.Header("TimeSeekRange.dlna.org"), "npt=30.000-200.000/200.000");
         EXPECT_EQ(r.ContentLength(), CSmall);
         ExpectBody(r, 0, CSmall);
       }},
      {"time-seek-from-start", "GET", {CRange}, ExpectRange},
      {"dlna-only-when-asked",
       "GET",
       {CRange, "transferMode.dlna.org: Streaming"},
       [](const TRawResponse &r) {
         // Without getContentFeatures the DLNA headers stay out, and the range request gets a
         // plain 200 without Accept-Ranges.
         ExpectWholeBody(r);
         EXPECT_FALSE(r.HasHeader("Accept-Ranges"));
         EXPECT_FALSE(r.HasHeader("transferMode.dlna.org"));
       }},
      {"dlna-only-when-asked",
       "GET",
       {CSeek},
       [](const TRawResponse &r) {
         ExpectWholeBody(r);
         EXPECT_FALSE(r.HasHeader("TimeSeekRange.dlna.org"));
       }},
      {"dlna-only-when-asked",
       "GET",
       {CFeatures, CRange, "transferMode.dlna.org: Streaming"},
       [](const TRawResponse &r) {
         // Once contentFeatures is asked for, the same request gets the range, Accept-Ranges and
         // the echoed transfer mode.
         ExpectRange(r);
         EXPECT_EQ(r.Header("Accept-Ranges"), "bytes");
         EXPECT_EQ(r.Header("transferMode.dlna.org"), "Streaming");
         EXPECT_TRUE(r.HasHeader("contentFeatures.dlna.org"));
       }},
      // Captions.
      {"caption-dead-url",
       "HEAD",
       {CCaptions},
       [](const TRawResponse &r) {
         const QByteArray url = r.Header("CaptionInfo.sec");
         EXPECT_TRUE(url.startsWith("http://127.0.5.6:52100/Captions/F"));
         // The announced caption URL answers 404 to both GET and HEAD. It is checked against the
         // same server on Addr(6) that EachSwitchShowsOnTheWire starts.
         EXPECT_EQ(Get(Addr(6), PathOf(url)).Status, 404);
         EXPECT_EQ(Get(Addr(6), PathOf(url), {}, "HEAD").Status, 404);
       }},
  };
}

// The tracks are built from FaultCases in order, and each case's request is sent to its own track.
// Every switch therefore runs in one server process, and no two cases share a track.
TEST(SimFaults, EachSwitchShowsOnTheWire) {
  const auto cases = FaultCases();
  // All tracks on one server: key i+1 has the behaviour of case i.
  QStringList args = {QStringLiteral("--no-ssdp")};
  int key = 0;
  // Spec fields: key, kind, size, 200 (the duration, which the npt answers report as 200.000 s),
  // behaviour, and a last field. Key i+1 belongs to case i.
  for (const auto &c : cases)
    args << QStringLiteral("--track")
         << QStringLiteral("%1|Audio|%2|200|%3|T")
                .arg(++key)
                .arg(c.Size)
                .arg(QLatin1String(c.Behaviour));
  TSimServer server(Addr(6), args);
  ASSERT_TRUE(server.IsRunning()) << server.Error().toStdString();
  // Resets the key so this loop counts in step with the spec loop above, giving case i the path
  // /Music/F(i+1).
  key = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.Behaviour) + " " + c.Method.toStdString() + " " +
                 (c.Extra.isEmpty() ? std::string() : c.Extra.first().toStdString()));
    QByteArray request =
        RequestHead(c.Method, "/Music/F" + QByteArray::number(++key), Addr(6), CMediaPort, c.Extra);
    if (c.Http10)
      request = Http10(request);
    // Each check gets the response of its own exchange, using the case's options for the read.
    c.Check(RawExchange(Addr(6), CMediaPort, request, c.Options));
  }
}

TEST(SimFaults, HelpListsEverySwitch) {
  QProcess process;
  // OVT_SIM_PATH is the simulator binary. --help must exit with code 0 within 10 s.
  process.start(QStringLiteral(OVT_SIM_PATH), {QStringLiteral("--help")});
  ASSERT_TRUE(process.waitForFinished(10000));
  EXPECT_EQ(process.exitCode(), 0);
  const QByteArray help = process.readAllStandardOutput();
  QStringList names;
  for (const auto &c : FaultCases())
    names << QLatin1String(c.Behaviour);
  // Switches that take a value are listed with their placeholder, as in slow-first-byte=MS. The
  // rest are switches not in FaultCases but exercised by the tests below.
  names << QStringLiteral("slow-first-byte=MS") << QStringLiteral("second-connection-resets")
        << QStringLiteral("npt-answer=N") << QStringLiteral("features-value=N")
        << QStringLiteral("hostile-text") << QStringLiteral("caption-url=N")
        << QStringLiteral("dlna-headers-always") << QStringLiteral("busy-on-accept-charset")
        << QStringLiteral("gzip-when-asked") << QStringLiteral("other-body-for-tv")
        << QStringLiteral("refuse-http10-no-host") << QStringLiteral("features-by-user-agent");
  for (const QString &name : names)
    EXPECT_TRUE(help.contains("\n  " + name.toLatin1() + ' ')) << name.toStdString();
}

// The body of a gzip answer, inflated; empty when it is no complete gzip stream.
QByteArray Gunzip(const QByteArray &AData) {
  // windowBits 15 + 16 tells zlib to expect a gzip wrapper, not raw zlib data.
  z_stream stream{};
  if (inflateInit2(&stream, 15 + 16) != Z_OK)
    return {};
  QByteArray out;
  QByteArray block(64 * 1024, '\0');
  stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(AData.constData()));
  stream.avail_in = static_cast<uInt>(AData.size());
  int result = Z_OK;
  // Inflates into 64 KiB blocks and appends each block's filled part. The loop ends on any result
  // other than Z_OK, including Z_BUF_ERROR when the input runs out before the stream is finished.
  while (result == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef *>(block.data());
    stream.avail_out = static_cast<uInt>(block.size());
    result = inflate(&stream, Z_NO_FLUSH);
    out.append(block.constData(), block.size() - stream.avail_out);
  }
  inflateEnd(&stream);
  // Only a stream that reached its gzip trailer counts; a cut-off or corrupt body gives an empty
  // array.
  return result == Z_STREAM_END ? out : QByteArray();
}

// The switches of servers that answer by the shape of the request: each one
// against the request shape that sets it off and against ours.
TEST(SimFaults, ShapeSwitchesAnswerByTheRequest) {
  // Keys 1 to 6 follow this order, so F1 is dlna-headers-always and F6 is features-by-user-agent.
  const char *const behaviours[] = {"dlna-headers-always",   "busy-on-accept-charset",
                                    "gzip-when-asked",       "other-body-for-tv",
                                    "refuse-http10-no-host", "features-by-user-agent"};
  QStringList args = {QStringLiteral("--no-ssdp")};
  int key = 0;
  for (const char *behaviour : behaviours)
    args << QStringLiteral("--track")
         << QStringLiteral("%1|Audio|%2|200|%3|T")
                .arg(++key)
                .arg(CSmall)
                .arg(QLatin1String(behaviour));
  TSimServer server(Addr(49), args);
  ASSERT_TRUE(server.IsRunning()) << server.Error().toStdString();
  // A User-Agent carrying DLNADOC, which the television-specific switches react to; the others get
  // "Player/2.0" or none.
  const QByteArray tv = "User-Agent: Set/1.0 UPnP/1.0 DLNADOC/1.50";

  // dlna-headers-always: the headers without being asked.
  TRawResponse r = Get(Addr(49), "/Music/F1", {CRange});
  ExpectRange(r);
  // Sent without getContentFeatures, yet the features and transfer mode come back all the same.
  EXPECT_EQ(r.Header("contentFeatures.dlna.org"),
            "DLNA.ORG_PN=MP3;DLNA.ORG_OP=11;DLNA.ORG_FLAGS=01700000000000000000000000000000");
  EXPECT_EQ(r.Header("transferMode.dlna.org"), "Streaming");

  // busy-on-accept-charset: 503 with it, the range without it.
  EXPECT_EQ(Get(Addr(49), "/Music/F2", {CRange, "Accept-Charset: utf-8"}).Status, 503);
  ExpectRange(Get(Addr(49), "/Music/F2", {CRange}));

  // gzip-when-asked: the range's bytes compressed, no Content-Length.
  r = Get(Addr(49), "/Music/F3", {CRange, "Accept-Encoding: gzip, deflate"});
  EXPECT_EQ(r.Status, 206);
  EXPECT_EQ(r.Header("Content-Range"), "bytes 1000-1999/200000");
  EXPECT_EQ(r.Header("Content-Encoding"), "gzip");
  EXPECT_FALSE(r.HasHeader("Content-Length"));
  // The body must be one whole gzip stream that inflates to exactly the 1000 range bytes from
  // offset 1000.
  const QByteArray inflated = Gunzip(r.Body);
  EXPECT_EQ(inflated.size(), 1000);
  EXPECT_TRUE(MatchesContent(inflated, 1000));
  r = Get(Addr(49), "/Music/F3", {CRange, "Accept-Encoding: identity"});
  ExpectRange(r);
  EXPECT_FALSE(r.HasHeader("Content-Encoding"));

  // other-body-for-tv: the same head, the bytes from 1000 further on.
  r = Get(Addr(49), "/Music/F4", {CRange, tv});
  EXPECT_EQ(r.Status, 206);
  EXPECT_EQ(r.Header("Content-Range"), "bytes 1000-1999/200000");
  // The head is identical to ExpectRange, but the body holds the bytes at 2000 to 2999.
  ExpectBody(r, 2000, 1000);
  ExpectRange(Get(Addr(49), "/Music/F4", {CRange, "User-Agent: Player/2.0"}));

  // refuse-http10-no-host: 400 to HTTP/1.0 without Host; with Host, or as HTTP/1.1, served.
  const QByteArray withHost =
      Http10(RequestHead("GET", "/Music/F5", Addr(49), CMediaPort, {CRange}));
  QByteArray withoutHost = withHost;
  withoutHost.replace("Host: " + Addr(49).toLatin1() + ":52100\r\n", "");
  ASSERT_FALSE(withoutHost.contains("Host:"));
  EXPECT_EQ(RawExchange(Addr(49), CMediaPort, withoutHost).Status, 400);
  ExpectRange(RawExchange(Addr(49), CMediaPort, withHost));
  ExpectRange(Get(Addr(49), "/Music/F5", {CRange}));

  // features-by-user-agent: OP=01 for a television, the track's own value for others.
  EXPECT_EQ(Get(Addr(49), "/Music/F6", {CFeatures, tv}, "HEAD").Header("contentFeatures.dlna.org"),
            "DLNA.ORG_PN=MP3;DLNA.ORG_OP=01;DLNA.ORG_FLAGS=01700000000000000000000000000000");
  EXPECT_EQ(Get(Addr(49), "/Music/F6", {CFeatures}, "HEAD").Header("contentFeatures.dlna.org"),
            "DLNA.ORG_PN=MP3;DLNA.ORG_OP=11;DLNA.ORG_FLAGS=01700000000000000000000000000000");
}

TEST(SimFaults, TranscodedAnswersDifferFromEachOther) {
  TSimServer server(Addr(7), {QStringLiteral("--no-ssdp"), QStringLiteral("--track"),
                              QStringLiteral("1|Audio|200000|200|ci-0-transcoded|T")});
  ASSERT_TRUE(server.IsRunning()) << server.Error().toStdString();
  // One HEAD and two GETs on the same track must report three different sizes, following the
  // pattern the shift bounds in FaultCases allow.
  const auto head = Get(Addr(7), "/Music/F1", {}, "HEAD");
  const auto first = Get(Addr(7), "/Music/F1");
  const auto second = Get(Addr(7), "/Music/F1");
  EXPECT_NE(head.ContentLength(), first.ContentLength());
  EXPECT_NE(first.ContentLength(), second.ContentLength());
  EXPECT_EQ(first.Body.size(), first.ContentLength());
  EXPECT_EQ(second.Body.size(), second.ContentLength());
  // The two GET bodies differ in their first 100 bytes, so the two answers start at different
  // offsets.
  EXPECT_NE(first.Body.left(100), second.Body.left(100));
}

TEST(SimFaults, SlowFirstByteHoldsEveryAnswerBack) {
  TSimServer server(Addr(7), {QStringLiteral("--no-ssdp"), QStringLiteral("--track"),
                              QStringLiteral("1|Audio|200000|200|slow-first-byte=300|T")});
  ASSERT_TRUE(server.IsRunning()) << server.Error().toStdString();
  EXPECT_TRUE(server.Output().contains("[slow-first-byte=300]"));
  for (const QList<QByteArray> &extra : {QList<QByteArray>{}, QList<QByteArray>{CRange}}) {
    QElapsedTimer timer;
    timer.start();
    // Run once without Range and once with CRange, because the delay must apply to both the whole
    // and the partial answer.
    const auto response = Get(Addr(7), "/Music/F1", extra);
    // Only a lower bound: the server never answers before its delay.
    EXPECT_GE(timer.elapsed(), 300);
    EXPECT_TRUE(extra.isEmpty() ? response.Status == 200 : response.Status == 206);
    // After the delay the answer is normal: 200 from offset 0, or 206 from offset 1000.
    EXPECT_TRUE(MatchesContent(response.Body, extra.isEmpty() ? 0 : 1000));
  }
}

TEST(SimFaults, SwitchValuesAreChecked) {
  // Each spec has one bad switch value. The server must refuse to start and report a non-empty
  // error; the limit for slow-first-byte is 600000 ms.
  const char *const specs[] = {
      "1|Audio|100|200|slow-first-byte|A",        // needs a value
      "1|Audio|100|200|slow-first-byte=|A",       //
      "1|Audio|100|200|slow-first-byte=abc|A",    //
      "1|Audio|100|200|slow-first-byte=-5|A",     //
      "1|Audio|100|200|slow-first-byte=600001|A", // beyond ten minutes
      "1|Audio|100|200|no-byte-seek=5|A",         // takes none
      "1|Audio|100|200|npt-answer=16|A",          // no such shape
      "1|Audio|100|200|features-value=7|A",       //
  };
  for (const char *spec : specs) {
    SCOPED_TRACE(spec);
    TSimServer server(Addr(8), {QStringLiteral("--no-ssdp"), QStringLiteral("--track"),
                                QString::fromLatin1(spec)});
    EXPECT_FALSE(server.IsRunning());
    EXPECT_FALSE(server.Error().isEmpty());
  }
}

// Reads from AFd until the peer ends the connection; returns the byte count
// and sets AError to the errno of a failed read (0 for an orderly end).
std::int64_t Drain(int AFd, int &AError) {
  // Each recv takes up to 1 MiB. Ending on a 10 s poll timeout also returns with AError 0, just
  // like an orderly close.
  AError = 0;
  std::int64_t total = 0;
  QByteArray buffer(1 << 20, '\0');
  for (;;) {
    pollfd p{AFd, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0)
      return total;
    const ssize_t n = ::recv(AFd, buffer.data(), buffer.size(), 0);
    // A failed recv records errno and ends the read; a return of 0 (peer closed) ends it with no
    // error.
    if (n < 0)
      AError = errno;
    if (n <= 0)
      return total;
    total += n;
  }
}

TEST(SimFaults, SecondConnectionResetsTheFirst) {
  // 200000000 bytes cannot fit in the socket buffers, so the first transfer is still running when
  // the second request arrives.
  constexpr std::int64_t CLarge = 200000000; // far more than the socket buffers hold
  TSimServer server(Addr(9), {QStringLiteral("--no-ssdp"), QStringLiteral("--track"),
                              QStringLiteral("1|Audio|200000000|200|second-connection-resets|T"),
                              QStringLiteral("--track"),
                              QStringLiteral("2|Audio|200000|200|well-behaved|U")});
  ASSERT_TRUE(server.IsRunning()) << server.Error().toStdString();
  const int first = ConnectTo(Addr(9), CMediaPort);
  ASSERT_GE(first, 0);
  const QByteArray request = RequestHead("GET", "/Music/F1", Addr(9), CMediaPort);
  // MSG_NOSIGNAL keeps a send on a closed socket from raising SIGPIPE in the test process.
  ASSERT_EQ(::send(first, request.constData(), request.size(), MSG_NOSIGNAL), request.size());
  // Once the head has started to arrive the first connection is being served.
  char peek[16];
  pollfd p{first, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 10000), 1);
  // MSG_PEEK leaves the bytes in the socket so Drain still counts them.
  ASSERT_GT(::recv(first, peek, sizeof peek, MSG_PEEK), 0);

  // Another track's request leaves it alone; a request for the same track ends it.
  EXPECT_EQ(Get(Addr(9), "/Music/F2", {}, "HEAD").Status, 200);
  // A range request on track 1 over a new connection. It is served correctly, but it ends the
  // transfer still running on the first connection.
  const auto second = Get(Addr(9), "/Music/F1", {CRange});
  EXPECT_EQ(second.Status, 206);
  EXPECT_EQ(second.Header("Content-Range"), "bytes 1000-1999/200000000");
  ExpectBody(second, 1000, 1000);

  int error = 0;
  const std::int64_t received = Drain(first, error);
  ::close(first);
  // Fewer than all bytes arrived, and the read ended with ECONNRESET, not an orderly close. The
  // server log names the cause.
  EXPECT_LT(received, CLarge);
  EXPECT_EQ(error, ECONNRESET);
  EXPECT_TRUE(server.Output().contains("reset by a later connection"));
}

TEST(SimFaults, WellBehavedCaptionsAreServedAsText) {
  TSimServer server(Addr(7), {QStringLiteral("--no-ssdp"), QStringLiteral("--track"),
                              QStringLiteral("R&B-01|Audio|200000|200|well-behaved|T")});
  ASSERT_TRUE(server.IsRunning()) << server.Error().toStdString();
  // The key R&B-01 appears in the media path with its & written as %26.
  const auto plain = Get(Addr(7), "/Music/FR%26B-01", {}, "HEAD");
  EXPECT_EQ(plain.Status, 200);
  EXPECT_FALSE(plain.HasHeader("CaptionInfo.sec"));
  // Captions are announced only when getCaptionInfo.sec is sent, and the URL keeps the key
  // percent-encoded with a .srt suffix.
  const auto asked = Get(Addr(7), "/Music/FR%26B-01", {CCaptions}, "HEAD");
  EXPECT_EQ(asked.Header("CaptionInfo.sec"), "http://127.0.5.7:52100/Captions/FR%26B-01.srt");
  const auto captions = Get(Addr(7), PathOf(asked.Header("CaptionInfo.sec")));
  EXPECT_EQ(captions.Status, 200);
  EXPECT_EQ(captions.Header("Content-Type"), "text/srt; charset=utf-8");
  EXPECT_EQ(captions.ContentLength(), captions.Body.size());
  // The body must be SRT text with CRLF line ends whose length agrees with Content-Length; the
  // first cue covers 0 to 5 s.
  EXPECT_TRUE(captions.Body.startsWith("1\r\n00:00:00,000 --> 00:00:05,000\r\n"));
}

TEST(SimFaults, KeyWithAnEntityIsServedUnderItsDecodedForm) {
  TSimServer server(Addr(8), {QStringLiteral("--no-ssdp"), QStringLiteral("--track"),
                              QStringLiteral("R&B-01|Audio|200000|200|well-behaved|T")});
  ASSERT_TRUE(server.IsRunning()) << server.Error().toStdString();
  // Port 52199 carries the /OVWS/v1 calls. Its playlist XML writes the key's & as &amp;.
  const auto playlist = RawExchange(
      Addr(8), 52199, RequestHead("GET", "/OVWS/v1/Playback/Playlist?Zone=-1", Addr(8), 52199));
  EXPECT_TRUE(playlist.Body.contains("<Field Name=\"Key\">R&amp;B-01</Field>"));
  // GetInfo takes the decoded key, percent-encoded as R%26B-01, and reports the full 200000-byte
  // size.
  const auto info = RawExchange(
      Addr(8), 52199, RequestHead("GET", "/OVWS/v1/File/GetInfo?File=R%26B-01", Addr(8), 52199));
  EXPECT_EQ(info.Status, 200);
  EXPECT_TRUE(info.Body.contains("<Field Name=\"File Size\">200000</Field>"));
  EXPECT_EQ(Get(Addr(8), "/Music/FR%26B-01", {}, "HEAD").ContentLength(), CSmall);
  // The key as written in the XML, undecoded, names no track.
  EXPECT_EQ(Get(Addr(8), "/Music/FR%26amp%3BB-01", {}, "HEAD").Status, 404);
  EXPECT_EQ(Get(Addr(8), "/Music/FR&amp;B-01", {}, "HEAD").Status, 404);
}

// What the extended checks hold the faults against: the well-behaved answers.
TEST(SimFaults, WellBehavedAnswersTheRangeMatrixAndAgreesWithItself) {
  TSimServer server(Addr(9),
                    {QStringLiteral("--no-ssdp"), QStringLiteral("--track"),
                     QStringLiteral("1|Audio|200000|200|well-behaved|T"), QStringLiteral("--track"),
                     QStringLiteral("2|Video|5368709120|3600|well-behaved|Big")});
  ASSERT_TRUE(server.IsRunning()) << server.Error().toStdString();
  struct TCase {
    QByteArray Path;
    QByteArray Range;
    int Status;
    QByteArray ContentRange;
    std::int64_t First;
    std::int64_t Length;
  };
  // Offsets past the content's end are clipped to 199999. Starts at or past 200000 get 416, and
  // multi-part or malformed ranges fall back to the whole body as a 200. A Length of -1 marks
  // answers whose body is not checked.
  const TCase cases[] = {
      {"/Music/F1", "bytes=0-", 206, "bytes 0-199999/200000", 0, CSmall},
      {"/Music/F1", "bytes=100000-", 206, "bytes 100000-199999/200000", 100000, 100000},
      {"/Music/F1", "bytes=-100", 206, "bytes 199900-199999/200000", 199900, 100},
      {"/Music/F1", "bytes=-300000", 206, "bytes 0-199999/200000", 0, CSmall},
      {"/Music/F1", "bytes=199990-300000", 206, "bytes 199990-199999/200000", 199990, 10},
      {"/Music/F1", "bytes=200000-", 416, "bytes */200000", 0, -1},
      {"/Music/F1", "bytes=300000-300010", 416, "bytes */200000", 0, -1},
      {"/Music/F1", "bytes=0-99,1000-1099", 200, "", 0, CSmall},
      {"/Music/F1", "bytes=abc", 200, "", 0, CSmall},
      {"/Music/F1", "bytes=5-3", 200, "", 0, CSmall},
      {"/Video/F2", "bytes=2147483647-2147483746", 206, "bytes 2147483647-2147483746/5368709120",
       2147483647, 100},
      {"/Video/F2", "bytes=2147483648-2147483747", 206, "bytes 2147483648-2147483747/5368709120",
       2147483648, 100},
      {"/Video/F2", "bytes=4294967295-4294967394", 206, "bytes 4294967295-4294967394/5368709120",
       4294967295, 100},
      {"/Video/F2", "bytes=-100", 206, "bytes 5368709020-5368709119/5368709120", 5368709020, 100},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Range.toStdString());
    // An empty ContentRange expects no header at all, because Header returns empty for a missing
    // name.
    const auto response = Get(Addr(9), c.Path, {"Range: " + c.Range});
    EXPECT_EQ(response.Status, c.Status);
    EXPECT_EQ(response.Header("Content-Range"), c.ContentRange);
    if (c.Length < 0)
      continue;
    EXPECT_EQ(response.ContentLength(), c.Length);
    ExpectBody(response, c.First, c.Length);
  }

  // HEAD and GET agree; HTTP/1.0 gets the same bytes with nothing in front.
  const auto head = Get(Addr(9), "/Music/F1", {CFeatures}, "HEAD");
  const auto get = Get(Addr(9), "/Music/F1", {CFeatures});
  EXPECT_EQ(head.Status, 200);
  EXPECT_EQ(get.Status, 200);
  // Each of these headers must be present in HEAD and equal to the GET's value, because the checks
  // hold a server's HEAD answer to its GET.
  for (const QByteArray name :
       {"Content-Length", "Accept-Ranges", "Content-Type", "contentFeatures.dlna.org"}) {
    SCOPED_TRACE(name.toStdString());
    EXPECT_FALSE(head.Header(name).isEmpty());
    EXPECT_EQ(head.Header(name), get.Header(name));
  }
  EXPECT_FALSE(get.HasHeader("Content-Encoding"));
  const auto old = RawExchange(Addr(9), CMediaPort,
                               Http10(RequestHead("GET", "/Music/F1", Addr(9), CMediaPort)));
  // An HTTP/1.0 request still gets an HTTP/1.1 status line, and the body starts right at offset 0
  // with no extra CRLF, unlike http10-extra-crlf.
  EXPECT_TRUE(old.Raw.startsWith("HTTP/1.1 200 OK\r\n"));
  EXPECT_EQ(old.ContentLength(), CSmall);
  ExpectBody(old, 0, CSmall);

  // Time seeks start at T times the byte rate (1000 bytes per second here).
  for (const int seconds : {0, 30, 90}) {
    SCOPED_TRACE(seconds);
    const auto seek = Get(Addr(9), "/Music/F1",
                          {"TimeSeekRange.dlna.org: npt=" + QByteArray::number(seconds) + "-"});
    EXPECT_EQ(seek.Header("TimeSeekRange.dlna.org"),
              "npt=" + QByteArray::number(seconds) + ".000-200.000/200.000");
    // For example, 30 s starts at byte 30000 and runs 170000 bytes to the end, and 90 s starts at
    // 90000 with 110000 bytes.
    ExpectBody(seek, seconds * 1000, CSmall - seconds * 1000);
  }
}

} // namespace
