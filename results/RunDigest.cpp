/*
 * Folds a run's flat event list into tests. DigestRun walks the events with one open test: a test
 * start opens it; a test finish, a section start or the run's finish closes it; events in between
 * go to it, while verdicts and exchanges with no open test go to the run. Widen stretches the open
 * test's first and last moments. KeptForReports trims events before they are stored, dropping
 * traffic and received-progress events and bounding exchange heads.
 */
#include "RunDigest.h"

#include "ExpectedGot.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Invalid moments are ignored; the first valid one sets both ends.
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
  const TVerdictEvent *problem = FirstProblemVerdict(Verdicts);
  return problem ? problem->Text : QString();
}

// A First 1250 ms before Last gives 1.25.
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
      // Events after a section start belong to no test until the next test starts.
      open = nullptr;
    } else if (const auto *test = std::get_if<TTestStartedEvent>(&event)) {
      TTestDigest digest;
      digest.Number = test->Number;
      digest.Title = test->Title;
      digest.Description = test->Description;
      digest.Announced = test->Announced;
      run.Tests.append(digest);
      // Re-taken after each append, since appending may move the list's elements.
      open = &run.Tests.last();
    } else if (const auto *exchange = std::get_if<TExchangeEvent>(&event)) {
      if (open) {
        open->Exchanges.append(*exchange);
        Widen(*open, exchange->Started);
        // The end is the start plus the total time rounded to milliseconds: 1.2345 s adds 1235 ms.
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
      // Measurements with no open test are dropped.
      if (open)
        open->Measurements.append(*measurement);
    } else if (const auto *finished = std::get_if<TTestFinishedEvent>(&event)) {
      if (open) {
        open->Outcome = finished->Outcome;
        open->SkipReason = finished->SkipReason;
      }
      open = nullptr;
    } else if (const auto *end = std::get_if<TRunFinishedEvent>(&event)) {
      // A test still open here keeps its Outcome unset, the mark of a test the run ended inside.
      run.Finished = *end;
      open = nullptr;
    }
    // Traffic lines are the log's business; the exchange carries the heads.
  }
  return run;
}

namespace {

// Keeps whole lines up to MaxKeptHeadLines, stopping before a line end at or past
// MaxKeptHeadBytes, counted from the head's start. With 300 lines of 10 bytes it stops after 256
// lines, at 2560 bytes.
QByteArray BoundedHead(const QByteArray &AHead) {
  qsizetype end = 0;
  for (qsizetype lines = 0; lines < MaxKeptHeadLines && end < AHead.size(); ++lines) {
    const qsizetype lineEnd = AHead.indexOf('\n', end);
    if (lineEnd < 0 || lineEnd >= MaxKeptHeadBytes) {
      // A last line without a line end is kept only when the whole head fits the byte bound.
      end = lineEnd < 0 && AHead.size() <= MaxKeptHeadBytes ? AHead.size() : end;
      break;
    }
    end = lineEnd + 1;
  }
  // A head without a line end within the bytes' bound is cut at it.
  if (end == 0)
    end = std::min(AHead.size(), MaxKeptHeadBytes);
  // An uncut head is returned as it is.
  return end == AHead.size() ? AHead : AHead.left(end);
}

} // namespace

std::optional<TResultEvent> KeptForReports(const TResultEvent &AEvent) {
  if (std::holds_alternative<TTrafficEvent>(AEvent))
    return std::nullopt;
  if (const auto *progress = std::get_if<TProgressEvent>(&AEvent);
      progress && progress->Kind == TProgressEvent::TKind::Received)
    return std::nullopt;
  if (const auto *exchange = std::get_if<TExchangeEvent>(&AEvent)) {
    TExchangeEvent kept = *exchange;
    kept.RequestHead = BoundedHead(exchange->RequestHead);
    kept.ResponseHead = BoundedHead(exchange->ResponseHead);
    return kept;
  }
  return AEvent;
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
    // Skipped leaves the switch, so every path returns.
    break;
  }
  return u"skipped"_s;
}
