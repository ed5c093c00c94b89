// "dlna": what the content features promise, held against what the server does.

#include "ContentFeatures.h"
#include "ExtSeekGroups.h"
#include "ExtendedChecks.h"
#include "GrammarBasics.h"

using namespace Qt::StringLiterals;

namespace {

const QString GroupTitle = u"DLNA promises against behaviour"_s;
QStringList GroupDescription() {
  return {u"Decode contentFeatures.dlna.org and hold each promise against what "
          u"the server does"_s};
}

// Builds the Information text for the decoded features: one part each for PN, OP, PS (only when
// present), CI and FLAGS, joined by "; ".
QString Describe(const TContentFeatures &AFeatures) {
  QStringList parts;
  parts += u"DLNA.ORG_PN %1"_s.arg(AFeatures.ProfileName ? QuotedEcho(*AFeatures.ProfileName)
                                                         : u"absent"_s);
  parts += AFeatures.HasOperations
               ? u"DLNA.ORG_OP time seek %1, byte seek %2"_s.arg(
                     AFeatures.TimeSeek ? u"1"_s : u"0"_s, AFeatures.ByteSeek ? u"1"_s : u"0"_s)
               : u"DLNA.ORG_OP absent or unreadable"_s;
  if (AFeatures.PlaySpeeds)
    parts += u"DLNA.ORG_PS %1"_s.arg(QuotedEcho(AFeatures.PlaySpeeds->join(u',')));
  parts += AFeatures.Converted ? u"DLNA.ORG_CI %1"_s.arg(*AFeatures.Converted ? 1 : 0)
                               : u"DLNA.ORG_CI absent"_s;
  parts +=
      AFeatures.HasFlags
          ? u"DLNA.ORG_FLAGS primary flags: %1"_s.arg(
                AFeatures.SetFlagNames.isEmpty() ? u"none"_s : AFeatures.SetFlagNames.join(u", "_s))
          : u"DLNA.ORG_FLAGS absent or unreadable"_s;
  return parts.join(u"; "_s);
}

// The range every promise check asks for: 4 KiB from the middle of the content.
QPair<qint64, qint64> MiddleRange(qint64 ASize) {
  // With no known size (zero or negative), fall back to the first 4 KiB. For example, size 10000
  // gives 5000–9095, and size 100 gives 50–99 because the end is clamped to the last byte.
  if (ASize <= 0)
    return {0, 4095};
  const qint64 first = ASize / 2;
  return {first, std::min(ASize - 1, first + 4095)};
}

} // namespace

// Runs the checks in a fixed order. The HEAD answer, the range answer and the range bounds are all
// reused later, by the realTimeInfo scan and the asked-versus-unasked comparison. A failed HEAD
// ends the group, because every later check depends on its features.
void RunDlnaChecks(TExtendedRun &ARun) {
  TExtRequest head;
  head.Head = true;
  head.Add(AskFeatures, "1");
  const TExtReply headAnswer = ARun.Request(head);
  if (!headAnswer.Completed()) {
    ARun.Verdict(TVerdictKind::Fail,
                 u"HEAD with getcontentFeatures.dlna.org: 1 got %1"_s.arg(
                     headAnswer.Error.isEmpty() ? headAnswer.StatusLine : headAnswer.Error),
                 TCheck::DlnaHead);
    return;
  }
  // The header is decoded even when it is absent. Only hasFeatures decides whether the server made
  // any promises at all.
  const bool hasFeatures = headAnswer.HasHeader("contentFeatures.dlna.org");
  const TContentFeatures features =
      DecodeContentFeatures(headAnswer.Header("contentFeatures.dlna.org"));
  if (!hasFeatures) {
    ARun.Verdict(TVerdictKind::Information,
                 u"no contentFeatures.dlna.org header: the server makes no DLNA promises"_s,
                 TCheck::DlnaContentFeatures);
  } else {
    ARun.Verdict(TVerdictKind::Information, Describe(features), TCheck::DlnaContentFeatures);
    // Each grammar finding from the decode becomes its own Warning.
    for (const QString &finding : features.Findings)
      ARun.Verdict(TVerdictKind::Warning, u"contentFeatures.dlna.org: "_s + finding,
                   TCheck::DlnaGrammar);
  }
  // Stopping is checked before each later stage, so a stopped run ends between requests and never
  // in the middle of one.
  if (ARun.Stopping())
    return;

  // The byte-seek bit against Accept-Ranges and a real range request.
  const qint64 size = ARun.ContentSize();
  const auto [first, last] = MiddleRange(size);
  TExtReply rangeAnswer;
  // The range request asks for the features. Its outcome feeds the byte-seek, DlnaRange and
  // asked-versus-unasked verdicts.
  const TRangeOutcome withFeatures = ARun.RangeRequest(first, last, true, &rangeAnswer);
  if (features.HasOperations) {
    QString acceptRanges = rangeAnswer.Header("Accept-Ranges");
    // Accept-Ranges is taken from the range answer first, and from the HEAD answer only when the
    // range answer lacks it.
    if (acceptRanges.isEmpty())
      acceptRanges = headAnswer.Header("Accept-Ranges");
    ARun.Verdict(JudgeByteSeekPromise(features.ByteSeek, acceptRanges, withFeatures),
                 TCheck::DlnaByteSeekPromise);
  } else if (hasFeatures && !features.Wildcard) {
    QStringList unknown;
    for (const TFeatureField &field : features.UnknownFields)
      unknown += QuotedEcho(field.Name, 40);
    ARun.Verdict(TVerdictKind::Warning,
                 u"contentFeatures.dlna.org has no readable DLNA.ORG_OP%1; a range request %2; "
                 u"renderers offer no seeking"_s.arg(
                     unknown.isEmpty()
                         ? QString()
                         : u" (fields not understood: %1)"_s.arg(unknown.join(u", "_s)),
                     RangeOutcomeText(withFeatures)),
                 TCheck::DlnaByteSeekPromise);
  }
  // Without a readable OP there is no promise for a broken or wrong range to break, so it becomes
  // a Fail of its own. With OP, JudgeByteSeekPromise already weighs the outcome.
  if (!features.HasOperations &&
      (withFeatures == TRangeOutcome::Broken || withFeatures == TRangeOutcome::Wrong)) {
    ARun.Verdict(TVerdictKind::Fail, u"a range request %1"_s.arg(RangeOutcomeText(withFeatures)),
                 TCheck::DlnaRange);
  }

  // The time-seek bit against a real time seek.
  if (features.HasOperations && !ARun.Stopping()) {
    const double duration = ARun.DurationSeconds();
    // The seek starts at a quarter of the duration, capped at 10 s, or at 0 when the duration is
    // unknown. For example, 20 s gives npt=5.000- and 100 s gives npt=10.000-.
    const double start = duration > 0 ? std::min(10.0, duration / 4) : 0.0;
    TExtRequest seek;
    seek.Add(AskFeatures, "1");
    seek.Add("TimeSeekRange.dlna.org", "npt=" + QByteArray::number(start, 'f', 3) + '-');
    // Only the start of the body is needed to see the seek answer.
    seek.BodyLimit = 16 * 1024;
    const TExtReply answer = ARun.Request(seek);
    // A body cut off at BodyLimit is the expected end here, not an error.
    const bool error = !answer.Error.isEmpty() && !answer.CutOff;
    ARun.Verdict(
        JudgeTimeSeekPromise(features.TimeSeek,
                             ClassifyTimeSeekAnswer(answer.Status, error,
                                                    answer.HasHeader("TimeSeekRange.dlna.org"))),
        TCheck::DlnaTimeSeekPromise);
  }

  // The conversion indicator against a stable length: two plain GETs.
  if (!ARun.Stopping()) {
    TExtRequest plain;
    plain.Add(AskFeatures, "1");
    plain.BodyLimit = 4096;
    // Two identical plain GETs are sent; JudgeConversion compares their Content-Lengths against
    // what DLNA.ORG_CI claims.
    const TExtReply one = ARun.Request(plain);
    const TExtReply two = ARun.Request(plain);
    ARun.Verdict(JudgeConversion(features.Converted, one.ContentLength(), two.ContentLength()),
                 TCheck::DlnaConversion);
  }

  // The streaming flag against the transfer mode answered.
  if (!ARun.Stopping()) {
    TExtRequest mode;
    mode.Add(AskFeatures, "1");
    mode.Add("transferMode.dlna.org", "Streaming");
    // Past a short Content-Length: a body that runs on beyond it shows.
    mode.BodyLimit = 64 * 1024;
    const TExtReply answer = ARun.Request(mode);
    // A transfer error after a success status is reported as status 0, so it counts as a failed
    // answer. An error status of 300 or above keeps its own code.
    const int status =
        !answer.Error.isEmpty() && !answer.CutOff && answer.Status < 300 ? 0 : answer.Status;
    ARun.Verdict(JudgeTransferMode(features.HasFlags,
                                   features.Flag(TPrimaryFlag::StreamingTransfer), status,
                                   answer.Header("transferMode.dlna.org")),
                 TCheck::DlnaTransferMode);
    // The HEAD, range and transfer-mode answers are scanned in that order. Only the first one
    // carrying realTimeInfo.dlna.org is judged, because of the break.
    for (const TExtReply *seen :
         std::initializer_list<const TExtReply *>{&headAnswer, &rangeAnswer, &answer})
      if (seen->HasHeader("realTimeInfo.dlna.org")) {
        const QString value = seen->Header("realTimeInfo.dlna.org");
        if (const auto error = RealTimeInfoError(value))
          ARun.Verdict(TVerdictKind::Warning, u"realTimeInfo.dlna.org: "_s + *error,
                       TCheck::DlnaRealTimeInfo);
        else
          ARun.Verdict(TVerdictKind::Pass, u"realTimeInfo.dlna.org: "_s + QuotedEcho(value),
                       TCheck::DlnaRealTimeInfo);
        break;
      }
  }

  // Seeking with and without asking for the features.
  if (!ARun.Stopping()) {
    TExtReply without;
    // The same middle range is requested again without asking for the features. The two outcomes,
    // and whether each answer carried contentFeatures, are then compared.
    const TRangeOutcome withoutFeatures = ARun.RangeRequest(first, last, false, &without);
    ARun.Verdict(JudgeAskedVsUnasked(withFeatures, withoutFeatures,
                                     rangeAnswer.HasHeader("contentFeatures.dlna.org"),
                                     without.HasHeader("contentFeatures.dlna.org")),
                 TCheck::DlnaFeaturesAsked);
  }
}

// Registers the group under the name "dlna", with RunDlnaChecks as its runner.
TExtendedGroup ExtendedGroupDlna() {
  return {u"dlna"_s, GroupTitle, GroupDescription(), &RunDlnaChecks};
}
