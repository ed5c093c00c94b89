// The media port: GET and HEAD of /<MediaType>/F<KEY> with byte ranges and
// DLNA time seek, and every misbehaviour of the track table.

#include "SimContext.h"
#include "SimHttp.h"
#include "SimResponse.h"
#include "SimSocket.h"

#include <algorithm>
#include <cmath>

namespace ovsim {

namespace {

using enum TBehaviour;

constexpr int CStallMs = 60000;
constexpr std::int64_t CStallBodyBytes = 64 * 1024;
constexpr size_t CHugeHeadBytes = 1024 * 1024;

std::string ContentFeatures(const TSimTrack &ATrack) {
  std::string op = "11";
  if (ATrack.Has(bhNoByteSeek))
    op[1] = '0';
  if (ATrack.Has(bhNoTimeSeek))
    op[0] = '0';
  if (ATrack.Has(bhOp1))
    op = "1";
  const std::string separator = ATrack.Has(bhOpBlank) ? "; " : ";";
  return "DLNA.ORG_PN=" + ATrack.DlnaProfile() + separator + "DLNA.ORG_OP=" + op +
         ";DLNA.ORG_FLAGS=01700000000000000000000000000000";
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
  const TSimTrack *track = AContext.FindByPath(PercentDecode(request.Path(), decoded));
  if (!decoded)
    return answer(400, {});
  if (!track)
    return answer(404, {});

  const TSimTrack &t = *track;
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
  if (t.Has(bhStatus416))
    return answer(416, {{"Content-Range", "bytes */" + std::to_string(t.Size)}});
  if (t.Has(bhRedirect))
    return answer(302, {{"Location", AContext.BaseUrl(port) + t.MediaPath() + "?moved=1"}});
  if (isHead && t.Has(bhHead405))
    return answer(405, {{"Allow", "GET"}});

  TResponseHead head;
  std::int64_t first = 0;
  std::int64_t last = t.Size - 1;
  bool whole = true;
  std::string timeSeek;
  const std::string *timeSeekRequest = request.Header("TimeSeekRange.dlna.org");
  const std::string *rangeRequest = request.Header("Range");
  if (timeSeekRequest && !t.Has(bhNoTimeSeek)) {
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
    whole = false;
  } else if (rangeRequest && !t.Has(bhNoByteSeek) && !t.Has(bhRangeIgnored)) {
    const TByteRange range = ResolveRange(*rangeRequest, t.Size);
    if (range.Kind == TByteRange::brUnsatisfiable)
      return answer(416, {{"Content-Range", "bytes */" + std::to_string(t.Size)}});
    if (range.Kind == TByteRange::brSatisfiable) {
      head.Status = 206;
      first = range.First;
      last = range.Last;
      whole = false;
    }
  }
  const std::int64_t length = std::max<std::int64_t>(0, last - first + 1);
  std::int64_t announced = length;
  if (t.Has(bhWrongContentLength))
    announced = length > 0 ? length - 1 : 1;
  const std::int64_t bodyLength = std::min(announced, length);
  const bool chunked = t.Has(bhChunked);

  head.Add("Content-Type", t.MimeType());
  if (chunked)
    head.Add("Transfer-Encoding", "chunked");
  else if (!(isHead && t.Has(bhNoContentLengthHead)))
    head.Add("Content-Length", std::to_string(announced));
  if (!t.Has(bhNoByteSeek) && !t.Has(bhNoAcceptRanges))
    head.Add("Accept-Ranges", t.Has(bhAcceptRangesCapital) ? "Bytes" : "bytes");
  if (head.Status == 206) {
    const std::int64_t shownFirst = first + (t.Has(bhWrongRangeStart) ? 1 : 0);
    const std::int64_t shownLast = last - (t.Has(bhWrongRangeEnd) ? 1 : 0);
    const std::int64_t shownSize = t.Size + (t.Has(bhWrongRangeLength) ? 1 : 0);
    head.Add("Content-Range", "bytes " + std::to_string(shownFirst) + "-" +
                                  std::to_string(shownLast) + "/" + std::to_string(shownSize));
  }
  if (!timeSeek.empty())
    head.Add("TimeSeekRange.dlna.org", timeSeek);
  const std::string *wantsFeatures = request.Header("getContentFeatures.dlna.org");
  if (wantsFeatures && *wantsFeatures == "1" && !t.Has(bhNoContentFeatures))
    head.Add("contentFeatures.dlna.org", ContentFeatures(t));
  if (request.Header("transferMode.dlna.org"))
    head.Add("transferMode.dlna.org", "Streaming");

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
  if (t.Has(bhStallBody)) {
    SendContent(AFd, first, std::min(bodyLength, CStallBodyBytes), false);
    Pause(CStallMs);
    return;
  }
  if (t.Has(bhCloseMidBody) && whole) {
    SendContent(AFd, first, bodyLength / 2, false);
    connection.Reset();
    return;
  }
  SendContent(AFd, first, bodyLength, chunked);
  LingeringClose(connection);
}

} // namespace ovsim
