#pragma once

// The simulator's track table: what each track is (key, media type, size,
// duration, name) and how its media URL misbehaves, one named switch per fault.

#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ovsim {

enum class TBehaviour {
  bhNoByteSeek,
  bhNoTimeSeek,
  bhNoContentFeatures,
  bhStallHead,
  bhStallBody,
  bhCloseMidHead,
  bhCloseMidBody,
  bhSplitHead,
  bhChunked,
  bhNoAcceptRanges,
  bhAcceptRangesCapital,
  bhRangeIgnored,
  bhWrongRangeStart,
  bhWrongRangeEnd,
  bhWrongRangeLength,
  bhWrongContentLength,
  bhRedirect,
  bhStatus404,
  bhStatus416,
  bhStatus500,
  bhHugeHead,
  bhHead405,
  bhGarbage,
  bhTimeSeekBytesSuffix,
  bhOp1,
  bhOpBlank,
  bhNoContentLengthHead,
  bhCount
};

struct TBehaviourInfo {
  TBehaviour Behaviour;
  const char *Name;
  const char *Help;
};

// Every behaviour with its command-line name and a one-line description.
const std::vector<TBehaviourInfo> &BehaviourTable();

using TBehaviours = std::bitset<static_cast<size_t>(TBehaviour::bhCount)>;

struct TSimTrack {
  std::string Key;
  std::string MediaType; // as the web service reports it: "Audio", "Video", ...
  std::int64_t Size = 0;
  double Duration = 0;
  TBehaviours Behaviours;
  std::string Name;

  bool Has(TBehaviour ABehaviour) const { return Behaviours.test(static_cast<size_t>(ABehaviour)); }
  // The media type as it appears in the media URL: "Audio" is served under "Music".
  std::string UrlMediaType() const;
  // Path of the media URL, e.g. "/Music/F1001".
  std::string MediaPath() const;
  std::string MimeType() const;
  std::string DlnaProfile() const;
  std::string BehaviourNames() const;
};

// Parses "KEY|MEDIATYPE|SIZE|DURATION|BEHAVIOURS|NAME" (NAME may hold '|').
// Returns false with AError set when the line does not parse.
bool ParseTrackSpec(std::string_view ASpec, TSimTrack &ATrack, std::string &AError);

// Reads track lines from a file: blank lines and lines starting with '#' are skipped.
bool ReadTrackFile(const std::string &APath, std::vector<TSimTrack> &ATracks, std::string &AError);

// The built-in demo playlist.
std::vector<TSimTrack> DemoTracks();

// Byte AOffset of every track's content: cheap to compute for any offset and
// never constant over a short stretch, so misplaced data shows.
inline unsigned char ContentByte(std::int64_t AOffset) {
  return static_cast<unsigned char>((AOffset * 7 + AOffset / 251) & 0xFF);
}

// The content repeats every CContentPeriod bytes.
constexpr std::int64_t CContentPeriod = 251 * 256;

} // namespace ovsim
