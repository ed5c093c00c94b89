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
  // Answers that break the tester's own reading of sizes, bodies and texts.
  bhShortSeekBody,
  bhReportsZeroSize,
  bhHeaderBareCr,
  bhStatusLineBareCr,
  bhHeaderEscapes,
  bhHeaderMarkup,
  // Ranges, bytes, HEAD against GET, message framing, large offsets.
  bhOpenRange416,
  bhSuffixRangeFromStart,
  bhSuffixRange500,
  bhGet206,
  bhHead206,
  bhHead204,
  bhHeadLengthDiffers,
  bhBodyBeyondLength,
  bhRangeTotalMax,
  bhHttp10ExtraCrlf,
  bhRangeBytesOffByOne,
  bhUnsatisfiableBare,
  bhMultipartRawBody,
  bhMalformedRange500,
  bhMalformedRangeReset,
  bhGzipLabel,
  bhTwoContentLengths,
  bhLengthAndChunked,
  bhStatusLineLowercase,
  bhStatusLineTwoBlanks,
  bhContentTypeNotMedia,
  bhOffsetsWrap2GiB,
  // Bad answers to the range forms that only the extended checks send.
  bhGarbageOnSuffixRange,
  bhHugeHeadOnMalformedRange,
  bhStallOnMultiRange,
  bhEndlessOnClippedRange,
  // A whole-track GET that never ends by its length: the full download's bound.
  bhEndlessWholeBody,
  // DLNA promises, time seek, latency, parallel connections, captions.
  bhOpHidesByteSeek,
  bhCiZeroTranscoded,
  bhTimeSeekFromStart,
  bhDlnaOnlyWhenAsked,
  bhSlowFirstByte,
  bhSecondConnectionResets,
  bhCaptionDeadUrl,
  // Bad input of any shape in the DLNA headers.
  bhNptAnswer,
  bhFeaturesValue,
  // The track's item in the ContentDirectory.
  bhTitleControls,
  bhResOtherHost,
  bhResFileUrl,
  bhIdMarkup,
  bhCaptionPromise,
  bhUndeclaredPrefix,
  // Server text that would forge a line or command a terminal, everywhere it is quoted.
  bhHostileText,
  // A caption URL that points the tester elsewhere.
  bhCaptionUrl,
  // Bounds of time and memory: a body that trickles, a head of many lines.
  bhTrickleBody,
  bhManyHeaderLines,
  // Seeks refused as servers refuse what they did not promise.
  bhTimeSeek406,
  bhRange406,
  // Answers that seem fine at a glance: trust in the extended checks' verdicts.
  bhMultiRangeFirstPart,
  bhStreamingModeBroken,
  // Answers that change with the shape of the request (the renderer that sends it).
  bhDlnaHeadersAlways,
  bhBusyOnAcceptCharset,
  bhGzipWhenAsked,
  bhOtherBodyForTv,
  bhRefuseHttp10NoHost,
  bhFeaturesByUserAgent,
  // A full download that stops half-way and stays there (progress and Stop).
  bhStallMidDownload,
  // What the directory states about the item against what the media port does.
  bhResSizeWrong,
  bhResDurationOneDigit,
  bhResDurationLong,
  bhBitrateInBits,
  bhResMimeDiffers,
  bhResFeaturesDiffer,
  bhResPromisesTimeSeek,
  bhTimeSeekTotalZero,
  bhCaptionPromiseUnserved,
  bhTranscodeRes,
  bhTranscode404,
  bhTranscodeEmpty,
  bhCount
};

struct TBehaviourInfo {
  TBehaviour Behaviour;
  const char *Name;
  const char *Help;
  // Name of the switch's number ("MS" for "slow-first-byte=MS"); nullptr when
  // the switch takes none.
  const char *Value = nullptr;
  // The largest number the switch takes (0 to this).
  int MaxValue = 600000;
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
  int SlowFirstByteMs = 0; // the number of "slow-first-byte=MS"
  int NptAnswerShape = 0;  // the number of "npt-answer=N"
  int FeaturesShape = 0;   // the number of "features-value=N"
  int CaptionUrlShape = 0; // the number of "caption-url=N"

  // The number a switch that takes one was given; 0 for others.
  int ValueOf(TBehaviour ABehaviour) const;

  bool Has(TBehaviour ABehaviour) const { return Behaviours.test(static_cast<size_t>(ABehaviour)); }
  // The media type as it appears in the media URL: "Audio" is served under "Music".
  std::string UrlMediaType() const;
  // Path of the media URL, e.g. "/Music/F1001".
  std::string MediaPath() const;
  std::string MimeType() const;
  std::string DlnaProfile() const;
  // The contentFeatures.dlna.org value the media port sends (and the
  // directory's protocolInfo promises) for the track's switches, leaving out
  // the odd values of "features-value=N".
  std::string DlnaFeatures() const;
  // The contentFeatures.dlna.org value sent to a request with AUserAgent
  // (features-by-user-agent answers televisions otherwise).
  std::string DlnaFeaturesFor(const std::string *AUserAgent) const;
  // The behaviours as a track line writes them ("a,b,slow-first-byte=250"), or "well-behaved".
  std::string BehaviourNames() const;
  // Path of the caption URL the media port announces, e.g. "/Captions/F1001.srt".
  std::string CaptionPath() const;
  // The fourth protocolInfo field the directory states for the track's
  // resource: DlnaFeatures(), changed by the directory's own switches.
  std::string DirectoryFeatures() const;
  // The transcode resource the directory offers with transcode-res,
  // transcode-404 and transcode-empty: its path ("/Transcode/F1001.lpcm"),
  // MIME type and fourth protocolInfo field.
  bool OffersTranscode() const;
  std::string TranscodePath() const;
  static constexpr const char *TranscodeMime = "audio/L16;rate=44100;channels=2";
  static constexpr const char *TranscodeFeatures =
      "DLNA.ORG_PN=LPCM;DLNA.ORG_OP=00;DLNA.ORG_CI=1;DLNA.ORG_FLAGS="
      "01700000000000000000000000000000";
};

// The largest number a switch's value may take.
constexpr int CMaxBehaviourValue = 600000;

// The malformed TimeSeekRange.dlna.org answers of "npt-answer=N", N from 0 to
// CNptAnswerShapes - 1: grammar breaks, impossible times, control bytes,
// bytes that are not UTF-8, a 60000-byte value. None holds CR or LF.
constexpr int CNptAnswerShapes = 16;
std::string MalformedNptAnswer(int AShape);

// The contentFeatures.dlna.org values of "features-value=N", N from 0 to
// CFeaturesShapes - 1: values of 60000 bytes, control bytes, bytes that are
// not UTF-8, invisible format characters, thousands of fields, markup and a
// forged log line. None holds CR or LF.
constexpr int CFeaturesShapes = 7;
std::string OddContentFeatures(int AShape);

// Parses a track line, "KEY|MEDIATYPE|SIZE|DURATION|BEHAVIOURS|NAME" (NAME may
// hold '|').
// Returns false with AError set when the line does not parse.
bool ParseTrackLine(std::string_view ALine, TSimTrack &ATrack, std::string &AError);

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
