// "parallel": a second connection, a burst of seeks, a new request after a cut.

#include "ExtSeekGroups.h"
#include "ExtendedChecks.h"
#include "GrammarBasics.h"

#include <algorithm>
#include <optional>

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

QString Outcome(const TExtReply &AAnswer) {
  if (!AAnswer.Error.isEmpty())
    return AAnswer.Error;
  return AAnswer.StatusLine.isEmpty() ? u"no answer"_s : AAnswer.StatusLine;
}

bool Failed(const TExtReply &AAnswer) {
  return AAnswer.Status == 0 || AAnswer.Status >= 400 ||
         (!AAnswer.Error.isEmpty() && !AAnswer.CutOff);
}

// Two reads of the same content agree: the same digest over the same count,
// or (when one was ended by time) the same bytes in every MiB both read.
bool SamePrefix(const TExtReply &AFirst, const TExtReply &ASecond) {
  if (AFirst.Hashed == ASecond.Hashed)
    return AFirst.Sha256 == ASecond.Sha256;
  const qsizetype common = std::min(AFirst.MiBDigests.size(), ASecond.MiBDigests.size());
  return common > 0 && AFirst.MiBDigests.mid(0, common) == ASecond.MiBDigests.mid(0, common);
}

} // namespace

void RunParallelChecks(TExtendedRun &ARun) {
  const qint64 size = ARun.ContentSize();
  const qint64 keep = size > 0 ? std::min(size, ParallelBytes) : ParallelBytes;

  // Two GETs at once: the second runs while the first holds its connection open mid-body.
  {
    TExtRequest second;
    second.BodyLimit = keep;
    second.ReadMs = ParallelReadMs;
    second.MiBDigests = true;
    // Made only once the first has a body: when the first fails before, the
    // second was never sent, and no exchange is recorded for it.
    std::optional<TExtReply> sent;
    TExtRequest first = second;
    first.OnFirstBody = [&] { sent = ARun.Fetch(second); };
    const TExtReply firstAnswer = ARun.Fetch(first);
    ARun.Emit(firstAnswer);
    if (sent)
      ARun.Emit(*sent);
    const TExtReply secondAnswer = sent.value_or(TExtReply{});
    if (!sent) {
      ARun.Verdict(TVerdictKind::Fail,
                   u"two GETs at once: the first got %1 and no body, so the second was not "
                   u"sent; both must complete"_s.arg(Outcome(firstAnswer)),
                   TCheck::ParallelTwo);
    } else if (Failed(firstAnswer) || Failed(secondAnswer)) {
      ARun.Verdict(TVerdictKind::Fail,
                   u"two GETs at once: the first got %1, the second %2; both must complete"_s.arg(
                       Outcome(firstAnswer), Outcome(secondAnswer)),
                   TCheck::ParallelTwo);
    } else if (!SamePrefix(firstAnswer, secondAnswer)) {
      ARun.Verdict(TVerdictKind::Fail,
                   u"two GETs at once got different bytes (%1 and %2 bytes read)"_s
                       .arg(firstAnswer.BodyBytes)
                       .arg(secondAnswer.BodyBytes),
                   TCheck::ParallelTwo);
    } else {
      ARun.Verdict(TVerdictKind::Pass,
                   u"two GETs at once both completed with the same bytes (%1 and %2 bytes read)"_s
                       .arg(firstAnswer.Hashed)
                       .arg(secondAnswer.Hashed),
                   TCheck::ParallelTwo);
    }
  }

  // A burst of five seeks within one second, then each range again on its own.
  if (size > BurstBytes && !ARun.Stopping()) {
    QList<TExtRequest> requests;
    for (int i = 0; i < BurstCount; ++i) {
      const qint64 first = (size - BurstBytes) * i / (BurstCount - 1);
      TExtRequest seek;
      seek.Range =
          "bytes=" + QByteArray::number(first) + '-' + QByteArray::number(first + BurstBytes - 1);
      seek.BodyLimit = BurstBytes;
      requests += seek;
    }
    const QList<TExtReply> burst = ARun.FetchAtOnce(requests);
    int right = 0;
    for (int i = 0; i < BurstCount && !ARun.Stopping(); ++i) {
      const TExtReply &answer = burst[i];
      const qint64 first = (size - BurstBytes) * i / (BurstCount - 1);
      const QString asked = QString::fromLatin1(requests[i].Range);
      if (Failed(answer)) {
        ARun.Verdict(TVerdictKind::Fail, u"burst seek %1 got %2"_s.arg(asked, Outcome(answer)),
                     TCheck::ParallelBurst);
        continue;
      }
      if (answer.Status == 206 &&
          (answer.RangeFirst != first || answer.RangeLast != first + BurstBytes - 1)) {
        ARun.Verdict(TVerdictKind::Fail,
                     u"burst seek %1 got Content-Range %2"_s.arg(
                         asked, QuotedEcho(answer.Header("Content-Range"))),
                     TCheck::ParallelBurst);
        continue;
      }
      const TExtReply alone = ARun.Request(requests[i]);
      if (Failed(alone) || alone.Status != answer.Status || alone.Sha256 != answer.Sha256) {
        ARun.Verdict(TVerdictKind::Fail,
                     u"burst seek %1 got other bytes than the same request alone (%2)"_s.arg(
                         asked, Outcome(alone)),
                     TCheck::ParallelBurst);
        continue;
      }
      ++right;
    }
    if (right == BurstCount)
      ARun.Verdict(
          TVerdictKind::Pass,
          u"a burst of %1 seeks at once: every answer right for its own request"_s.arg(BurstCount),
          TCheck::ParallelBurst);
  }

  // A connection closed mid-body, then a new request.
  if (!ARun.Stopping()) {
    TExtRequest cut;
    cut.BodyLimit = 64 * 1024;
    const TExtReply cutAnswer = ARun.Request(cut);
    TExtRequest next;
    next.Range = "bytes=0-4095";
    next.BodyLimit = 4096;
    const TExtReply nextAnswer = ARun.Request(next);
    if (Failed(nextAnswer))
      ARun.Verdict(
          TVerdictKind::Fail,
          u"after a connection closed mid-body, the next request got %1"_s.arg(Outcome(nextAnswer)),
          TCheck::ParallelAfterCut);
    else
      ARun.Verdict(TVerdictKind::Pass,
                   u"after a connection closed mid-body (%1 bytes), the next request got %2"_s.arg(
                       QString::number(cutAnswer.BodyBytes), nextAnswer.StatusLine),
                   TCheck::ParallelAfterCut);
  }
}

TExtendedGroup ExtendedGroupParallel() {
  return {u"parallel"_s, GroupTitle, GroupDescription(), &RunParallelChecks};
}
