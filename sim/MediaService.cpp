// The media port: GET and HEAD of /<MediaType>/F<KEY> with byte ranges and
// DLNA time seek, and every misbehaviour of the track table.

#include "SimContext.h"
#include "SimHttp.h"
#include "SimResponse.h"
#include "SimSocket.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <limits>
#include <list>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>

namespace ovsim {

namespace {

using enum TBehaviour;

constexpr int CStallMs = 60000;
constexpr std::int64_t CStallBodyBytes = 64 * 1024;
constexpr size_t CHugeHeadBytes = 1024 * 1024;

std::string ContentFeatures(const TSimTrack &ATrack) {
  std::string op = "11";
  if (ATrack.Has(bhNoByteSeek) || ATrack.Has(bhOpHidesByteSeek))
    op[1] = '0';
  if (ATrack.Has(bhNoTimeSeek))
    op[0] = '0';
  if (ATrack.Has(bhOp1))
    op = "1";
  const std::string separator = ATrack.Has(bhOpBlank) ? "; " : ";";
  return "DLNA.ORG_PN=" + ATrack.DlnaProfile() + separator + "DLNA.ORG_OP=" + op +
         (ATrack.Has(bhCiZeroTranscoded) ? ";DLNA.ORG_CI=0" : "") +
         ";DLNA.ORG_FLAGS=01700000000000000000000000000000";
}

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

} // namespace

void ServeMedia(TSimContext &AContext, int AFd) {
  TFd connection(AFd);
  const std::uint16_t port = AContext.Options.MediaPort;
  const std::string peer = PeerName(AFd);
  std::string raw;
  const THeadStatus status = ReadRequestHead(AFd, raw);
  if (!raw.empty())
    AContext.Log.Record(port, raw);
  if (status == THeadStatus::hsTooLarge) {
    AContext.Log.Line("media " + peer + " request head over 64 KiB -> 431");
    SendStatus(AFd, 431, false);
    connection.Reset();
    return;
  }
  if (status != THeadStatus::hsComplete)
    return;

  TRequest request;
  if (!ParseRequest(raw, request)) {
    AContext.Log.Line("media " + peer + " malformed request -> 400");
    SendStatus(AFd, 400, false);
    LingeringClose(connection);
    return;
  }
  const std::string what = "media " + peer + " " + request.Method + " " + request.Target;
  const bool isHead = request.Method == "HEAD";
  auto answer = [&](int AStatus, const std::vector<std::pair<std::string, std::string>> &AExtra,
                    const std::string &ANote = {}) {
    AContext.Log.Line(what + " -> " + std::to_string(AStatus) + ANote);
    SendStatus(AFd, AStatus, isHead, AExtra);
    LingeringClose(connection);
  };
  if (request.Method != "GET" && !isHead)
    return answer(405, {{"Allow", "GET, HEAD"}});
  bool decoded = true;
  const std::string path = PercentDecode(request.Path(), decoded);
  if (!decoded)
    return answer(400, {});
  const TSimTrack *track = AContext.FindByPath(path);
  if (!track) {
    // Captions: /Captions/F<KEY>.srt of any track.
    for (const auto &candidate : AContext.Options.Tracks)
      if (candidate.CaptionPath() == path) {
        if (candidate.Has(bhCaptionDeadUrl))
          return answer(404, {}, " [caption-dead-url]");
        const std::string text = CaptionText(candidate);
        TResponseHead head;
        head.Add("Content-Type", "text/srt; charset=utf-8");
        head.Add("Content-Length", std::to_string(text.size()));
        AContext.Log.Line(what + " -> 200 (captions)");
        if (SendAll(AFd, head.Text()) && !isHead)
          SendAll(AFd, text);
        LingeringClose(connection);
        return;
      }
    return answer(404, {});
  }

  const TSimTrack &t = *track;
  if (t.Has(bhSlowFirstByte) && !Pause(t.SlowFirstByteMs))
    return;
  std::optional<TWatchGuard> watch;
  if (t.Has(bhSecondConnectionResets))
    watch.emplace(t.Key);
  if (t.Has(bhStallHead)) {
    AContext.Log.Line(what + " -> (stalls before the head)");
    Pause(CStallMs);
    return;
  }
  if (t.Has(bhGarbage)) {
    AContext.Log.Line(what + " -> (garbage)");
    SendAll(AFd, std::string_view("GARBAGE\x01\x02\xfe\xff not an HTTP answer\r\n\r\n", 33));
    LingeringClose(connection);
    return;
  }
  if (t.Has(bhStatus404))
    return answer(404, {});
  if (t.Has(bhStatus500))
    return answer(500, {});
  const std::string unsatisfiedRange =
      "bytes */" + std::to_string(t.Has(bhReportsZeroSize) ? 0 : t.Size);
  const std::vector<std::pair<std::string, std::string>> unsatisfied =
      t.Has(bhUnsatisfiableBare)
          ? std::vector<std::pair<std::string, std::string>>{}
          : std::vector<std::pair<std::string, std::string>>{{"Content-Range", unsatisfiedRange}};
  if (t.Has(bhStatus416))
    return answer(416, unsatisfied);
  if (t.Has(bhRedirect))
    return answer(302, {{"Location", AContext.BaseUrl(port) + t.MediaPath() + "?moved=1"}});
  if (isHead && t.Has(bhHead405))
    return answer(405, {{"Allow", "GET"}});

  const std::string *wantsFeatures = request.Header("getContentFeatures.dlna.org");
  const bool featuresAsked = wantsFeatures && *wantsFeatures == "1";
  // A plain answer: no seeking of any kind and no DLNA headers besides contentFeatures.
  const bool plain = (t.Has(bhDlnaOnlyWhenAsked) && !featuresAsked) || t.Has(bhCiZeroTranscoded);
  const bool dlnaHeaders = !(t.Has(bhDlnaOnlyWhenAsked) && !featuresAsked);

  TResponseHead head;
  std::int64_t first = 0;
  std::int64_t last = t.Size - 1;
  bool whole = true;
  bool multipart = false;
  std::string timeSeek;
  const std::string *timeSeekRequest = request.Header("TimeSeekRange.dlna.org");
  const std::string *rangeRequest = request.Header("Range");
  if (timeSeekRequest && !t.Has(bhNoTimeSeek) && !plain) {
    const auto npt = ParseNptRange(*timeSeekRequest);
    if (!npt)
      return answer(400, {}, " (bad TimeSeekRange)");
    if (t.Duration <= 0 || npt->Start >= t.Duration)
      return answer(416, {}, " (time out of range)");
    const double end = npt->End < 0 ? t.Duration : std::min(npt->End, t.Duration);
    const auto offsetOf = [&t](double ASeconds) {
      const long double bytes =
          static_cast<long double>(ASeconds) * t.Size / static_cast<long double>(t.Duration);
      return std::clamp<std::int64_t>(std::llround(bytes), 0, t.Size);
    };
    first = offsetOf(npt->Start);
    last = (npt->End < 0 ? t.Size : std::max(first, offsetOf(end))) - 1;
    timeSeek = "npt=" + FormatSeconds(npt->Start) + "-" + FormatSeconds(end) + "/" +
               FormatSeconds(t.Duration);
    if (t.Has(bhTimeSeekBytesSuffix))
      timeSeek += " bytes=" + std::to_string(first) + "-" + std::to_string(last) + "/" +
                  std::to_string(t.Size);
    if (t.Has(bhTimeSeekFromStart)) {
      first = 0;
      last = t.Size - 1;
    }
    whole = false;
  } else if (rangeRequest && !t.Has(bhNoByteSeek) && !t.Has(bhRangeIgnored) && !plain) {
    const auto set = ParseRangeSet(*rangeRequest, t.Size);
    if (!set && IsBytesUnit(*rangeRequest)) {
      if (t.Has(bhMalformedRange500))
        return answer(500, {}, " (malformed Range) [malformed-range-500]");
      if (t.Has(bhMalformedRangeReset)) {
        AContext.Log.Line(what + " -> (reset) [malformed-range-reset]");
        ResetConnection(connection);
        return;
      }
    }
    const std::string_view spec =
        set ? std::string_view(*rangeRequest).substr(6) : std::string_view();
    const bool suffix = set && set->size() == 1 && spec.starts_with('-');
    const bool open = set && set->size() == 1 && spec.ends_with('-');
    if (suffix && t.Has(bhSuffixRange500))
      return answer(500, {}, " (suffix range) [suffix-range-500]");
    if (open && t.Has(bhOpenRange416))
      return answer(416, unsatisfied, " (open range) [open-range-416]");
    if (set && set->size() > 1 && t.Has(bhMultipartRawBody)) {
      std::int64_t low = t.Size;
      std::int64_t high = -1;
      for (const TByteRange &range : *set)
        if (range.Kind == TByteRange::brSatisfiable) {
          low = std::min(low, range.First);
          high = std::max(high, range.Last);
        }
      if (high >= low) {
        head.Status = 206;
        first = low;
        last = high;
        whole = false;
        multipart = true;
      }
    } else {
      const TByteRange range = ResolveRange(*rangeRequest, t.Size);
      if (range.Kind == TByteRange::brUnsatisfiable)
        return answer(416, unsatisfied);
      if (range.Kind == TByteRange::brSatisfiable) {
        head.Status = 206;
        first = range.First;
        last = range.Last;
        if (suffix && t.Has(bhSuffixRangeFromStart)) {
          last = range.Last - range.First;
          first = 0;
        }
        whole = false;
      }
    }
  }
  const bool noRequestedRange = !rangeRequest && !timeSeekRequest;
  if (noRequestedRange && (isHead ? t.Has(bhHead206) : t.Has(bhGet206)))
    head.Status = 206;
  if (isHead && t.Has(bhHead204))
    head.Status = 204;
  std::int64_t length = std::max<std::int64_t>(0, last - first + 1);
  std::int64_t bodyOffset = first;
  if (t.Has(bhCiZeroTranscoded)) {
    const std::int64_t shift = std::min<std::int64_t>(1 + GTranscodeCount++ % 97, t.Size);
    bodyOffset += shift;
    length -= shift;
  }
  std::int64_t announced = length;
  if (t.Has(bhWrongContentLength))
    announced = length > 0 ? length - 1 : 1;
  if (t.Has(bhReportsZeroSize) && whole)
    announced = length = 0;
  const std::int64_t bodyLength = std::min(announced, length);
  if (isHead && t.Has(bhHeadLengthDiffers))
    ++announced;
  const bool chunked = t.Has(bhChunked) || t.Has(bhLengthAndChunked);

  if (multipart)
    head.Add("Content-Type", "multipart/byteranges; boundary=OVSIM_BOUNDARY");
  else if (t.Has(bhContentTypeNotMedia))
    head.Add("Content-Type", t.MediaType == "Audio" ? "mp3" : "mp4");
  else
    head.Add("Content-Type", t.MimeType());
  if (chunked)
    head.Add("Transfer-Encoding", "chunked");
  if ((!chunked || t.Has(bhLengthAndChunked)) && !(isHead && t.Has(bhNoContentLengthHead))) {
    head.Add("Content-Length", std::to_string(announced));
    if (t.Has(bhTwoContentLengths))
      head.Add("Content-Length", std::to_string(announced + 100));
  }
  if (t.Has(bhGzipLabel))
    head.Add("Content-Encoding", "gzip");
  if (!t.Has(bhNoByteSeek) && !t.Has(bhNoAcceptRanges) && dlnaHeaders)
    head.Add("Accept-Ranges", t.Has(bhAcceptRangesCapital) ? "Bytes" : "bytes");
  if (head.Status == 206 && !multipart) {
    const std::int64_t shownFirst = first + (t.Has(bhWrongRangeStart) ? 1 : 0);
    const std::int64_t shownLast = last - (t.Has(bhWrongRangeEnd) ? 1 : 0);
    std::int64_t shownSize = t.Size + (t.Has(bhWrongRangeLength) ? 1 : 0);
    if (t.Has(bhRangeTotalMax))
      shownSize = std::numeric_limits<std::int64_t>::max();
    if (t.Has(bhReportsZeroSize))
      shownSize = 0;
    head.Add("Content-Range", "bytes " + std::to_string(shownFirst) + "-" +
                                  std::to_string(shownLast) + "/" + std::to_string(shownSize));
  }
  if (!timeSeek.empty())
    head.Add("TimeSeekRange.dlna.org", timeSeek);
  if (featuresAsked && !t.Has(bhNoContentFeatures))
    head.Add("contentFeatures.dlna.org", ContentFeatures(t));
  if (request.Header("transferMode.dlna.org") && dlnaHeaders)
    head.Add("transferMode.dlna.org", "Streaming");
  const std::string *wantsCaptions = request.Header("getCaptionInfo.sec");
  if (wantsCaptions && *wantsCaptions == "1" && dlnaHeaders)
    head.Add("CaptionInfo.sec",
             AContext.BaseUrl(port) + "/Captions/F" + PercentEncode(t.Key) + ".srt");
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

  if (head.Status == 206 && !multipart) {
    if (t.Has(bhRangeBytesOffByOne))
      ++bodyOffset;
    constexpr std::int64_t C2GiB = std::int64_t{1} << 31;
    if (t.Has(bhOffsetsWrap2GiB) && first >= C2GiB)
      bodyOffset -= first - first % C2GiB;
  }

  const std::string text = head.Text(t.Has(bhHugeHead) ? HugePadding() : std::string());
  std::string note(1, ' ');
  note += std::to_string(head.Status);
  if (head.Status == 206 || !timeSeek.empty())
    note += " bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
            std::to_string(t.Size);
  if (!timeSeek.empty())
    note += " " + timeSeek;
  if (t.Behaviours.any())
    note += " [" + t.BehaviourNames() + "]";
  AContext.Log.Line(what + " ->" + note);

  if (t.Has(bhCloseMidHead)) {
    SendAll(AFd, std::string_view(text).substr(0, text.size() / 2));
    connection.Reset();
    return;
  }
  const bool headSent = t.Has(bhSplitHead) ? SendSplit(AFd, text) : SendAll(AFd, text);
  if (!headSent || isHead) {
    LingeringClose(connection);
    return;
  }
  if (t.Has(bhHttp10ExtraCrlf) && request.Version == "HTTP/1.0" && !SendAll(AFd, "\r\n"))
    return;
  if (t.Has(bhStallBody)) {
    SendContent(AFd, bodyOffset, std::min(bodyLength, CStallBodyBytes), false);
    Pause(CStallMs);
    return;
  }
  if (t.Has(bhCloseMidBody) && whole) {
    SendContent(AFd, bodyOffset, bodyLength / 2, false);
    connection.Reset();
    return;
  }
  if (t.Has(bhShortSeekBody) && !whole) {
    SendContent(AFd, bodyOffset, std::min<std::int64_t>(bodyLength, 100), false);
    connection.Reset();
    return;
  }
  const std::int64_t sent = bodyLength + (t.Has(bhBodyBeyondLength) ? 100 : 0);
  if (watch) {
    if (!SendWatchedContent(AFd, bodyOffset, sent, *watch)) {
      if (watch->Killed())
        AContext.Log.Line(what + " -> (reset by a later connection) [second-connection-resets]");
      ResetConnection(connection);
      return;
    }
  } else {
    SendContent(AFd, bodyOffset, sent, chunked);
  }
  LingeringClose(connection);
}

} // namespace ovsim
