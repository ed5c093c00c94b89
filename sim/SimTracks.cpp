#include "SimTracks.h"

#include <charconv>
#include <fstream>

namespace ovsim {

const std::vector<TBehaviourInfo> &BehaviourTable() {
  using enum TBehaviour;
  static const std::vector<TBehaviourInfo> table = {
      {bhNoByteSeek, "no-byte-seek", "no Accept-Ranges, Range ignored (200), DLNA.ORG_OP=10"},
      {bhNoTimeSeek, "no-time-seek", "DLNA.ORG_OP=01, TimeSeekRange ignored (plain 200)"},
      {bhNoContentFeatures, "no-content-features", "never sends contentFeatures.dlna.org"},
      {bhStallHead, "stall-head", "reads the request, then sends nothing for 60 s"},
      {bhStallBody, "stall-body", "sends the head and 64 KiB of body, then nothing for 60 s"},
      {bhCloseMidHead, "close-mid-head", "closes the connection in the middle of the head"},
      {bhCloseMidBody, "close-mid-body",
       "full GET: closes after half of the announced length (short delivery)"},
      {bhSplitHead, "split-head", "writes the head in several pieces with small pauses"},
      {bhChunked, "chunked", "chunked body, no Content-Length"},
      {bhNoAcceptRanges, "no-accept-ranges", "no Accept-Ranges header (ranges still served)"},
      {bhAcceptRangesCapital, "accept-ranges-capital", "\"Accept-Ranges: Bytes\""},
      {bhRangeIgnored, "range-ignored", "Range ignored: 200 with the whole content"},
      {bhWrongRangeStart, "wrong-range-start", "Content-Range start one too high"},
      {bhWrongRangeEnd, "wrong-range-end", "Content-Range end one too low"},
      {bhWrongRangeLength, "wrong-range-length", "Content-Range complete length one too high"},
      {bhWrongContentLength, "wrong-content-length",
       "Content-Length (and the body sent) one byte short of the span"},
      {bhRedirect, "redirect", "302 with a Location on the same server"},
      {bhStatus404, "status-404", "404 Not Found"},
      {bhStatus416, "status-416", "416 Requested Range Not Satisfiable"},
      {bhStatus500, "status-500", "500 Internal Server Error"},
      {bhHugeHead, "huge-head", "a response head with 1 MiB of header lines"},
      {bhHead405, "head-405", "HEAD answered 405 Method Not Allowed"},
      {bhGarbage, "garbage", "a non-HTTP answer"},
      {bhTimeSeekBytesSuffix, "timeseek-bytes-suffix",
       "TimeSeekRange answered as \"npt=S-E/D bytes=A-B/SIZE\""},
      {bhOp1, "op-1", "DLNA.ORG_OP=1 (one character)"},
      {bhOpBlank, "op-blank", "contentFeatures with a blank after \";\" before DLNA.ORG_OP"},
      {bhNoContentLengthHead, "no-content-length-head", "HEAD answered without Content-Length"},
  };
  return table;
}

std::string TSimTrack::UrlMediaType() const {
  return MediaType == "Audio" ? "Music" : MediaType;
}

std::string TSimTrack::MediaPath() const {
  std::string path(1, '/');
  path.append(UrlMediaType()).append("/F").append(Key);
  return path;
}

std::string TSimTrack::MimeType() const {
  if (MediaType == "Audio")
    return "audio/mpeg";
  if (MediaType == "Video")
    return "video/mp4";
  if (MediaType == "Image")
    return "image/jpeg";
  return "application/octet-stream";
}

std::string TSimTrack::DlnaProfile() const {
  if (MediaType == "Audio")
    return "MP3";
  if (MediaType == "Video")
    return "AVC_MP4_MP_HD_720p_AAC";
  if (MediaType == "Image")
    return "JPEG_LRG";
  return "MP3";
}

std::string TSimTrack::BehaviourNames() const {
  std::string names;
  for (const auto &info : BehaviourTable()) {
    if (!Has(info.Behaviour))
      continue;
    if (!names.empty())
      names += ',';
    names += info.Name;
  }
  return names.empty() ? "well-behaved" : names;
}

bool ParseTrackSpec(std::string_view ASpec, TSimTrack &ATrack, std::string &AError) {
  std::vector<std::string_view> fields;
  while (fields.size() < 5) {
    const auto bar = ASpec.find('|');
    if (bar == std::string_view::npos)
      break;
    fields.push_back(ASpec.substr(0, bar));
    ASpec.remove_prefix(bar + 1);
  }
  fields.push_back(ASpec);
  if (fields.size() != 6) {
    AError = "a track needs six fields KEY|MEDIATYPE|SIZE|DURATION|BEHAVIOURS|NAME";
    return false;
  }
  TSimTrack track;
  track.Key = std::string(fields[0]);
  track.MediaType = std::string(fields[1]);
  track.Name = std::string(fields[5]);
  if (track.Key.empty() || track.MediaType.empty()) {
    AError = "empty key or media type";
    return false;
  }
  for (const char c : track.MediaType)
    if (c == '/' || c == '?' || c == '#' || c == '%' || static_cast<unsigned char>(c) <= ' ') {
      AError = "media type must be a plain word";
      return false;
    }
  const auto size = fields[2];
  auto result = std::from_chars(size.data(), size.data() + size.size(), track.Size);
  if (result.ec != std::errc() || result.ptr != size.data() + size.size() || track.Size < 0) {
    AError = "bad size: " + std::string(size);
    return false;
  }
  const auto duration = fields[3];
  result = std::from_chars(duration.data(), duration.data() + duration.size(), track.Duration);
  if (result.ec != std::errc() || result.ptr != duration.data() + duration.size() ||
      !(track.Duration >= 0)) {
    AError = "bad duration: " + std::string(duration);
    return false;
  }
  std::string_view behaviours = fields[4];
  while (!behaviours.empty()) {
    const auto comma = behaviours.find(',');
    const auto name = behaviours.substr(0, comma);
    behaviours =
        comma == std::string_view::npos ? std::string_view() : behaviours.substr(comma + 1);
    if (name.empty() || name == "well-behaved")
      continue;
    bool known = false;
    for (const auto &info : BehaviourTable())
      if (name == info.Name) {
        track.Behaviours.set(static_cast<size_t>(info.Behaviour));
        known = true;
      }
    if (!known) {
      AError = "unknown behaviour: " + std::string(name);
      return false;
    }
  }
  ATrack = std::move(track);
  return true;
}

bool ReadTrackFile(const std::string &APath, std::vector<TSimTrack> &ATracks, std::string &AError) {
  std::ifstream file(APath);
  if (!file) {
    AError = "cannot read " + APath;
    return false;
  }
  std::string line;
  int number = 0;
  while (std::getline(file, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    const auto first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#')
      continue;
    TSimTrack track;
    if (!ParseTrackSpec(line.substr(first), track, AError)) {
      AError = APath + ":" + std::to_string(number) + ": " + AError;
      return false;
    }
    ATracks.push_back(std::move(track));
  }
  return true;
}

std::vector<TSimTrack> DemoTracks() {
  // Music at 320 kbit/s (40000 bytes per second), videos at HD bit rates; one
  // track is shorter than the suite's 180-second minimum, one is beyond 4 GiB.
  static const char *const specs[] = {
      "1001|Audio|10840000|271.0|well-behaved|Harbour Lights",
      "1002|Audio|9283200|232.08|well-behaved|Simon & Friends: Paper Boats",
      "1003|Audio|5312000|132.8|well-behaved|Short Interlude",
      "1004|Audio|14723160|368.079|no-time-seek|Night Train (no time seek)",
      "1005|Video|5637144576|5872.5|well-behaved|Coastline Documentary (HD, 5.25 GiB)",
      "1006|Video|1153433600|1402.0|no-byte-seek|Workshop Recording (no byte seek)",
  };
  std::vector<TSimTrack> tracks;
  for (const char *spec : specs) {
    TSimTrack track;
    std::string error;
    ParseTrackSpec(spec, track, error);
    tracks.push_back(std::move(track));
  }
  return tracks;
}

} // namespace ovsim
