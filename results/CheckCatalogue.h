#pragma once

// The catalogue of checks: every check a run can name in a verdict, with its
// stable id (what the JSON's "check" holds), the verdicts it can give, what it
// means, and where it has them, why it matters to renderers and the rule it
// rests on. The suite names a check only through TCheck, so a check cannot
// reach an output without being listed here; docs/checks.md is made from this
// table (CheckListMarkdown) and a test holds the two together.

#include "ResultEvents.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <initializer_list>
#include <span>
#include <string_view>

// One enumerator per check, in the order of the table in CheckCatalogue.cpp.
enum class TCheck {
  // The run as a whole.
  RunState,
  RunParameters,
  RunDuration,
  RunDeadline,
  RunGroupFailure,
  RunBodyStore,
  // Sections 1 to 6.
  SeekRequest,
  SeekStatus,
  SeekContentSize,
  SeekContentFeatures,
  SeekByteSeekFlag,
  SeekByteSeekPromise,
  SeekTimeSeekPromise,
  SeekContentRangeStart,
  SeekContentRangeEnd,
  SeekContentRangeLength,
  SeekContentLength,
  SeekMediaLength,
  SeekTimeSeekRange,
  SeekTimeRangeStart,
  SeekTimeRangeEnd,
  SeekTimeRangeDuration,
  SeekBodyLength,
  SeekCutOff,
  // The message rules every answer is held to.
  HygieneStatusLine,
  HygieneContentEncoding,
  HygieneContentLength,
  HygieneBodyBeyondLength,
  HygieneContentType,
  Hygiene206WithoutRange,
  Hygiene206WithoutContentRange,
  HygieneContentFeaturesChange,
  // Extended group "ranges".
  RangesNotRun,
  RangesOpenStart,
  RangesOpen,
  RangesSuffix,
  RangesEndBeyond,
  RangesStartAtEnd,
  RangesStartBeyond,
  RangesTwo,
  RangesMalformedText,
  RangesMalformedReversed,
  // "bytes".
  BytesReference,
  BytesRanged,
  BytesHttp10,
  BytesBodyLength,
  // "head".
  HeadGetStatus,
  HeadHeadStatus,
  HeadContentLength,
  HeadAcceptRanges,
  HeadContentType,
  HeadContentFeatures,
  // "http".
  HttpAnswers,
  // "large".
  LargeContentLength,
  LargeNotRun,
  LargeRange,
  LargeOffsets,
  // "dlna".
  DlnaHead,
  DlnaContentFeatures,
  DlnaGrammar,
  DlnaByteSeekPromise,
  DlnaRange,
  DlnaTimeSeekPromise,
  DlnaConversion,
  DlnaTransferMode,
  DlnaRealTimeInfo,
  DlnaFeaturesAsked,
  // "timeseek".
  TimeSeekAnswer,
  TimeSeekStart,
  TimeSeekMoves,
  TimeSeekOffset,
  TimeSeekRefused,
  // "latency".
  LatencyAnswer,
  LatencyByteSeek,
  LatencyTimeSeek,
  // "parallel".
  ParallelTwo,
  ParallelBurst,
  ParallelAfterCut,
  // "captions".
  CaptionsAnnounced,
  CaptionsUrl,
  // "shapes".
  ShapesNotRun,
  ShapesSame,
  ShapesServed,
  ShapesEncoding,
  ShapesSeek,
  ShapesStable,
  ShapesBody,
  ShapesFeatures,
  ShapesUserAgent,
  ShapesOther,
  ShapesDlnaWhenAsked,
  // "directory".
  DirectoryTarget,
  DirectoryServed,
  DirectoryMimeType,
  DirectoryContentFeatures,
  DirectorySize,
  DirectoryDurationGrammar,
  DirectoryDuration,
  DirectoryBitrate,
  DirectoryTimeSeekPromise,
  DirectoryByteSeekPromise,
  DirectoryCaptions,
  DirectoryDidl,
};

// The verdicts a check can give.
class TVerdictKinds {
public:
  constexpr TVerdictKinds(std::initializer_list<TVerdictKind> AKinds) {
    for (const TVerdictKind kind : AKinds)
      FBits |= Bit(kind);
  }
  constexpr bool Has(TVerdictKind AKind) const { return (FBits & Bit(AKind)) != 0; }
  // "Pass, Warning, Fail" in the log's words and order.
  QString Text() const;

private:
  static constexpr unsigned Bit(TVerdictKind AKind) { return 1u << unsigned(AKind); }
  unsigned FBits = 0;
};

struct TCheckInfo {
  TCheck Check;
  std::string_view Id;      // "ranges.suffix": group, dot, name; lower case, digits, hyphens
  TVerdictKinds Kinds;      // what verdicts it can give
  std::string_view Meaning; // one line: what it holds the server to
  std::string_view Why;     // why it matters to renderers; empty when it has no such reason
  // What it rests on: "RFC 9110 §14.4", "DLNA.ORG_OP"; empty when nothing beyond this tool.
  std::string_view Reference;
};

// The whole table, in the order of TCheck.
std::span<const TCheckInfo> CheckCatalogue();
const TCheckInfo &CheckInfo(TCheck ACheck);
// The id the outputs carry for ACheck.
QString CheckId(TCheck ACheck);
// The entry with the id AId (as the JSON holds it); nullptr for an id the
// catalogue does not list (a file of an older version).
const TCheckInfo *FindCheck(QStringView AId);
// The web address of a reference to an RFC section ("RFC 9110 §14.4" ->
// https://www.rfc-editor.org/rfc/rfc9110#section-14.4); empty for any other.
QString ReferenceLink(std::string_view AReference);
// The group of checks a test's verdicts name ("ranges" for ranges.suffix ...):
// the one group all of them share, leaving out the message rules (hygiene.*)
// and the run's (run.*) that any test may raise; empty when they name none
// or more than one.
QString CheckGroupOf(const QList<TVerdictEvent> &AVerdicts);
// docs/checks.md as the catalogue makes it.
QString CheckListMarkdown();
