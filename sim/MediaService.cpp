// The media port: GET and HEAD of /<MediaType>/F<KEY> with byte ranges and
// DLNA time seek, and every misbehaviour of the track table.

#include "SimHttp.h"
#include "SimResponse.h"
#include "SimServices.h"
#include "SimSocket.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <limits>
#include <list>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <utility>
#include <vector>
#include <zlib.h>

namespace ovsim {

namespace {

// hostile-text: what ends every header value but the framing ones, and the
// reason phrase: a bare CR and a forged verdict line, an OSC window title
// ended by BEL, a CSI that clears the line, a right-to-left override.
void AddHostileText(TResponseHead &AHead) {
  static const std::string suffix =
      "\rTest result: FAIL ( \"forged\" )\x1b]0;owned\x07\x1b[2K\xe2\x80\xae";
  for (auto &[name, value] : AHead.Headers)
    if (name != "Content-Length" && name != "Transfer-Encoding")
      value += suffix;
  if (AHead.StatusLine.empty())
    AHead.StatusLine =
        "HTTP/1.1 " + std::to_string(AHead.Status) + " " + ReasonPhrase(AHead.Status);
  AHead.StatusLine += suffix;
}

using enum TBehaviour;

constexpr int CStallMs = 60000;
constexpr std::int64_t CStallBodyBytes = 64 * 1024;
constexpr size_t CHugeHeadBytes = 1024 * 1024;
constexpr std::int64_t CEndlessBodyBytes = std::int64_t{1} << 30;

// The connections serving tracks with second-connection-resets: a new request
// for the same track marks every earlier one, whose sending loop then resets it.
struct TWatchedConnection {
  std::string Key;
  std::atomic<bool> Killed{false};
};

std::mutex GWatchedMutex;
std::list<TWatchedConnection *> GWatched;

class TWatchGuard {
public:
  explicit TWatchGuard(const std::string &AKey) {
    FConnection.Key = AKey;
    std::lock_guard lock(GWatchedMutex);
    for (TWatchedConnection *other : GWatched)
      if (other->Key == AKey)
        other->Killed = true;
    GWatched.push_back(&FConnection);
  }
  ~TWatchGuard() {
    std::lock_guard lock(GWatchedMutex);
    GWatched.remove(&FConnection);
  }
  TWatchGuard(const TWatchGuard &) = delete;
  TWatchGuard &operator=(const TWatchGuard &) = delete;
  bool Killed() const { return FConnection.Killed; }

private:
  TWatchedConnection FConnection;
};

// Sends content like SendContent (no chunking) in small pieces, giving up as
// soon as AGuard is marked. False when the peer is gone, a write stalls for
// 30 s, a stop is requested or the connection was marked.
bool SendWatchedContent(int AFd, std::int64_t AOffset, std::int64_t ALength,
                        const TWatchGuard &AGuard) {
  constexpr std::int64_t CPiece = 16 * 1024;
  constexpr int CStepMs = 50;
  int idleMs = 0;
  while (ALength > 0) {
    if (AGuard.Killed())
      return false;
    const TWaitResult wait = WaitFor(AFd, POLLOUT, CStepMs);
    if (wait == TWaitResult::wrTimeout) {
      idleMs += CStepMs;
      if (idleMs >= 30000)
        return false;
      continue;
    }
    if (wait != TWaitResult::wrReady)
      return false;
    idleMs = 0;
    const std::string_view piece = ContentSlice(AOffset, std::min(ALength, CPiece));
    const ssize_t n = ::send(AFd, piece.data(), piece.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        continue;
      return false;
    }
    AOffset += n;
    ALength -= n;
  }
  return true;
}

// Counts the answers of ci-0-transcoded tracks: each "encoding" differs.
std::atomic<std::int64_t> GTranscodeCount{0};

std::string CaptionText(const TSimTrack &ATrack) {
  return "1\r\n00:00:00,000 --> 00:00:05,000\r\nCaption of track " + ATrack.Key +
         "\r\n\r\n2\r\n00:00:05,000 --> 00:00:10,000\r\nSecond caption\r\n\r\n";
}

std::string HugePadding() {
  std::string padding;
  padding.reserve(CHugeHeadBytes + 128);
  const std::string filler(80, 'x');
  for (int i = 0; padding.size() < CHugeHeadBytes; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "X-Padding-%06d: ", i);
    padding += name + filler + "\r\n";
  }
  return padding;
}

// Many short header lines, the head still under the client's cap.
std::string ManyHeaderLines() {
  std::string lines;
  for (int i = 0; i < 12000; ++i)
    lines += "X-L" + std::to_string(i) + ": v\r\n";
  return lines;
}

// Writes the head in about five pieces with pauses, as a slow or oddly
// buffered server would.
bool SendSplit(int AFd, const std::string &AHead) {
  const size_t piece = std::max<size_t>(1, (AHead.size() + 4) / 5);
  for (size_t at = 0; at < AHead.size(); at += piece) {
    if (at > 0 && !Pause(100))
      return false;
    if (!SendAll(AFd, std::string_view(AHead).substr(at, piece)))
      return false;
  }
  return true;
}

using THeaderList = std::vector<std::pair<std::string, std::string>>;

// One media request being answered: the connection, the request and the
// console line's start, which every step of the answer needs.
struct TMediaExchange {
  TSimContext &Context;
  TFd &Connection;
  const TRequest &Request;
  std::uint16_t Port;
  std::string What; // "media PEER METHOD TARGET"
  bool IsHead;

  int Fd() const { return Connection.Get(); }
  // A status with a short body, logged, then a lingering close.
  void Answer(int AStatus, const THeaderList &AExtra = {}, const std::string &ANote = {}) {
    Context.Log.Line(What + " -> " + std::to_string(AStatus) + ANote);
    SendStatus(Fd(), AStatus, IsHead, AExtra);
    LingeringClose(Connection);
  }
};

// The part of the track an answer carries.
struct TServedPart {
  int Status = 200;
  std::int64_t First = 0;
  std::int64_t Last = -1;
  bool Whole = true; // the whole track, no range or time seek served
  bool Multipart = false;
  std::string TimeSeek;  // the TimeSeekRange.dlna.org answer, empty when none
  bool HugeHead = false; // a 1 MiB head (huge-head-on-malformed-range)
  bool Endless = false;  // no Content-Length, a body that runs on (endless-...)
};

// The body as sent and as announced.
struct TBodyPlan {
  std::int64_t Offset = 0;
  std::int64_t Length = 0;    // bytes sent (before body-beyond-length)
  std::int64_t Announced = 0; // Content-Length
  bool Chunked = false;
  bool Gzip = false; // gzip-when-asked: compressed, no Content-Length, closed at its end
};

// The request names gzip in its Accept-Encoding.
bool AcceptsGzip(const TRequest &ARequest) {
  const std::string *accepted = ARequest.Header("Accept-Encoding");
  if (!accepted)
    return false;
  std::string lower = *accepted;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower.find("gzip") != std::string::npos;
}

// The request comes from a television: its User-Agent names a DLNA version.
bool FromTelevision(const TRequest &ARequest) {
  const std::string *agent = ARequest.Header("User-Agent");
  return agent && agent->find("DLNADOC/") != std::string::npos;
}

// Sends ALength content bytes from AOffset gzip-compressed, a block at a time
// (the memory of one block, whatever the length). False when the peer is gone.
bool SendGzipContent(int AFd, std::int64_t AOffset, std::int64_t ALength) {
  z_stream stream{};
  // 15 window bits, +16: the gzip wrapper.
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK)
    return false;
  struct TEnd {
    z_stream &Stream;
    ~TEnd() { deflateEnd(&Stream); }
  } end{stream};
  std::string out(64 * 1024, '\0');
  bool last = false;
  while (!last) {
    const std::int64_t n = std::min<std::int64_t>(ALength, 64 * 1024);
    const std::string_view piece = ContentSlice(AOffset, n);
    AOffset += n;
    ALength -= n;
    last = ALength <= 0;
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(piece.data()));
    stream.avail_in = static_cast<uInt>(piece.size());
    do {
      stream.next_out = reinterpret_cast<Bytef *>(out.data());
      stream.avail_out = static_cast<uInt>(out.size());
      if (deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH) == Z_STREAM_ERROR)
        return false;
      if (!SendAll(AFd, std::string_view(out.data(), out.size() - stream.avail_out)))
        return false;
    } while (stream.avail_out == 0);
  }
  return true;
}

// Answers APath when it names a track's captions (/Captions/F<KEY>.srt); false
// when it names none.
bool ServeCaptions(TMediaExchange &AExchange, const std::string &APath) {
  for (const auto &candidate : AExchange.Context.Options.Tracks) {
    if (candidate.CaptionPath() != APath)
      continue;
    if (candidate.Has(bhCaptionDeadUrl)) {
      AExchange.Answer(404, {}, " [caption-dead-url]");
      return true;
    }
    const std::string text = CaptionText(candidate);
    TResponseHead head;
    head.Add("Content-Type", "text/srt; charset=utf-8");
    head.Add("Content-Length", std::to_string(text.size()));
    if (candidate.Has(bhHostileText))
      AddHostileText(head);
    AExchange.Context.Log.Line(AExchange.What + " -> 200 (captions)");
    if (SendAll(AExchange.Fd(), head.Text()) && !AExchange.IsHead)
      SendAll(AExchange.Fd(), text);
    LingeringClose(AExchange.Connection);
    return true;
  }
  return false;
}

// Answers APath when it names a track's transcode resource
// (/Transcode/F<KEY>.lpcm, listed by the directory): 64 KiB of the content
// as a transcode without a known length would send them, or the switch's
// failure; false when it names none.
bool ServeTranscode(TMediaExchange &AExchange, const std::string &APath) {
  for (const auto &candidate : AExchange.Context.Options.Tracks) {
    if (!candidate.OffersTranscode() || candidate.TranscodePath() != APath)
      continue;
    if (candidate.Has(bhTranscode404)) {
      AExchange.Answer(404, {}, " [transcode-404]");
      return true;
    }
    const bool empty = candidate.Has(bhTranscodeEmpty);
    const std::int64_t length = empty ? 0 : std::min<std::int64_t>(candidate.Size, 64 * 1024);
    TResponseHead head;
    head.Add("Content-Type", TSimTrack::TranscodeMime);
    head.Add("Content-Length", std::to_string(length));
    const std::string *wantsFeatures = AExchange.Request.Header("getContentFeatures.dlna.org");
    if (wantsFeatures && *wantsFeatures == "1")
      head.Add("contentFeatures.dlna.org", TSimTrack::TranscodeFeatures);
    AExchange.Context.Log.Line(AExchange.What + " -> 200 (transcode)" +
                               (empty ? " [transcode-empty]" : ""));
    if (SendAll(AExchange.Fd(), head.Text()) && !AExchange.IsHead)
      SendContent(AExchange.Fd(), 0, length, false);
    LingeringClose(AExchange.Connection);
    return true;
  }
  return false;
}

// The extra header of a 416 answer: Content-Range "bytes */SIZE", or none.
THeaderList Unsatisfied(const TSimTrack &ATrack) {
  if (ATrack.Has(bhUnsatisfiableBare))
    return {};
  return {{"Content-Range",
           "bytes */" + std::to_string(ATrack.Has(bhReportsZeroSize) ? 0 : ATrack.Size)}};
}

// A non-HTTP answer, then a lingering close.
void SendGarbage(TMediaExchange &AExchange, const std::string &ANote) {
  AExchange.Context.Log.Line(AExchange.What + " -> (garbage)" + ANote);
  SendAll(AExchange.Fd(),
          std::string_view("GARBAGE\x01\x02\xfe\xff not an HTTP answer\r\n\r\n", 33));
  LingeringClose(AExchange.Connection);
}

// The last byte position asked for by a single "bytes=A-B" range; -1 for
// any other form.
std::int64_t AskedLast(std::string_view ASpec) {
  const auto dash = ASpec.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash + 1 >= ASpec.size())
    return -1;
  std::int64_t last = -1;
  const std::string_view text = ASpec.substr(dash + 1);
  const auto parsed = std::from_chars(text.data(), text.data() + text.size(), last);
  return parsed.ec == std::errc() && parsed.ptr == text.data() + text.size() ? last : -1;
}

// The switches that answer before any range is looked at: a stall, garbage,
// a fixed status, a redirect. True when one of them answered.
bool AnswerFixedFault(TMediaExchange &AExchange, const TSimTrack &ATrack) {
  const TSimTrack &t = ATrack;
  if (t.Has(bhStallHead)) {
    AExchange.Context.Log.Line(AExchange.What + " -> (stalls before the head)");
    Pause(CStallMs);
    return true;
  }
  if (t.Has(bhGarbage)) {
    SendGarbage(AExchange, {});
    return true;
  }
  if (t.Has(bhStatus404))
    AExchange.Answer(404);
  else if (t.Has(bhStatus500))
    AExchange.Answer(500);
  else if (t.Has(bhStatus416))
    AExchange.Answer(416, Unsatisfied(t));
  else if (t.Has(bhRedirect))
    AExchange.Answer(302, {{"Location", AExchange.Context.BaseUrl(AExchange.Port) + t.MediaPath() +
                                            "?moved=1"}});
  else if (AExchange.IsHead && t.Has(bhHead405))
    AExchange.Answer(405, {{"Allow", "GET"}});
  else
    return false;
  return true;
}

// The part of a DLNA time seek ANptValue; nullopt when it was answered (400, 416).
std::optional<TServedPart> TimeSeekPart(TMediaExchange &AExchange, const TSimTrack &ATrack,
                                        const std::string &ANptValue) {
  const TSimTrack &t = ATrack;
  const auto npt = ParseNptRange(ANptValue);
  if (!npt) {
    AExchange.Answer(400, {}, " (bad TimeSeekRange)");
    return std::nullopt;
  }
  if (t.Duration <= 0 || npt->Start >= t.Duration) {
    AExchange.Answer(416, {}, " (time out of range)");
    return std::nullopt;
  }
  TServedPart part;
  const double end = npt->End < 0 ? t.Duration : std::min(npt->End, t.Duration);
  const auto offsetOf = [&t](double ASeconds) {
    const long double bytes =
        static_cast<long double>(ASeconds) * t.Size / static_cast<long double>(t.Duration);
    return std::clamp<std::int64_t>(std::llround(bytes), 0, t.Size);
  };
  part.First = offsetOf(npt->Start);
  part.Last = (npt->End < 0 ? t.Size : std::max(part.First, offsetOf(end))) - 1;
  part.TimeSeek = "npt=" + FormatSeconds(npt->Start) + "-" + FormatSeconds(end) + "/" +
                  FormatSeconds(t.Has(bhTimeSeekTotalZero) ? 0.0 : t.Duration);
  if (t.Has(bhTimeSeekBytesSuffix))
    part.TimeSeek += " bytes=" + std::to_string(part.First) + "-" + std::to_string(part.Last) +
                     "/" + std::to_string(t.Size);
  if (t.Has(bhNptAnswer))
    part.TimeSeek = MalformedNptAnswer(t.NptAnswerShape);
  if (t.Has(bhTimeSeekFromStart)) {
    part.First = 0;
    part.Last = t.Size - 1;
  }
  part.Whole = false;
  return part;
}

// The part of a Range request ARangeValue; nullopt when it was answered (416,
// 500, a reset).
std::optional<TServedPart> RangePart(TMediaExchange &AExchange, const TSimTrack &ATrack,
                                     const std::string &ARangeValue) {
  const TSimTrack &t = ATrack;
  TServedPart part;
  part.Last = t.Size - 1;
  const auto set = ParseRangeSet(ARangeValue, t.Size);
  if (!set && IsBytesUnit(ARangeValue)) {
    if (t.Has(bhMalformedRange500)) {
      AExchange.Answer(500, {}, " (malformed Range) [malformed-range-500]");
      return std::nullopt;
    }
    if (t.Has(bhMalformedRangeReset)) {
      AExchange.Context.Log.Line(AExchange.What + " -> (reset) [malformed-range-reset]");
      ResetConnection(AExchange.Connection);
      return std::nullopt;
    }
    part.HugeHead = t.Has(bhHugeHeadOnMalformedRange);
  }
  const std::string_view spec = set ? std::string_view(ARangeValue).substr(6) : std::string_view();
  const bool suffix = set && set->size() == 1 && spec.starts_with('-');
  const bool open = set && set->size() == 1 && spec.ends_with('-');
  if (suffix && t.Has(bhGarbageOnSuffixRange)) {
    SendGarbage(AExchange, " [garbage-on-suffix-range]");
    return std::nullopt;
  }
  if (set && set->size() > 1 && t.Has(bhStallOnMultiRange)) {
    AExchange.Context.Log.Line(AExchange.What +
                               " -> (stalls before the head) [stall-on-multi-range]");
    Pause(CStallMs);
    return std::nullopt;
  }
  if (suffix && t.Has(bhSuffixRange500)) {
    AExchange.Answer(500, {}, " (suffix range) [suffix-range-500]");
    return std::nullopt;
  }
  if (open && t.Has(bhOpenRange416)) {
    AExchange.Answer(416, Unsatisfied(t), " (open range) [open-range-416]");
    return std::nullopt;
  }
  if (set && set->size() > 1 && t.Has(bhMultiRangeFirstPart) &&
      set->front().Kind == TByteRange::TKind::Satisfiable) {
    part.Status = 206;
    part.First = set->front().First;
    part.Last = set->front().Last;
    part.Whole = false;
    return part;
  }
  if (set && set->size() > 1 && t.Has(bhMultipartRawBody)) {
    std::int64_t low = t.Size;
    std::int64_t high = -1;
    for (const TByteRange &range : *set)
      if (range.Kind == TByteRange::TKind::Satisfiable) {
        low = std::min(low, range.First);
        high = std::max(high, range.Last);
      }
    if (high >= low) {
      part.Status = 206;
      part.First = low;
      part.Last = high;
      part.Whole = false;
      part.Multipart = true;
    }
    return part;
  }
  const TByteRange range = ResolveRange(ARangeValue, t.Size);
  if (range.Kind == TByteRange::TKind::Unsatisfiable) {
    AExchange.Answer(416, Unsatisfied(t));
    return std::nullopt;
  }
  if (range.Kind == TByteRange::TKind::Satisfiable) {
    part.Status = 206;
    part.First = range.First;
    part.Last = range.Last;
    if (suffix && t.Has(bhSuffixRangeFromStart)) {
      part.Last = range.Last - range.First;
      part.First = 0;
    }
    part.Endless =
        set && set->size() == 1 && AskedLast(spec) >= t.Size && t.Has(bhEndlessOnClippedRange);
    part.Whole = false;
  }
  return part;
}

// What the answer carries: a time seek, a range, or the whole track (APlain:
// no seeking of any kind), with the status switches applied; nullopt when the
// request was answered already.
std::optional<TServedPart> ServedPart(TMediaExchange &AExchange, const TSimTrack &ATrack,
                                      bool APlain) {
  const TSimTrack &t = ATrack;
  const std::string *timeSeekRequest = AExchange.Request.Header("TimeSeekRange.dlna.org");
  const std::string *rangeRequest = AExchange.Request.Header("Range");
  std::optional<TServedPart> part;
  if ((timeSeekRequest && (t.Has(bhTimeSeek406) || t.Has(bhResPromisesTimeSeek))) ||
      (rangeRequest && t.Has(bhRange406))) {
    AExchange.Answer(406, {}, " (seek not offered)");
    return part;
  }
  if (timeSeekRequest && !t.Has(bhNoTimeSeek) && !APlain) {
    part = TimeSeekPart(AExchange, t, *timeSeekRequest);
  } else if (rangeRequest && !t.Has(bhNoByteSeek) && !t.Has(bhRangeIgnored) && !APlain) {
    part = RangePart(AExchange, t, *rangeRequest);
  } else {
    part.emplace();
    part->Last = t.Size - 1;
  }
  if (!part)
    return part;
  const bool noRequestedRange = !rangeRequest && !timeSeekRequest;
  if (noRequestedRange && (AExchange.IsHead ? t.Has(bhHead206) : t.Has(bhGet206)))
    part->Status = 206;
  if (AExchange.IsHead && t.Has(bhHead204))
    part->Status = 204;
  if (noRequestedRange && !AExchange.IsHead && t.Has(bhEndlessWholeBody))
    part->Endless = true;
  return part;
}

// Where the body starts and how long it is, as sent and as announced.
TBodyPlan PlanBody(const TSimTrack &ATrack, const TServedPart &APart, bool AIsHead) {
  const TSimTrack &t = ATrack;
  TBodyPlan body;
  std::int64_t length = std::max<std::int64_t>(0, APart.Last - APart.First + 1);
  body.Offset = APart.First;
  if (t.Has(bhCiZeroTranscoded)) {
    const std::int64_t shift = std::min<std::int64_t>(1 + GTranscodeCount++ % 97, t.Size);
    body.Offset += shift;
    length -= shift;
  }
  body.Announced = length;
  if (t.Has(bhWrongContentLength))
    body.Announced = length > 0 ? length - 1 : 1;
  if (t.Has(bhReportsZeroSize) && APart.Whole)
    body.Announced = length = 0;
  body.Length = std::min(body.Announced, length);
  if (AIsHead && t.Has(bhHeadLengthDiffers))
    ++body.Announced;
  body.Chunked = t.Has(bhChunked) || t.Has(bhLengthAndChunked);
  if (APart.Status == 206 && !APart.Multipart) {
    if (t.Has(bhRangeBytesOffByOne))
      ++body.Offset;
    constexpr std::int64_t C2GiB = std::int64_t{1} << 31;
    if (t.Has(bhOffsetsWrap2GiB) && APart.First >= C2GiB)
      body.Offset -= APart.First - APart.First % C2GiB;
  }
  return body;
}

// The response head of a media answer, with every header switch applied.
TResponseHead MediaHead(const TMediaExchange &AExchange, const TSimTrack &ATrack,
                        const TServedPart &APart, const TBodyPlan &ABody, bool AFeaturesAsked,
                        bool ADlnaHeaders) {
  const TSimTrack &t = ATrack;
  const bool isHead = AExchange.IsHead;
  TResponseHead head;
  head.Status = APart.Status;
  if (APart.Multipart)
    head.Add("Content-Type", "multipart/byteranges; boundary=OVSIM_BOUNDARY");
  else if (t.Has(bhContentTypeNotMedia))
    head.Add("Content-Type", t.MediaType == "Audio" ? "mp3" : "mp4");
  else
    head.Add("Content-Type", t.MimeType());
  if (ABody.Chunked)
    head.Add("Transfer-Encoding", "chunked");
  if ((!ABody.Chunked || t.Has(bhLengthAndChunked)) && !(isHead && t.Has(bhNoContentLengthHead)) &&
      !APart.Endless && !ABody.Gzip) {
    head.Add("Content-Length", std::to_string(ABody.Announced));
    if (t.Has(bhTwoContentLengths))
      head.Add("Content-Length", std::to_string(ABody.Announced + 100));
  }
  if (t.Has(bhGzipLabel) || ABody.Gzip)
    head.Add("Content-Encoding", "gzip");
  if (!t.Has(bhNoByteSeek) && !t.Has(bhNoAcceptRanges) && !t.Has(bhRange406) && ADlnaHeaders)
    head.Add("Accept-Ranges", t.Has(bhAcceptRangesCapital) ? "Bytes" : "bytes");
  if (head.Status == 206 && !APart.Multipart) {
    const std::int64_t shownFirst = APart.First + (t.Has(bhWrongRangeStart) ? 1 : 0);
    const std::int64_t shownLast = APart.Last - (t.Has(bhWrongRangeEnd) ? 1 : 0);
    std::int64_t shownSize = t.Size + (t.Has(bhWrongRangeLength) ? 1 : 0);
    if (t.Has(bhRangeTotalMax))
      shownSize = std::numeric_limits<std::int64_t>::max();
    if (t.Has(bhReportsZeroSize))
      shownSize = 0;
    head.Add("Content-Range", "bytes " + std::to_string(shownFirst) + "-" +
                                  std::to_string(shownLast) + "/" + std::to_string(shownSize));
  }
  if (!APart.TimeSeek.empty())
    head.Add("TimeSeekRange.dlna.org", APart.TimeSeek);
  const TRequest &request = AExchange.Request;
  const bool always = t.Has(bhDlnaHeadersAlways);
  if ((AFeaturesAsked || always) && !t.Has(bhNoContentFeatures))
    head.Add("contentFeatures.dlna.org", t.Has(bhFeaturesValue)
                                             ? OddContentFeatures(t.FeaturesShape)
                                             : t.DlnaFeaturesFor(request.Header("User-Agent")));
  if ((request.Header("transferMode.dlna.org") || always) && ADlnaHeaders)
    head.Add("transferMode.dlna.org", "Streaming");
  const std::string *wantsCaptions = request.Header("getCaptionInfo.sec");
  if (wantsCaptions && *wantsCaptions == "1" && ADlnaHeaders && !t.Has(bhCaptionPromiseUnserved))
    head.Add("CaptionInfo.sec", AExchange.Context.CaptionUrl(t));
  if (t.Has(bhHeaderBareCr))
    head.Add("X-Server-Note", "ready\rTest result: FAIL ( \"forged\" )");
  if (t.Has(bhHeaderEscapes))
    head.Add("X-Server-Note", "\x1b[31mred\x1b[0m \x1b]0;ovsim\x07 \x1b[2K");
  if (t.Has(bhHeaderMarkup))
    head.Add("X-Server-Note", "<script>document.title='owned'</script>"
                              "\"><img src=x onerror=\"document.title='owned'\">");
  const std::string code = std::to_string(head.Status);
  const std::string reason = ReasonPhrase(head.Status);
  if (t.Has(bhStatusLineLowercase))
    head.StatusLine = "http/1.1 " + code + " " + reason;
  else if (t.Has(bhStatusLineTwoBlanks))
    head.StatusLine = "HTTP/1.1  " + code + " " + reason;
  else if (t.Has(bhStatusLineBareCr))
    head.StatusLine = "HTTP/1.1 " + code + " " + reason + "\rTest result: FAIL ( \"forged\" )";
  if (t.Has(bhHostileText))
    AddHostileText(head);
  return head;
}

// The console line's end: status, the part served, the time seek, the switches.
std::string AnswerNote(const TSimTrack &ATrack, const TServedPart &APart) {
  std::string note(1, ' ');
  note += std::to_string(APart.Status);
  if (APart.Status == 206 || !APart.TimeSeek.empty())
    note += " bytes " + std::to_string(APart.First) + "-" + std::to_string(APart.Last) + "/" +
            std::to_string(ATrack.Size);
  if (!APart.TimeSeek.empty() && !ATrack.Has(bhNptAnswer)) // its shape is in the switch's name
    note += " " + APart.TimeSeek;
  if (ATrack.Behaviours.any())
    note += " [" + ATrack.BehaviourNames() + "]";
  return note;
}

// Sends the head AText and, unless the request was HEAD, the body, with every
// sending switch (cut, stall, split, reset) applied.
void SendMediaAnswer(TMediaExchange &AExchange, const TSimTrack &ATrack, const TServedPart &APart,
                     const std::string &AText, const TBodyPlan &ABody,
                     std::optional<TWatchGuard> &AWatch) {
  const TSimTrack &t = ATrack;
  const int fd = AExchange.Fd();
  if (t.Has(bhCloseMidHead)) {
    SendAll(fd, std::string_view(AText).substr(0, AText.size() / 2));
    AExchange.Connection.Reset();
    return;
  }
  const bool headSent = t.Has(bhSplitHead) ? SendSplit(fd, AText) : SendAll(fd, AText);
  if (!headSent || AExchange.IsHead) {
    LingeringClose(AExchange.Connection);
    return;
  }
  if (t.Has(bhHttp10ExtraCrlf) && AExchange.Request.Version == "HTTP/1.0" && !SendAll(fd, "\r\n"))
    return;
  if (ABody.Gzip) {
    SendGzipContent(fd, ABody.Offset, ABody.Length);
    LingeringClose(AExchange.Connection);
    return;
  }
  if (APart.Endless) {
    SendContent(fd, ABody.Offset, CEndlessBodyBytes, false);
    LingeringClose(AExchange.Connection);
    return;
  }
  if (t.Has(bhTrickleBody)) {
    // Ends with the body, when the client closes, or when the simulator stops.
    for (std::int64_t i = 0; i < ABody.Length; ++i) {
      if (!SendContent(fd, ABody.Offset + i, 1, false) || !Pause(3))
        break;
    }
    LingeringClose(AExchange.Connection);
    return;
  }
  if (t.Has(bhStallBody)) {
    SendContent(fd, ABody.Offset, std::min(ABody.Length, CStallBodyBytes), false);
    Pause(CStallMs);
    return;
  }
  if (t.Has(bhStallMidDownload) && APart.Whole) {
    SendContent(fd, ABody.Offset, ABody.Length / 2, false);
    Pause(CStallMs);
    return;
  }
  if (t.Has(bhCloseMidBody) && APart.Whole) {
    SendContent(fd, ABody.Offset, ABody.Length / 2, false);
    AExchange.Connection.Reset();
    return;
  }
  if (t.Has(bhShortSeekBody) && !APart.Whole) {
    SendContent(fd, ABody.Offset, std::min<std::int64_t>(ABody.Length, 100), false);
    AExchange.Connection.Reset();
    return;
  }
  const std::int64_t sent = ABody.Length + (t.Has(bhBodyBeyondLength) ? 100 : 0);
  if (AWatch) {
    if (!SendWatchedContent(fd, ABody.Offset, sent, *AWatch)) {
      if (AWatch->Killed())
        AExchange.Context.Log.Line(AExchange.What +
                                   " -> (reset by a later connection) [second-connection-resets]");
      ResetConnection(AExchange.Connection);
      return;
    }
  } else {
    SendContent(fd, ABody.Offset, sent, ABody.Chunked);
  }
  LingeringClose(AExchange.Connection);
}

// streaming-mode-broken: a partial status without a range asked or stated, a
// length that the body runs past, other operations than every other answer.
void SendBrokenStreamingAnswer(TMediaExchange &AExchange, const TSimTrack &ATrack) {
  constexpr std::int64_t CAnnounced = 10000;
  TResponseHead head;
  head.Status = 206;
  head.StatusLine = "HTTP/1.1 206 OK";
  head.Add("Content-Type", ATrack.MimeType());
  head.Add("Content-Length", std::to_string(CAnnounced));
  head.Add("Content-RangeX",
           "bytes 0-" + std::to_string(CAnnounced - 1) + "/" + std::to_string(ATrack.Size));
  std::string features = ATrack.DlnaFeatures();
  if (const size_t op = features.find("DLNA.ORG_OP="); op != std::string::npos)
    features.replace(op + 12, 2, "10");
  head.Add("contentFeatures.dlna.org", features);
  head.Add("transferMode.dlna.org", "Streaming");
  AExchange.Context.Log.Line(AExchange.What + " -> 206 whole track [streaming-mode-broken]");
  if (SendAll(AExchange.Fd(), head.Text(std::string())))
    SendContent(AExchange.Fd(), 0, ATrack.Size, false);
  LingeringClose(AExchange.Connection);
}

} // namespace

void ServeMedia(TSimContext &AContext, int AFd) {
  TFd connection(AFd);
  const std::uint16_t port = AContext.Options.MediaPort;
  const std::string peer = PeerName(AFd);
  TRequest request;
  if (!ReadServedRequest(AContext, connection, "media", port, peer, request))
    return;
  TMediaExchange exchange{AContext,
                          connection,
                          request,
                          port,
                          "media " + peer + " " + request.Method + " " + request.Target,
                          request.Method == "HEAD"};
  if (request.Method != "GET" && !exchange.IsHead)
    return exchange.Answer(405, {{"Allow", "GET, HEAD"}});
  bool decoded = true;
  const std::string path = PercentDecode(request.Path(), decoded);
  if (!decoded)
    return exchange.Answer(400);
  const TSimTrack *track = AContext.FindByPath(path);
  if (!track) {
    if (!ServeCaptions(exchange, path) && !ServeTranscode(exchange, path))
      exchange.Answer(404);
    return;
  }

  const TSimTrack &t = *track;
  if (t.Has(bhSlowFirstByte) && !Pause(t.SlowFirstByteMs))
    return;
  std::optional<TWatchGuard> watch;
  if (t.Has(bhSecondConnectionResets))
    watch.emplace(t.Key);
  if (AnswerFixedFault(exchange, t))
    return;
  if (t.Has(bhBusyOnAcceptCharset) && request.Header("Accept-Charset"))
    return exchange.Answer(503, {}, " (Accept-Charset) [busy-on-accept-charset]");
  if (t.Has(bhRefuseHttp10NoHost) && request.Version == "HTTP/1.0" && !request.Header("Host"))
    return exchange.Answer(400, {}, " (HTTP/1.0 without Host) [refuse-http10-no-host]");

  if (t.Has(bhStreamingModeBroken) && !exchange.IsHead && request.Header("transferMode.dlna.org"))
    return SendBrokenStreamingAnswer(exchange, t);

  const std::string *wantsFeatures = request.Header("getContentFeatures.dlna.org");
  const bool featuresAsked = wantsFeatures && *wantsFeatures == "1";
  // A plain answer: no seeking of any kind and no DLNA headers besides contentFeatures.
  const bool plain = (t.Has(bhDlnaOnlyWhenAsked) && !featuresAsked) || t.Has(bhCiZeroTranscoded);
  const bool dlnaHeaders = !(t.Has(bhDlnaOnlyWhenAsked) && !featuresAsked);
  const std::optional<TServedPart> part = ServedPart(exchange, t, plain);
  if (!part)
    return;
  TBodyPlan body = PlanBody(t, *part, exchange.IsHead);
  body.Gzip = t.Has(bhGzipWhenAsked) && AcceptsGzip(request);
  if (t.Has(bhOtherBodyForTv) && FromTelevision(request))
    body.Offset += 1000;
  const TResponseHead head = MediaHead(exchange, t, *part, body, featuresAsked, dlnaHeaders);
  const std::string text = head.Text(t.Has(bhHugeHead) || part->HugeHead ? HugePadding()
                                     : t.Has(bhManyHeaderLines)          ? ManyHeaderLines()
                                                                         : std::string());
  AContext.Log.Line(exchange.What + " ->" + AnswerNote(t, *part));
  SendMediaAnswer(exchange, t, *part, text, body, watch);
}

} // namespace ovsim
