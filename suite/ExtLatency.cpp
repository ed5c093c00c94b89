// "latency": how long a seek takes, by libcurl's own per-request times.

#include "ExtSeekGroups.h"
#include "ExtendedChecks.h"
#include "NptRange.h"

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

const QString GroupTitle = u"Seek latency"_s;
QStringList GroupDescription() {
  return {u"Connect, time to first byte, time to the first second of media and "
          u"throughput of byte seeks and time seeks, each repeated"_s};
}

// Bytes read per seek: one second of media where the byte rate is known.
constexpr qint64 FallbackBytes = 64 * 1024;
constexpr qint64 MaxSeekBytes = 8 * 1024 * 1024;

// Adds one seek's figures; a failed seek gives its FAIL line instead.
void Take(TExtendedRun &ARun, TLatencyFigures &AFigures, const TExtReply &AAnswer,
          const QString &AWhat, qint64 AOneSecond) {
  const bool failed =
      AAnswer.Status == 0 || AAnswer.Status >= 400 || (!AAnswer.Error.isEmpty() && !AAnswer.CutOff);
  if (failed) {
    ARun.Verdict(
        TVerdictKind::Fail,
        u"%1 got %2"_s.arg(AWhat, AAnswer.Error.isEmpty() ? AAnswer.StatusLine : AAnswer.Error),
        TCheck::LatencyAnswer);
    return;
  }
  const THttpTimings &t = AAnswer.Timings;
  if (t.Connect >= 0)
    AFigures.Connect += t.Connect;
  if (t.FirstByte >= 0)
    AFigures.FirstByte += t.FirstByte;
  if (AOneSecond > 0 && AAnswer.BodyBytes >= AOneSecond && t.Total >= 0)
    AFigures.FirstSecond += t.Total;
  if (t.Total > t.FirstByte && t.FirstByte >= 0 && AAnswer.BodyBytes > 0)
    AFigures.BytesPerSecond += double(AAnswer.BodyBytes) / (t.Total - t.FirstByte);
}

} // namespace

namespace {

// Whether the first seek of a kind was answered as that seek: a server that
// does not offer the kind is told once, as Information, and only the other
// kind is measured. A refusal is a FAIL only where section 2 found the kind
// supported (the other seeks' failures are FAIL lines of their own).
bool FirstSeekAnswered(TExtendedRun &ARun, const TExtReply &AAnswer, bool AAnswered,
                       std::optional<bool> AFound, const QString &AKind, const QString &AOther) {
  if (AAnswered || AAnswer.Broken() || (AAnswer.Status >= 400 && AFound.value_or(false)) ||
      AAnswer.Status >= 500)
    return true;
  const QString got = AAnswer.Status >= 400 ? AAnswer.StatusLine
                                            : u"%1 (not a %2)"_s.arg(AAnswer.StatusLine, AKind);
  ARun.Verdict(TVerdictKind::Information,
               u"%1s are not supported%2: the first got %3; %4s measured only"_s.arg(
                   AKind, AFound.has_value() && !*AFound ? u" (as section 2 found)"_s : QString(),
                   got, AOther),
               TCheck::LatencyAnswer);
  return false;
}

} // namespace

void RunLatencyChecks(TExtendedRun &ARun) {
  const int count = ARun.Repeat();
  const qint64 size = ARun.ContentSize();
  const double duration = ARun.DurationSeconds();
  const qint64 oneSecond =
      size > 0 && duration > 0 ? qint64(std::llround(double(size) / duration)) : 0;
  const qint64 perSeek =
      std::clamp<qint64>(oneSecond > 0 ? oneSecond : FallbackBytes, 1, MaxSeekBytes);

  TLatencyFigures byteSeeks;
  byteSeeks.Kind = u"byte seek"_s;
  if (size > 0) {
    for (int i = 1; i <= count && !ARun.Stopping(); ++i) {
      const qint64 first = std::min(size - 1, size * i / (count + 1));
      const qint64 last = std::min(size - 1, first + perSeek - 1);
      TExtRequest seek;
      seek.Range = "bytes=" + QByteArray::number(first) + '-' + QByteArray::number(last);
      seek.BodyLimit = last - first + 1;
      const TExtReply answer = ARun.Request(seek);
      if (i == 1 && !FirstSeekAnswered(ARun, answer, answer.Status == 206, ARun.ByteSeekFound(),
                                       u"byte seek"_s, u"time seek"_s))
        break;
      Take(ARun, byteSeeks, answer, u"byte seek to %1"_s.arg(first),
           oneSecond > 0 && last - first + 1 >= oneSecond ? oneSecond : 0);
    }
  } else {
    ARun.Verdict(TVerdictKind::Information,
                 u"the content size is not known: no byte seeks measured"_s, TCheck::LatencyAnswer);
  }
  for (const TJudgment &judgment : JudgeLatency(byteSeeks))
    ARun.Verdict(judgment, TCheck::LatencyByteSeek);

  // Time seeks, when the server answers one.
  TLatencyFigures timeSeeks;
  timeSeeks.Kind = u"time seek"_s;
  if (duration > 0) {
    for (int i = 1; i <= count && !ARun.Stopping(); ++i) {
      const qint64 startMs = qint64(std::llround(duration * 1000 * i / (count + 1)));
      TExtRequest seek;
      seek.Add(AskFeatures, "1");
      seek.Headers += {"TimeSeekRange.dlna.org",
                       "npt=" + QByteArray::number(NptSeconds(startMs), 'f', 3) + '-'};
      seek.BodyLimit = perSeek;
      const TExtReply answer = ARun.Request(seek);
      if (i == 1 &&
          !FirstSeekAnswered(ARun, answer,
                             answer.Status < 300 && answer.HasHeader("TimeSeekRange.dlna.org"),
                             ARun.TimeSeekFound(), u"time seek"_s, u"byte seek"_s))
        break;
      Take(ARun, timeSeeks, answer, u"time seek to npt %1 s"_s.arg(NptSeconds(startMs), 0, 'f', 3),
           oneSecond);
    }
  }
  for (const TJudgment &judgment : JudgeLatency(timeSeeks))
    ARun.Verdict(judgment, TCheck::LatencyTimeSeek);
}

TExtendedGroup ExtendedGroupLatency() {
  return {u"latency"_s, GroupTitle, GroupDescription(), &RunLatencyChecks};
}
