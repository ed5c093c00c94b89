// "parallel": a second connection, a burst of seeks, a new request after a cut.

#include "ExtSeekGroups.h"
#include "ExtendedChecks.h"
#include "GrammarBasics.h"

#include <algorithm>
#include <optional>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

const QString GroupTitle = u"Parallel connections"_s;
QStringList GroupDescription() {
  return {u"Two requests for the same content at once, a burst of five seeks, and "
          u"a new request after a connection closed mid-body"_s};
}

// The two parallel GETs read this much (the first holds its connection open
// while the second runs, so a server that drops it shows); they compare
// digests of all of it.
constexpr qint64 ParallelBytes = 32 * 1024 * 1024;
// ... or for this long, whichever ends first (a server sending at the media's pace).
constexpr qint64 ParallelReadMs = 5000;
constexpr qint64 BurstBytes = 16 * 1024;
constexpr int BurstCount = 5;

QString Outcome(const TProbeAnswer &AAnswer) {
  if (!AAnswer.Error.isEmpty())
    return AAnswer.Error;
  return AAnswer.StatusLine.isEmpty() ? u"no answer"_s : AAnswer.StatusLine;
}

bool Failed(const TProbeAnswer &AAnswer) {
  return AAnswer.Status == 0 || AAnswer.Status >= 400 ||
         (!AAnswer.Error.isEmpty() && !AAnswer.CutOff);
}

// Two reads of the same content agree: the same digest over the same count,
// or (when one was ended by time) the same bytes in every MiB both read.
bool SamePrefix(const TProbeAnswer &AFirst, const TProbeAnswer &ASecond) {
  if (AFirst.Hashed == ASecond.Hashed)
    return AFirst.Digest == ASecond.Digest;
  const qsizetype common = std::min(AFirst.MiBDigests.size(), ASecond.MiBDigests.size());
  return common > 0 && AFirst.MiBDigests.mid(0, common) == ASecond.MiBDigests.mid(0, common);
}

} // namespace

void RunParallelChecks(TExtProbe &AProbe, const QString &ANumber) {
  AProbe.BeginCheck(ANumber, GroupTitle, GroupDescription());
  const qint64 size = AProbe.ContentSize();
  const qint64 keep = size > 0 ? std::min(size, ParallelBytes) : ParallelBytes;

  // Two GETs at once: the second runs while the first holds its connection open mid-body.
  {
    TProbeRequest second;
    second.ReadBytes = keep;
    second.MaxBodyBytes = keep + 1024 * 1024;
    second.ReadMs = ParallelReadMs;
    // Made only once the first has a body: when the first fails before, the
    // second was never sent, and no exchange is recorded for it.
    std::optional<TProbeAnswer> sent;
    TProbeRequest first = second;
    first.OnFirstBody = [&] { sent = AProbe.Fetch(second); };
    const TProbeAnswer firstAnswer = AProbe.Fetch(first);
    AProbe.Emit(firstAnswer);
    if (sent)
      AProbe.Emit(*sent);
    const TProbeAnswer secondAnswer = sent.value_or(TProbeAnswer{});
    if (!sent) {
      AProbe.Verdict(TVerdictKind::Fail,
                     u"two GETs at once: the first got %1 and no body, so the second was not "
                     u"sent; both must complete"_s.arg(Outcome(firstAnswer)),
                     TCheck::ParallelTwo);
    } else if (Failed(firstAnswer) || Failed(secondAnswer)) {
      AProbe.Verdict(TVerdictKind::Fail,
                     u"two GETs at once: the first got %1, the second %2; both must complete"_s.arg(
                         Outcome(firstAnswer), Outcome(secondAnswer)),
                     TCheck::ParallelTwo);
    } else if (!SamePrefix(firstAnswer, secondAnswer)) {
      AProbe.Verdict(TVerdictKind::Fail,
                     u"two GETs at once got different bytes (%1 and %2 bytes read)"_s
                         .arg(firstAnswer.BodyBytes)
                         .arg(secondAnswer.BodyBytes),
                     TCheck::ParallelTwo);
    } else {
      AProbe.Verdict(TVerdictKind::Pass,
                     u"two GETs at once both completed with the same bytes (%1 and %2 bytes read)"_s
                         .arg(firstAnswer.Hashed)
                         .arg(secondAnswer.Hashed),
                     TCheck::ParallelTwo);
    }
  }

  // A burst of five seeks within one second, then each range again on its own.
  if (size > BurstBytes && !AProbe.Stopping()) {
    QList<TProbeRequest> requests;
    for (int i = 0; i < BurstCount; ++i) {
      const qint64 first = (size - BurstBytes) * i / (BurstCount - 1);
      TProbeRequest seek;
      seek.Range =
          "bytes=" + QByteArray::number(first) + '-' + QByteArray::number(first + BurstBytes - 1);
      seek.ReadBytes = BurstBytes;
      requests += seek;
    }
    QList<TProbeAnswer> burst(BurstCount);
    {
      std::vector<std::thread> threads;
      for (int i = 0; i < BurstCount; ++i)
        threads.emplace_back([&, i] { burst[i] = AProbe.Fetch(requests[i]); });
      for (std::thread &thread : threads)
        thread.join();
    }
    for (const TProbeAnswer &answer : burst)
      AProbe.Emit(answer);
    int right = 0;
    for (int i = 0; i < BurstCount && !AProbe.Stopping(); ++i) {
      const TProbeAnswer &answer = burst[i];
      const qint64 first = (size - BurstBytes) * i / (BurstCount - 1);
      const QString asked = QString::fromLatin1(requests[i].Range);
      if (Failed(answer)) {
        AProbe.Verdict(TVerdictKind::Fail, u"burst seek %1 got %2"_s.arg(asked, Outcome(answer)),
                       TCheck::ParallelBurst);
        continue;
      }
      if (answer.Status == 206 &&
          (answer.RangeFirst != first || answer.RangeLast != first + BurstBytes - 1)) {
        AProbe.Verdict(TVerdictKind::Fail,
                       u"burst seek %1 got Content-Range %2"_s.arg(
                           asked, QuotedEcho(answer.Header("Content-Range"))),
                       TCheck::ParallelBurst);
        continue;
      }
      const TProbeAnswer alone = AProbe.Exchange(requests[i]);
      if (Failed(alone) || alone.Status != answer.Status || alone.Digest != answer.Digest) {
        AProbe.Verdict(TVerdictKind::Fail,
                       u"burst seek %1 got other bytes than the same request alone (%2)"_s.arg(
                           asked, Outcome(alone)),
                       TCheck::ParallelBurst);
        continue;
      }
      ++right;
    }
    if (right == BurstCount)
      AProbe.Verdict(
          TVerdictKind::Pass,
          u"a burst of %1 seeks at once: every answer right for its own request"_s.arg(BurstCount),
          TCheck::ParallelBurst);
  }

  // A connection closed mid-body, then a new request.
  if (!AProbe.Stopping()) {
    TProbeRequest cut;
    cut.ReadBytes = 64 * 1024;
    const TProbeAnswer cutAnswer = AProbe.Exchange(cut);
    TProbeRequest next;
    next.Range = "bytes=0-4095";
    next.ReadBytes = 4096;
    const TProbeAnswer nextAnswer = AProbe.Exchange(next);
    if (Failed(nextAnswer))
      AProbe.Verdict(
          TVerdictKind::Fail,
          u"after a connection closed mid-body, the next request got %1"_s.arg(Outcome(nextAnswer)),
          TCheck::ParallelAfterCut);
    else
      AProbe.Verdict(
          TVerdictKind::Pass,
          u"after a connection closed mid-body (%1 bytes), the next request got %2"_s.arg(
              QString::number(cutAnswer.BodyBytes), nextAnswer.StatusLine),
          TCheck::ParallelAfterCut);
  }
  AProbe.EndCheck();
}

TExtendedGroup ExtendedGroupParallel() {
  return {u"parallel"_s, GroupTitle, GroupDescription(), &RunThroughProbe<RunParallelChecks>};
}
