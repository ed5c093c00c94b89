// "directory": what the ContentDirectory stated about the item (protocolInfo,
// res@size, res@duration, res@bitrate, the item's other resources, caption
// promises, and what the reader noticed in its DIDL-Lite) held against what
// the resources' answers say. Runs its requests only for a target that came
// from a directory.

#include "ExtDirectory.h"

#include "ContentFeatures.h"
#include "ExtSeekGroups.h"
#include "ExtendedChecks.h"
#include "GrammarBasics.h"
#include "InvariantFormat.h"
#include "NptRange.h"

#include <QRegularExpression>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

const QString GroupTitle = u"Directory promises against the wire"_s;
QStringList GroupDescription() {
  return {u"Hold what the directory states about the item's resources (protocolInfo, size, "
          u"duration, bitrate, captions) against their answers"_s};
}

// The other resources of an item fetched at most (one request each).
constexpr int MaxOtherResources = 8;
// The reader's notes written at most; the rest are counted.
constexpr int MaxNotes = 32;
// Body bytes read of a resource: enough to see that it serves.
constexpr qint64 ServedBytes = 16 * 1024;
// A time seek's total may differ this much from res@duration: servers round.
constexpr double DurationTolerance = 0.5;

// What came back, for a verdict's text.
QString Outcome(const TExtReply &AAnswer) {
  // A request that failed shows the client's error. An answered one shows its status line.
  return AAnswer.Error.isEmpty() ? AAnswer.StatusLine : AAnswer.Error;
}

struct TMime {
  bool Ok = false;
  QString Type; // "type/subtype", lower case
  QList<QPair<QString, QString>> Parameters;
};

// For example, `video/MP4; Codecs="avc1"` gives Type "video/mp4" and the parameter ("codecs",
// "avc1"). Ok needs a slash that is neither first nor last, so "video/" and "/mp4" are not Ok. A
// parameter without '=' gets an empty value. Names are lower-cased but values keep their case.
TMime ParseMime(const QString &AText) {
  TMime mime;
  const QStringList parts = AText.split(u';');
  mime.Type = parts.first().trimmed().toLower();
  const qsizetype slash = mime.Type.indexOf(u'/');
  mime.Ok = slash > 0 && slash + 1 < mime.Type.size();
  for (qsizetype i = 1; i < parts.size(); ++i) {
    const QString part = parts.at(i).trimmed();
    if (part.isEmpty())
      continue;
    QString value = part.section(u'=', 1).trimmed();
    // Quotes are stripped only when the value both starts and ends with one, so a lone '"' stays.
    if (value.size() >= 2 && value.startsWith(u'"') && value.endsWith(u'"'))
      value = value.mid(1, value.size() - 2);
    mime.Parameters.append({part.section(u'=', 0, 0).trimmed().toLower(), value});
  }
  return mime;
}

// One resource as the directory stated it.
struct TClaim {
  QString Label; // "resource 2"
  QString Url;
  QString ProtocolInfoText;
  TProtocolInfo Info;
  std::optional<qint64> Size;
  TTargetPromises Promises;
};

// The resource as the directory stated it, for verdict texts. A missing res@size shows as
// "absent".
QString Stated(const TClaim &AClaim) {
  return u"%1 (protocolInfo %2, res@size %3)"_s.arg(
      AClaim.Label, QuotedEcho(AClaim.ProtocolInfoText, 160),
      AClaim.Size ? QString::number(*AClaim.Size) : u"absent"_s);
}

// A request's description in a verdict: "GET resource 2 with getcontentFeatures.dlna.org: 1".
QString Asked(const QString &AMethod, const TClaim &AClaim, const QString &AHow = {}) {
  return AHow.isEmpty() ? u"%1 %2"_s.arg(AMethod, AClaim.Label)
                        : u"%1 %2 with %3"_s.arg(AMethod, AClaim.Label, AHow);
}

// Holds references to the run and the target for the length of one Run. RunDirectoryChecks builds
// it as a temporary, so both references outlive it. Every Check* method issues its requests
// through FRun and records its verdicts there, so each verdict belongs to the run that owns the
// target.
class TDirectoryCheck {
public:
  TDirectoryCheck(TExtendedRun &ARun, const TMediaTarget &ATarget) : FRun(ARun), FTarget(ATarget) {}

  void Run();

private:
  TExtendedRun &FRun;
  const TMediaTarget &FTarget;

  void Verdict(const TJudgment &AJudgment, TCheck ACheck) { FRun.Verdict(AJudgment, ACheck); }
  void Verdict(TVerdictKind AKind, const QString &AText, TCheck ACheck) {
    FRun.Verdict(AKind, AText, ACheck);
  }

  // Whether a GET or HEAD was served: 200/206 (with a body for a GET).
  bool Served(const TExtReply &AAnswer, const QString &ARequest, bool AHead);
  void CheckMime(const TClaim &AClaim, const TExtReply &AAnswer, const QString &ARequest);
  void CheckFeatures(const TClaim &AClaim,
                     const QList<QPair<QString, const TExtReply *>> &AAnswers);
  void CheckLength(const TClaim &AClaim, const TExtReply &AAnswer, const QString &ARequest);
  void CheckTested(const TClaim &AClaim);
  void CheckDuration(const TClaim &AClaim);
  void CheckBitrate(const TClaim &AClaim, qint64 AAnsweredLength);
  void CheckCaptions();
  void CheckOther(const TSiblingResource &AResource);
  void CheckNotes();
};

// A GET counts as served only with status 200 or 206, no client error and at least one body byte.
// A HEAD needs only the status and no error. A served answer gives a Pass. A failed one gets a
// Fail that separates an empty body from any other outcome.
bool TDirectoryCheck::Served(const TExtReply &AAnswer, const QString &ARequest, bool AHead) {
  const bool status = AAnswer.Status == 200 || AAnswer.Status == 206;
  if (status && AAnswer.Error.isEmpty() && (AHead || AAnswer.BodyBytes > 0)) {
    Verdict(TVerdictKind::Pass,
            u"%1 answered %2%3"_s.arg(ARequest, AAnswer.StatusLine,
                                      AHead ? QString() : u" with a body"_s),
            TCheck::DirectoryServed);
    return true;
  }
  if (status && AAnswer.Error.isEmpty())
    Verdict(TVerdictKind::Fail,
            u"%1 answered %2 with an empty body (expected the bytes of the resource the "
            u"directory lists)"_s.arg(ARequest, AAnswer.StatusLine),
            TCheck::DirectoryServed);
  else
    Verdict(TVerdictKind::Fail,
            u"%1 got %2 (expected 200 or 206: the directory lists the resource)"_s.arg(
                ARequest, Outcome(AAnswer)),
            TCheck::DirectoryServed);
  return false;
}

void TDirectoryCheck::CheckMime(const TClaim &AClaim, const TExtReply &AAnswer,
                                const QString &ARequest) {
  Verdict(JudgeMimeType(AClaim.Info.ContentFormat, AAnswer.Header("Content-Type"), ARequest),
          TCheck::DirectoryMimeType);
}

void TDirectoryCheck::CheckFeatures(const TClaim &AClaim,
                                    const QList<QPair<QString, const TExtReply *>> &AAnswers) {
  const QString stated = AClaim.Info.AdditionalInfo.trimmed();
  // A protocolInfo whose fourth field states no DLNA promise gives one Information verdict and no
  // comparison. An empty field is shown as "*".
  if (!AClaim.Promises.Stated()) {
    Verdict(TVerdictKind::Information,
            u"%1: the protocolInfo's fourth field is %2: no DLNA promise to compare"_s.arg(
                AClaim.Label, QuotedEcho(stated.isEmpty() ? u"*"_s : stated)),
            TCheck::DirectoryContentFeatures);
    return;
  }
  QStringList silent;
  bool any = false;
  // Each answer carrying contentFeatures.dlna.org is compared field by field with the stated
  // value. Answers without the header are collected in silent. The Warning comes only when no
  // answer carried the header at all.
  for (const auto &[request, answer] : AAnswers) {
    if (!answer->HasHeader("contentFeatures.dlna.org")) {
      silent += request;
      continue;
    }
    any = true;
    const QString sent = answer->Header("contentFeatures.dlna.org");
    const QStringList differences = FeatureDifferences(stated, sent);
    if (differences.isEmpty())
      Verdict(TVerdictKind::Pass,
              u"%1 got contentFeatures.dlna.org %2, as the directory's protocolInfo states"_s.arg(
                  request, QuotedEcho(sent, 160)),
              TCheck::DirectoryContentFeatures);
    else
      Verdict(TVerdictKind::Fail,
              u"%1 got contentFeatures.dlna.org %2 where the directory's protocolInfo states %3: "
              u"%4"_s.arg(request, QuotedEcho(sent, 160), QuotedEcho(stated, 160),
                          differences.join(u"; "_s)),
              TCheck::DirectoryContentFeatures);
  }
  if (!any)
    Verdict(TVerdictKind::Warning,
            u"the directory's protocolInfo promises %1, but no contentFeatures.dlna.org came "
            u"back (%2): renderers that read the header offer no seeking"_s.arg(
                QuotedEcho(stated, 160), silent.join(u", "_s)),
            TCheck::DirectoryContentFeatures);
}

void TDirectoryCheck::CheckLength(const TClaim &AClaim, const TExtReply &AAnswer,
                                  const QString &ARequest) {
  // Runs only when res@size is stated. The whole length comes from a 206's Content-Range total or
  // a 200's Content-Length. Any other answer gives no verdict. Example: res@size 5000 and a 206
  // with Content-Range bytes 0-4095/5000 give a total of 5000 and a Pass.
  if (!AClaim.Size)
    return;
  qint64 answered = -1;
  QString what;
  if (AAnswer.Status == 206 && AAnswer.RangeTotal >= 0) {
    answered = AAnswer.RangeTotal;
    what = u"a Content-Range total of %1"_s.arg(answered);
  } else if (AAnswer.Status == 200 && AAnswer.ContentLength() >= 0) {
    answered = AAnswer.ContentLength();
    what = u"Content-Length %1"_s.arg(answered);
  } else {
    return; // nothing that states the whole length
  }
  if (answered == *AClaim.Size)
    Verdict(TVerdictKind::Pass, u"%1 answered %2, as res@size states"_s.arg(ARequest, what),
            TCheck::DirectorySize);
  else
    Verdict(TVerdictKind::Fail,
            u"%1 answered %2 where res@size states %3"_s.arg(ARequest, what).arg(*AClaim.Size),
            TCheck::DirectorySize);
}

void TDirectoryCheck::CheckDuration(const TClaim &AClaim) {
  // The grammar verdict comes first and needs no request. The time seek follows only if the run is
  // not stopping.
  const QString text = FTarget.DurationText;
  if (text.isEmpty()) {
    Verdict(TVerdictKind::Information,
            u"%1 has no res@duration: renderers show no length and offer no time seek"_s.arg(
                AClaim.Label),
            TCheck::DirectoryDurationGrammar);
  } else if (StrictResourceDuration(text)) {
    Verdict(TVerdictKind::Pass, u"res@duration %1 is H+:MM:SS[.F+]"_s.arg(QuotedEcho(text)),
            TCheck::DirectoryDurationGrammar);
  } else {
    Verdict(TVerdictKind::Warning,
            u"res@duration %1 is not H+:MM:SS[.F+] or H+:MM:SS.F0/F1 (minutes and seconds of "
            u"two digits): renderers reject it"_s.arg(QuotedEcho(text)),
            TCheck::DirectoryDurationGrammar);
  }
  if (FRun.Stopping())
    return;

  // A time seek from the start: the promise of DLNA.ORG_OP, and the total it states.
  TExtRequest seek;
  seek.Add(AskFeatures, "1");
  seek.Add("TimeSeekRange.dlna.org", "npt=0.000-");
  seek.BodyLimit = ServedBytes;
  // The answer's body is read up to ServedBytes only, so a cut-off here is the expected end of the
  // read.
  const TExtReply answer = FRun.Request(seek);
  const QString asked = Asked(u"GET"_s, AClaim, u"TimeSeekRange.dlna.org: npt=0.000-"_s);
  // A client error counts against the seek only on a 2xx answer that was not cut off at the body
  // limit. A status of 0, meaning no answer, is also passed on as an error.
  const bool error =
      !answer.Error.isEmpty() && !answer.CutOff && answer.Status >= 200 && answer.Status < 300;
  const TTimeSeekOutcome outcome = ClassifyTimeSeekAnswer(
      answer.Status, error || answer.Status == 0, answer.HasHeader("TimeSeekRange.dlna.org"));
  const std::optional<bool> promised = AClaim.Promises.TimeSeek;
  const QString got = u"%1 (%2)"_s.arg(TimeSeekOutcomeText(outcome), Outcome(answer));
  // The verdict ladder works as follows. With no DLNA.ORG_OP stated, the result is Information.
  // With time seek promised, anything but Answered fails and Answered passes. With time seek not
  // promised, Broken fails, Answered is only Information because the server seeks anyway, and a
  // refusal passes.
  if (!promised)
    Verdict(TVerdictKind::Information,
            u"the directory's protocolInfo states no DLNA.ORG_OP; %1 was %2"_s.arg(asked, got),
            TCheck::DirectoryTimeSeekPromise);
  else if (*promised && outcome != TTimeSeekOutcome::Answered)
    Verdict(TVerdictKind::Fail,
            u"the directory's DLNA.ORG_OP promises time seek; %1 was %2 (expected an answer "
            u"with TimeSeekRange.dlna.org)"_s.arg(asked, got),
            TCheck::DirectoryTimeSeekPromise);
  else if (*promised)
    Verdict(TVerdictKind::Pass,
            u"the directory's DLNA.ORG_OP promises time seek; %1 was %2"_s.arg(asked, got),
            TCheck::DirectoryTimeSeekPromise);
  else if (outcome == TTimeSeekOutcome::Broken)
    Verdict(TVerdictKind::Fail,
            u"the directory's DLNA.ORG_OP does not promise time seek; %1 was %2 (expected 406 "
            u"or an answer)"_s.arg(asked, got),
            TCheck::DirectoryTimeSeekPromise);
  else
    Verdict(outcome == TTimeSeekOutcome::Answered ? TVerdictKind::Information : TVerdictKind::Pass,
            u"the directory's DLNA.ORG_OP does not promise time seek; %1 was %2"_s.arg(asked, got),
            TCheck::DirectoryTimeSeekPromise);
  // Only an answered time seek carries a total to compare with res@duration.
  if (outcome != TTimeSeekOutcome::Answered)
    return;

  const QString value = answer.Header("TimeSeekRange.dlna.org");
  const TNptAnswer npt = ParseNptAnswer(value);
  // An answer that breaks the grammar elsewhere (the timeseek group judges
  // that) may still state its total, e.g. "npt=0.000-300.000/0.000".
  std::optional<qint64> totalMs = npt.DurationMs;
  // When the answer does not parse, the total is taken from the text between '/' and a space or
  // the end, made of digits, colons and dots. If that does not read either, a Warning ends the
  // check.
  if (!npt.Ok) {
    static const QRegularExpression total(u"^npt=[^/]*/([0-9:.]+)(?: |$)"_s);
    const QRegularExpressionMatch match = total.match(value);
    totalMs = match.hasMatch() ? ParseNptTimeMs(match.captured(1)) : std::nullopt;
    if (!totalMs) {
      Verdict(TVerdictKind::Warning,
              u"%1 was answered with TimeSeekRange.dlna.org %2, which does not read: %3"_s.arg(
                  asked, QuotedEcho(value), npt.Error),
              TCheck::DirectoryDuration);
      return;
    }
  }
  // An answer that parses but states no total, written '*', leaves nothing to compare.
  if (!totalMs) {
    Verdict(TVerdictKind::Information,
            u"%1 was answered with TimeSeekRange.dlna.org %2: no total (*) to compare with "
            u"res@duration"_s.arg(asked, QuotedEcho(value)),
            TCheck::DirectoryDuration);
    return;
  }
  const double total = NptSeconds(*totalMs);
  // FTarget.Duration is empty when res@duration did not read, even if DurationText is set.
  if (!FTarget.Duration) {
    Verdict(TVerdictKind::Information,
            u"%1 was answered with a total of %2; the directory states no readable duration"_s.arg(
                asked, SecondsText(total)),
            TCheck::DirectoryDuration);
    return;
  }
  const double stated = *FTarget.Duration;
  // A total of 0 for a resource with a positive duration gets its own Fail. Otherwise the
  // tolerance applies: with res@duration 300.0 s, a total of 300.4 s passes and 300.6 s fails.
  if (*totalMs == 0 && stated > 0)
    FRun.Verdict(TVerdictKind::Fail,
                 u"%1 was answered with TimeSeekRange.dlna.org %2: a total of 0 for a "
                 u"resource of %3 (res@duration %4)"_s.arg(asked, QuotedEcho(value),
                                                           SecondsText(stated),
                                                           QuotedEcho(FTarget.DurationText)),
                 TCheck::DirectoryDuration);
  else if (std::abs(total - stated) > DurationTolerance)
    FRun.Verdict(TVerdictKind::Fail,
                 u"%1 was answered with a total of %2 where res@duration %3 states %4 "
                 u"(expected within ±0.5 s)"_s.arg(asked, SecondsText(total),
                                                   QuotedEcho(FTarget.DurationText),
                                                   SecondsText(stated)),
                 TCheck::DirectoryDuration);
  else
    Verdict(TVerdictKind::Pass,
            u"%1 was answered with a total of %2; res@duration %3 states %4 (within ±0.5 s)"_s.arg(
                asked, SecondsText(total), QuotedEcho(FTarget.DurationText), SecondsText(stated)),
            TCheck::DirectoryDuration);
}

// Without res@bitrate there is no verdict. The size is res@size, else the length the caller
// passes, which is -1 when none is usable.
void TDirectoryCheck::CheckBitrate(const TClaim &AClaim, qint64 AAnsweredLength) {
  const std::optional<qint64> bitrate = FTarget.Directory.Bitrate;
  if (!bitrate)
    return;
  const qint64 size = AClaim.Size.value_or(AAnsweredLength);
  // A size of 0 or less, or a missing or non-positive duration, gives Information and keeps
  // JudgeBitrate from dividing by zero.
  if (size <= 0 || !FTarget.Duration || *FTarget.Duration <= 0) {
    Verdict(TVerdictKind::Information,
            u"res@bitrate %1: no size and duration to hold it against"_s.arg(*bitrate),
            TCheck::DirectoryBitrate);
    return;
  }
  Verdict(JudgeBitrate(*bitrate, size, *FTarget.Duration, AClaim.Promises.Converted),
          TCheck::DirectoryBitrate);
}

// The requests run in this order: a whole GET, a HEAD, a range from the start, then the time seek
// inside CheckDuration. The run's stop flag is checked between them. The feature comparison waits
// for the HEAD so it can judge both answers together.
void TDirectoryCheck::CheckTested(const TClaim &AClaim) {
  // A whole GET that asks for the features, and a HEAD that does not.
  TExtRequest get;
  get.Add(AskFeatures, "1");
  get.BodyLimit = ServedBytes;
  const TExtReply whole = FRun.Request(get);
  const QString getText = Asked(u"GET"_s, AClaim, u"getcontentFeatures.dlna.org: 1"_s);
  const bool served = Served(whole, getText, false);
  // MIME type and length are judged only on a GET that served.
  if (served) {
    CheckMime(AClaim, whole, getText);
    CheckLength(AClaim, whole, getText);
  }
  if (FRun.Stopping())
    return;
  TExtRequest head;
  head.Head = true;
  const TExtReply headAnswer = FRun.Request(head);
  const QString headText = Asked(u"HEAD"_s, AClaim);
  // The HEAD's length is judged only when the request completed.
  if (headAnswer.Completed())
    CheckLength(AClaim, headAnswer, headText);
  // The HEAD answer joins the comparison even if it failed. It then simply lacks the header and is
  // listed among the silent answers.
  if (served)
    CheckFeatures(AClaim, {{getText, &whole}, {headText, &headAnswer}});
  if (!AClaim.Size)
    Verdict(TVerdictKind::Information,
            AClaim.Promises.Converted.value_or(false)
                ? u"%1 has no res@size: a converted resource (DLNA.ORG_CI=1) whose length is not "
                  u"known before it is made"_s.arg(AClaim.Label)
                : u"%1 has no res@size: renderers show no progress by bytes"_s.arg(AClaim.Label),
            TCheck::DirectorySize);
  if (FRun.Stopping())
    return;

  // A range from the start: the byte-seek promise, and the Content-Range total.
  const qint64 last = AClaim.Size ? std::min<qint64>(*AClaim.Size - 1, 4095) : 4095;
  TExtReply ranged;
  const TRangeOutcome range = FRun.RangeRequest(0, std::max<qint64>(last, 0), true, &ranged);
  const QString rangeText =
      Asked(u"GET"_s, AClaim, u"Range: bytes=0-%1"_s.arg(std::max<qint64>(last, 0)));
  // A 206 here states its total in Content-Range. A server that ignores the range answers 200,
  // whose Content-Length is judged instead.
  CheckLength(AClaim, ranged, rangeText);
  const std::optional<bool> promised = AClaim.Promises.ByteSeek;
  const QString got = u"%1 (%2)"_s.arg(RangeOutcomeText(range), Outcome(ranged));
  // The same ladder as the time seek. When byte seek is not promised, only a Wrong or Broken range
  // answer fails, and an honoured range is Information.
  if (!promised)
    Verdict(TVerdictKind::Information,
            u"the directory's protocolInfo states no DLNA.ORG_OP; %1 was %2"_s.arg(rangeText, got),
            TCheck::DirectoryByteSeekPromise);
  else if (*promised && range != TRangeOutcome::Honoured)
    Verdict(TVerdictKind::Fail,
            u"the directory's DLNA.ORG_OP promises byte seek; %1 was %2 (expected 206 with the "
            u"range asked)"_s.arg(rangeText, got),
            TCheck::DirectoryByteSeekPromise);
  else if (*promised)
    Verdict(TVerdictKind::Pass,
            u"the directory's DLNA.ORG_OP promises byte seek; %1 was %2"_s.arg(rangeText, got),
            TCheck::DirectoryByteSeekPromise);
  else if (range == TRangeOutcome::Wrong || range == TRangeOutcome::Broken)
    Verdict(
        TVerdictKind::Fail,
        u"the directory's DLNA.ORG_OP does not promise byte seek; %1 was %2"_s.arg(rangeText, got),
        TCheck::DirectoryByteSeekPromise);
  else
    Verdict(
        range == TRangeOutcome::Honoured ? TVerdictKind::Information : TVerdictKind::Pass,
        u"the directory's DLNA.ORG_OP does not promise byte seek; %1 was %2"_s.arg(rangeText, got),
        TCheck::DirectoryByteSeekPromise);
  if (FRun.Stopping())
    return;

  CheckDuration(AClaim);
  const bool unconverted = !AClaim.Promises.Converted.value_or(false);
  // The GET's Content-Length stands in for a missing res@size only on a 200 for unconverted
  // content. Otherwise -1 is passed, so a claim without res@size gets Information.
  CheckBitrate(AClaim, whole.Status == 200 && unconverted ? whole.ContentLength() : -1);
}

// Follows the same announcement path as the captions group, but only when the directory promises
// captions. A Pass here needs just a 200 with a body, not a caption type.
void TDirectoryCheck::CheckCaptions() {
  const QList<TCaptionClaim> &claims = FTarget.Directory.Captions;
  if (claims.isEmpty()) {
    Verdict(TVerdictKind::Information, u"the directory promises no captions for the item"_s,
            TCheck::DirectoryCaptions);
    return;
  }
  QStringList promised;
  for (const TCaptionClaim &claim : claims)
    promised += u"%1 %2"_s.arg(claim.Source, QuotedEcho(claim.Url, 120));
  TExtRequest head;
  head.Head = true;
  head.Add("getCaptionInfo.sec", "1");
  const TExtReply answer = FRun.Request(head);
  const QString asked = u"HEAD with getCaptionInfo.sec: 1"_s;
  // Without the header, the directory's promise goes unmet, so the result is a Warning. The
  // captions group rates the same case as Information.
  if (!answer.HasHeader("CaptionInfo.sec")) {
    Verdict(TVerdictKind::Warning,
            u"the directory promises captions (%1), but %2 got %3 without CaptionInfo.sec: "
            u"televisions show none"_s.arg(promised.join(u", "_s), asked, Outcome(answer)),
            TCheck::DirectoryCaptions);
    return;
  }
  const QString announced = answer.Header("CaptionInfo.sec");
  const TMediaServerUrl where = OnMediaServer(announced, FRun.Url());
  if (where.Kind == TMediaServerUrl::TKind::NotHttp) {
    Verdict(TVerdictKind::Warning,
            u"the directory promises captions (%1); %2 got CaptionInfo.sec %3, which is not an "
            u"http URL"_s.arg(promised.join(u", "_s), asked, QuotedEcho(announced)),
            TCheck::DirectoryCaptions);
    return;
  }
  if (where.Kind == TMediaServerUrl::TKind::OtherServer) {
    Verdict(TVerdictKind::Information,
            u"%1 got CaptionInfo.sec %2, on another server than the media: not fetched"_s.arg(
                asked, QuotedEcho(announced)),
            TCheck::DirectoryCaptions);
    return;
  }
  TExtRequest fetch;
  fetch.Url = where.Url;
  fetch.BodyLimit = 64 * 1024;
  const TExtReply captions = FRun.Request(fetch);
  if (captions.Status == 200 && captions.Error.isEmpty() && captions.BodyBytes > 0)
    Verdict(TVerdictKind::Pass,
            u"the directory promises captions; %1 got CaptionInfo.sec %2, which answered %3 "
            u"with a body"_s.arg(asked, QuotedEcho(announced), captions.StatusLine),
            TCheck::DirectoryCaptions);
  else
    Verdict(TVerdictKind::Warning,
            u"the directory promises captions; %1 got CaptionInfo.sec %2, which answered %3 "
            u"(expected 200 with the captions)"_s.arg(
                asked, QuotedEcho(announced),
                captions.BodyBytes == 0 && captions.Status == 200 ? u"200 with an empty body"_s
                                                                  : Outcome(captions)),
            TCheck::DirectoryCaptions);
}

// Another resource of the item is judged like the tested one, but with one GET only. Its label is
// one-based from the zero-based Index, and its promises come from its own protocolInfo.
void TDirectoryCheck::CheckOther(const TSiblingResource &AResource) {
  TClaim claim;
  claim.Label = u"resource %1"_s.arg(AResource.Index + 1);
  claim.Url = AResource.Url;
  claim.ProtocolInfoText = AResource.ProtocolInfoText;
  claim.Info = ParseProtocolInfo(AResource.ProtocolInfoText);
  claim.Size = AResource.Size;
  claim.Promises = PromisesOf(claim.Info.AdditionalInfo, u"protocolInfo"_s);
  const TMediaServerUrl where = OnMediaServer(AResource.Url, FRun.Url());
  // Only a Fetch result is requested. A URL that does not parse or points to another server gets
  // the same Information.
  if (where.Kind != TMediaServerUrl::TKind::Fetch) {
    Verdict(TVerdictKind::Information,
            u"%1 %2 is not on the media's server (scheme, host and port): not fetched"_s.arg(
                claim.Label, QuotedEcho(AResource.Url, 160)),
            TCheck::DirectoryServed);
    return;
  }
  Verdict(TVerdictKind::Information, u"the directory lists "_s + Stated(claim),
          TCheck::DirectoryServed);
  TExtRequest get;
  get.Url = where.Url;
  get.Add(AskFeatures, "1");
  get.BodyLimit = ServedBytes;
  const TExtReply answer = FRun.Request(get);
  const QString asked = Asked(u"GET"_s, claim, u"getcontentFeatures.dlna.org: 1"_s);
  if (!Served(answer, asked, false))
    return;
  CheckMime(claim, answer, asked);
  CheckLength(claim, answer, asked);
  // A caption resource carries no media features, so its contentFeatures.dlna.org is not compared.
  if (!AResource.Caption)
    CheckFeatures(claim, {{asked, &answer}});
}

void TDirectoryCheck::CheckNotes() {
  const QList<TDirectoryNote> &notes = FTarget.Directory.Notes;
  // At most MaxNotes warnings are written. With 40 notes, 32 are listed and one Information counts
  // the remaining 8.
  for (qsizetype i = 0; i < notes.size() && i < MaxNotes; ++i) {
    Verdict(TVerdictKind::Warning, DirectoryNoteText(notes.at(i)), TCheck::DirectoryDidl);
  }
  if (notes.size() > MaxNotes)
    Verdict(TVerdictKind::Information,
            u"%1 more notes on the directory's answer not listed"_s.arg(notes.size() - MaxNotes),
            TCheck::DirectoryDidl);
  // The Pass comes only when the reader noted nothing.
  if (notes.isEmpty())
    Verdict(TVerdictKind::Pass,
            u"the directory's answers for the item read without a note (escaping, namespaces, "
            u"characters, counts, pages, hosts)"_s,
            TCheck::DirectoryDidl);
}

// A target that did not come from a directory gets one Information verdict and no requests.
void TDirectoryCheck::Run() {
  if (FTarget.Origin.Kind != TTargetKind::Directory) {
    Verdict(TVerdictKind::Information,
            u"the target did not come from a directory: no directory promises to compare"_s,
            TCheck::DirectoryTarget);
    return;
  }
  TClaim tested;
  // ResourceIndex is zero-based. The label counts from 1.
  tested.Label = u"resource %1"_s.arg(FTarget.Origin.ResourceIndex + 1);
  tested.Url = FTarget.Url;
  tested.ProtocolInfoText = FTarget.Origin.ProtocolInfo;
  tested.Info = FTarget.ProtocolInfo;
  tested.Size = FTarget.Size;
  tested.Promises = FTarget.Promises;
  const TDirectoryClaims &claims = FTarget.Directory;
  Verdict(TVerdictKind::Information,
          u"the directory lists %1, res@duration %2, res@bitrate %3; %4 other http-get "
          u"resource(s), %5 caption promise(s)"_s
              .arg(Stated(tested),
                   FTarget.DurationText.isEmpty() ? u"absent"_s : QuotedEcho(FTarget.DurationText),
                   claims.Bitrate ? QString::number(*claims.Bitrate) : u"absent"_s)
              .arg(claims.Others.size())
              .arg(claims.Captions.size()),
          TCheck::DirectoryTarget);
  CheckTested(tested);
  if (!FRun.Stopping())
    CheckCaptions();
  // At most MaxOtherResources siblings are fetched, in directory order. Stopping inside this loop
  // returns before CheckNotes.
  for (qsizetype i = 0; i < claims.Others.size() && i < MaxOtherResources; ++i) {
    if (FRun.Stopping())
      return;
    CheckOther(claims.Others.at(i));
  }
  if (claims.Others.size() > MaxOtherResources)
    Verdict(TVerdictKind::Information,
            u"%1 more resources of the item not fetched"_s.arg(claims.Others.size() -
                                                               MaxOtherResources),
            TCheck::DirectoryServed);
  // Makes no request. It runs whenever the loop above did not return early.
  CheckNotes();
}

void RunDirectoryChecks(TExtendedRun &ARun) {
  // The temporary lives until Run returns, so its references to the run and the target stay valid
  // throughout.
  TDirectoryCheck(ARun, ARun.Target()).Run();
}

} // namespace

// Accepts H+:MM:SS with minutes and seconds from 00 to 59, optionally followed by .F+ or .F0/F1.
bool StrictResourceDuration(const QString &AText) {
  static const QRegularExpression pattern(
      u"^(\\d+):[0-5]\\d:[0-5]\\d(?:\\.(\\d+)(?:/(\\d+))?)?$"_s);
  const QRegularExpressionMatch match = pattern.match(AText);
  if (!match.hasMatch())
    return false;
  // With no "/F1" part, the pattern match alone decides.
  if (match.captured(3).isEmpty())
    return true;
  // F0/F1: F0 below F1, compared as digit strings (any length).
  QString over = match.captured(3);
  QString part = match.captured(2);
  while (over.size() > 1 && over.startsWith(u'0'))
    over.remove(0, 1);
  while (part.size() > 1 && part.startsWith(u'0'))
    part.remove(0, 1);
  // F1 of 0, in any number of zeros, is rejected.
  if (over == u"0"_s)
    return false;
  // After leading zeros are stripped, the shorter digit string is the smaller number, and equal
  // lengths compare character by character. "1:02:03.1/3" gives 1 against 3 and passes.
  // "0:00:01.5/4" fails, and so does "0:00:01.4/4".
  return part.size() < over.size() || (part.size() == over.size() && part < over);
}

TJudgment JudgeMimeType(const QString &AStated, const QString &AContentType,
                        const QString &ARequest) {
  const QString stated = AStated.trimmed();
  // An empty or "*" MIME field states nothing, so the result is Information, not a Fail.
  if (stated.isEmpty() || stated == u"*"_s)
    return {TVerdictKind::Information,
            u"the protocolInfo states no MIME type (%1): nothing to compare with %2's "
            u"Content-Type"_s.arg(QuotedEcho(stated), ARequest)};
  if (AContentType.trimmed().isEmpty())
    return {TVerdictKind::Warning,
            u"%1 got no Content-Type where the directory's protocolInfo states %2: renderers "
            u"guess the format"_s.arg(ARequest, QuotedEcho(stated))};
  const TMime want = ParseMime(stated);
  const TMime got = ParseMime(AContentType);
  const QString mismatch =
      u"%1 got Content-Type %2 where the directory's protocolInfo states %3"_s.arg(
          ARequest, QuotedEcho(AContentType), QuotedEcho(stated));
  // The type/subtype must match exactly after lower-casing. Each stated parameter must appear in
  // the answer with a value equal ignoring case. Extra parameters in the answer are allowed.
  // Stated "audio/mpeg" against "audio/mpeg; charset=x" passes.
  if (!want.Ok || !got.Ok || want.Type != got.Type)
    return {TVerdictKind::Fail, mismatch};
  for (const auto &[name, value] : want.Parameters) {
    const auto found =
        std::find_if(got.Parameters.cbegin(), got.Parameters.cend(),
                     [&name](const QPair<QString, QString> &AGot) { return AGot.first == name; });
    if (found == got.Parameters.cend())
      return {TVerdictKind::Fail, mismatch + u" (parameter %1 missing)"_s.arg(QuotedEcho(name))};
    if (found->second.compare(value, Qt::CaseInsensitive) != 0)
      return {TVerdictKind::Fail, mismatch + u" (parameter %1 differs)"_s.arg(QuotedEcho(name))};
  }
  return {TVerdictKind::Pass,
          u"%1 got Content-Type %2, as the directory's protocolInfo states "
          u"(%3)"_s.arg(ARequest, QuotedEcho(AContentType), QuotedEcho(stated))};
}

TJudgment JudgeBitrate(qint64 ABitrate, qint64 ASize, double ADurationSeconds,
                       std::optional<bool> AConverted) {
  // The expected rate is in bytes per second. Callers ensure a positive duration. Example: size
  // 30,000,000 over 300 s gives 100,000 bytes/s.
  const double expected = double(ASize) / ADurationSeconds;
  const double ratio = double(ABitrate) / expected;
  const QString figures =
      u"res@bitrate %1 against size ÷ duration = %2 ÷ %3 = %4 bytes/s"_s.arg(ABitrate)
          .arg(ASize)
          .arg(FormatFixed(ADurationSeconds, 3), FormatFixed(expected, 0));
  // Continuing that example: a bitrate of 800,000 gives a ratio of 8 and a Warning for bits given
  // as bytes. A bitrate of 110,000 gives a ratio of 1.1 and a Pass. A bitrate of 150,000 gives 1.5
  // and Information, "differs by 50 %". The ±20 % bands around 1 and 8 do not overlap.
  if (std::abs(ratio / 8.0 - 1.0) <= 0.2)
    return {TVerdictKind::Warning,
            figures + u": about eight times too large, bit/s given where bytes/s are meant"_s};
  if (std::abs(ratio - 1.0) <= 0.2)
    return {TVerdictKind::Pass, figures + u" (within ±20 %)"_s};
  if (AConverted.value_or(false))
    return {TVerdictKind::Information,
            figures + u": differs by more than 20 %, on converted content (DLNA.ORG_CI=1)"_s};
  return {TVerdictKind::Information,
          figures + u": differs by %1 %"_s.arg(FormatFixed((ratio - 1.0) * 100.0, 0))};
}

QStringList FeatureDifferences(const QString &AStated, const QString &ASent) {
  const TContentFeatures stated = DecodeContentFeatures(AStated);
  const TContentFeatures sent = DecodeContentFeatures(ASent);
  QStringList differences;
  if (stated.ProfileName && sent.ProfileName && *stated.ProfileName != *sent.ProfileName)
    differences += u"DLNA.ORG_PN %1 against %2"_s.arg(QuotedEcho(*sent.ProfileName),
                                                      QuotedEcho(*stated.ProfileName));
  const auto bit = [](bool AValue) { return AValue ? u"1"_s : u"0"_s; };
  if (stated.HasOperations && sent.HasOperations &&
      (stated.TimeSeek != sent.TimeSeek || stated.ByteSeek != sent.ByteSeek))
    differences += u"DLNA.ORG_OP %1%2 against %3%4"_s.arg(
        bit(sent.TimeSeek), bit(sent.ByteSeek), bit(stated.TimeSeek), bit(stated.ByteSeek));
  if (stated.Converted && sent.Converted && *stated.Converted != *sent.Converted)
    differences += u"DLNA.ORG_CI %1 against %2"_s.arg(bit(*sent.Converted), bit(*stated.Converted));
  if (stated.HasFlags && sent.HasFlags && stated.PrimaryFlags != sent.PrimaryFlags)
    differences += u"DLNA.ORG_FLAGS primary flags %1 against %2"_s.arg(
        sent.SetFlagNames.isEmpty() ? u"none"_s : sent.SetFlagNames.join(u", "_s),
        stated.SetFlagNames.isEmpty() ? u"none"_s : stated.SetFlagNames.join(u", "_s));
  return differences;
}

TExtendedGroup ExtendedGroupDirectory() {
  return {u"directory"_s, GroupTitle, GroupDescription(), &RunDirectoryChecks};
}
