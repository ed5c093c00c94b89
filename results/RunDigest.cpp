#include "RunDigest.h"

using namespace Qt::StringLiterals;

namespace {

void Widen(TTestDigest &ATest, const QDateTime &AMoment) {
  if (!AMoment.isValid())
    return;
  if (!ATest.First.isValid() || AMoment < ATest.First)
    ATest.First = AMoment;
  if (!ATest.Last.isValid() || AMoment > ATest.Last)
    ATest.Last = AMoment;
}

} // namespace

QString TTestDigest::FirstProblem() const {
  for (const TVerdictKind kind : {TVerdictKind::Fail, TVerdictKind::Warning})
    for (const TVerdictEvent &verdict : Verdicts)
      if (verdict.Kind == kind)
        return verdict.Text;
  return {};
}

double TTestDigest::Seconds() const {
  if (!First.isValid() || !Last.isValid())
    return -1;
  return First.msecsTo(Last) / 1000.0;
}

int TRunDigest::Count(TVerdictKind AKind) const {
  int count = 0;
  const auto add = [&count, AKind](const QList<TVerdictEvent> &AVerdicts) {
    for (const TVerdictEvent &verdict : AVerdicts)
      count += verdict.Kind == AKind ? 1 : 0;
  };
  add(OutsideVerdicts);
  for (const TTestDigest &test : Tests)
    add(test.Verdicts);
  return count;
}

TRunDigest DigestRun(const QList<TResultEvent> &AEvents) {
  TRunDigest run;
  TTestDigest *open = nullptr; // the test that takes events now
  for (const TResultEvent &event : AEvents) {
    if (const auto *started = std::get_if<TRunStartedEvent>(&event)) {
      run.Started = *started;
    } else if (std::holds_alternative<TSectionStartedEvent>(event)) {
      open = nullptr;
    } else if (const auto *test = std::get_if<TTestStartedEvent>(&event)) {
      TTestDigest digest;
      digest.Number = test->Number;
      digest.Title = test->Title;
      digest.Description = test->Description;
      digest.Announced = test->Announced;
      run.Tests.append(digest);
      open = &run.Tests.last();
    } else if (const auto *exchange = std::get_if<TExchangeEvent>(&event)) {
      if (open) {
        open->Exchanges.append(*exchange);
        Widen(*open, exchange->Started);
        if (exchange->Started.isValid() && exchange->Timings.Total >= 0)
          Widen(*open, exchange->Started.addMSecs(qRound64(exchange->Timings.Total * 1000.0)));
      } else {
        run.OutsideExchanges.append(*exchange);
      }
    } else if (const auto *progress = std::get_if<TProgressEvent>(&event)) {
      if (open)
        Widen(*open, progress->Time);
    } else if (const auto *verdict = std::get_if<TVerdictEvent>(&event)) {
      if (open)
        open->Verdicts.append(*verdict);
      else
        run.OutsideVerdicts.append(*verdict);
    } else if (const auto *measurement = std::get_if<TMeasurementEvent>(&event)) {
      if (open)
        open->Measurements.append(*measurement);
    } else if (const auto *finished = std::get_if<TTestFinishedEvent>(&event)) {
      if (open) {
        open->Outcome = finished->Outcome;
        open->SkipReason = finished->SkipReason;
      }
      open = nullptr;
    } else if (const auto *end = std::get_if<TRunFinishedEvent>(&event)) {
      run.Finished = *end;
      open = nullptr;
    }
    // Traffic lines are the log's business; the exchange carries the heads.
  }
  return run;
}

QString OutcomeWord(const std::optional<TTestOutcome> &AOutcome) {
  if (!AOutcome)
    return u"not finished"_s;
  switch (*AOutcome) {
  case TTestOutcome::Passed:
    return u"passed"_s;
  case TTestOutcome::Warning:
    return u"warning"_s;
  case TTestOutcome::Failed:
    return u"failed"_s;
  case TTestOutcome::Skipped:
    break;
  }
  return u"skipped"_s;
}
