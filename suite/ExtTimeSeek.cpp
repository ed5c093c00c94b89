// "timeseek": time seeks that really move, and the time seeks that must be refused.

#include "ContentFeatures.h"
#include "ExtSeekGroups.h"
#include "ExtendedChecks.h"
#include "NptRange.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// The title names only the seeks that move, although the group also sends the seeks that must be
// refused.
const QString GroupTitle = u"Time seeks that move"_s;
QStringList GroupDescription() {
  return {u"Seek by time to several starts and check that each answer starts "
          u"where it says, with its own bytes"_s};
}

// Each sample seek hashes at most this many body bytes (64 KiB). That is enough to compare the
// starts of the answers without reading whole files.
constexpr qint64 SampleBytes = 64 * 1024;

// Every time seek also asks for content features and puts the npt value in TimeSeekRange.dlna.org.
// ARead caps the body bytes read and hashed.
TExtReply TimeSeek(TExtendedRun &ARun, const QByteArray &ANpt, qint64 ARead) {
  TExtRequest seek;
  seek.Add(AskFeatures, "1");
  seek.Add("TimeSeekRange.dlna.org", ANpt);
  seek.BodyLimit = ARead;
  return ARun.Request(seek);
}

// Builds an open-ended npt range from milliseconds: "npt=", then NptSeconds of the value with
// three decimals, then a trailing dash.
QByteArray NptFrom(qint64 AMs) {
  return "npt=" + QByteArray::number(NptSeconds(AMs), 'f', 3) + '-';
}

// True only for an error that came with a 2xx status and is not the planned body cut-off. A
// non-2xx status is left to the status classification.
bool TransportError(const TExtReply &AAnswer) {
  return !AAnswer.Error.isEmpty() && !AAnswer.CutOff && AAnswer.Status >= 200 &&
         AAnswer.Status < 300;
}

} // namespace

void RunTimeSeekChecks(TExtendedRun &ARun) {
  TExtRequest head;
  head.Head = true;
  head.Add(AskFeatures, "1");
  const TExtReply headAnswer = ARun.Request(head);
  const TContentFeatures features =
      DecodeContentFeatures(headAnswer.Header("contentFeatures.dlna.org"));
  // A promise needs both an operations field and its time seek bit. The promise decides whether an
  // unanswered seek fails or is merely noted.
  const bool promised = features.HasOperations && features.TimeSeek;
  const double duration = ARun.DurationSeconds();
  const qint64 size = ARun.ContentSize();

  // Long content is sampled at 0, 30 s and 90 s. Shorter content is sampled at 30% and 90% of its
  // duration, so 50 s gives 0, 15000 and 45000 ms. An unknown duration gives only the start.
  QList<qint64> starts;
  if (duration >= 100)
    starts = {0, 30000, 90000};
  else if (duration > 0)
    starts = {0, qint64(std::llround(duration * 300)), qint64(std::llround(duration * 900))};
  else
    starts = {0};

  QList<TTimeSeekSample> samples;
  bool answered = false;
  for (qint64 start : starts) {
    // Stopping here returns at once, so no movement, offset or refusal verdicts are given.
    if (ARun.Stopping())
      return;
    const TExtReply answer = TimeSeek(ARun, NptFrom(start), SampleBytes);
    TTimeSeekSample sample;
    sample.AskedMs = start;
    sample.Status = answer.Status;
    sample.Error = answer.Error;
    sample.AnswerHeader = answer.Header("TimeSeekRange.dlna.org");
    sample.ContentLength = answer.ContentLength();
    sample.BodyBytes = answer.BodyBytes;
    sample.BodyComplete = answer.BodyComplete();
    sample.BodyDigest = answer.Sha256;
    const TTimeSeekOutcome outcome = ClassifyTimeSeekAnswer(
        answer.Status, TransportError(answer), answer.HasHeader("TimeSeekRange.dlna.org"));
    const QString asked = QString::fromLatin1(NptFrom(start));
    // A broken answer fails whether or not time seek was promised. Any other unanswered outcome
    // fails only under a promise.
    if (outcome == TTimeSeekOutcome::Broken) {
      ARun.Verdict(TVerdictKind::Fail,
                   u"time seek %1 got %2"_s.arg(asked, answer.Error.isEmpty() ? answer.StatusLine
                                                                              : answer.Error),
                   TCheck::TimeSeekAnswer);
      continue;
    }
    if (outcome != TTimeSeekOutcome::Answered) {
      if (promised)
        ARun.Verdict(TVerdictKind::Fail,
                     u"time seek %1 %2, although DLNA.ORG_OP promises time seek"_s.arg(
                         asked, TimeSeekOutcomeText(outcome)),
                     TCheck::TimeSeekAnswer);
      continue;
    }
    answered = true;
    for (const TJudgment &judgment : JudgeTimeSeekAnswer(sample))
      ARun.Verdict(judgment, TCheck::TimeSeekStart);
    // Only answered seeks become samples, so the movement and offset judgments see those alone.
    samples += sample;
  }
  // Information only when nothing answered and nothing was promised. An unanswered promise has
  // already failed once per seek.
  if (!answered && !promised)
    ARun.Verdict(TVerdictKind::Information,
                 u"the server does not answer time seeks and does not promise them"_s,
                 TCheck::TimeSeekAnswer);
  for (const TJudgment &judgment : JudgeTimeSeekMovement(samples))
    ARun.Verdict(judgment, TCheck::TimeSeekMoves);

  // Where the body of the farthest seek starts, against start × byte rate.
  if (!samples.isEmpty() && samples.last().AskedMs > 0 && duration > 0 && size > 0 &&
      !ARun.Stopping()) {
    const TTimeSeekSample &far = samples.last();
    // Assumes a constant byte rate. For example, 6,000,000 bytes over 100 s gives 60000 bytes/s,
    // so a 90 s seek is expected near byte 5,400,000.
    const double byteRate = double(size) / duration;
    const TNptAnswer npt = ParseNptAnswer(far.AnswerHeader);
    qint64 found = -1;
    // A byte range in the answer header is taken as it stands. Otherwise a fresh 4096-byte seek is
    // hashed against a range request at the estimated offset, and found stays -1 unless both
    // hashes match.
    if (npt.Ok && npt.HasBytes) {
      found = npt.FirstByte;
    } else {
      // The same bytes by a range request at start × byte rate.
      const qint64 at = std::llround(NptSeconds(far.AskedMs) * byteRate);
      const TExtReply seek = TimeSeek(ARun, NptFrom(far.AskedMs), 4096);
      TExtReply range;
      if (ARun.RangeRequest(at, std::min(size - 1, at + 4095), false, &range) ==
              TRangeOutcome::Honoured &&
          seek.Hashed > 0 && seek.Hashed == range.Hashed && seek.Sha256 == range.Sha256)
        found = at;
    }
    ARun.Verdict(JudgeTimeSeekOffset(far.AskedMs, byteRate, found), TCheck::TimeSeekOffset);
  }

  // The time seeks that must be refused.
  struct TNegative {
    TNegativeTimeSeek Kind;
    QByteArray Npt;
  };
  QList<TNegative> negatives;
  // The refusal without the time seek bit is tried only when the bit is not promised.
  if (!promised)
    negatives.append({TNegativeTimeSeek::WithoutTimeSeekBit, NptFrom(0)});
  negatives.append({TNegativeTimeSeek::MalformedNpt, "npt=abc-"});
  // A seek one minute past the end of the stated duration.
  if (duration > 0)
    negatives.append({TNegativeTimeSeek::BeyondDuration,
                      NptFrom(qint64(std::llround(duration * 1000)) + 60000)});
  for (const TNegative &negative : negatives) {
    if (ARun.Stopping())
      break;
    const TExtReply answer = TimeSeek(ARun, negative.Npt, 4096);
    // A transport failure is judged as status 0, that is, as no answer.
    const int status = TransportError(answer) ? 0 : answer.Status;
    ARun.Verdict(JudgeNegativeTimeSeek(negative.Kind, status, answer.Error,
                                       answer.HasHeader("TimeSeekRange.dlna.org")),
                 TCheck::TimeSeekRefused);
  }
}

TExtendedGroup ExtendedGroupTimeSeek() {
  return {u"timeseek"_s, GroupTitle, GroupDescription(), &RunTimeSeekChecks};
}
