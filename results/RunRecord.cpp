/*
 * Folds one run's result events, in order, into a TRunRecord. Take renders each event to log
 * lines, updates the typed record according to the event's kind, and passes the lines to AddLines.
 * AddLines puts them in the whole log and in the open test, the lines since the last test, or the
 * preamble. FOpen, the index of the test now taking events, is set when a test starts and reset to
 * -1 when it finishes or the run ends. IndexOf finds a test by its number among the records that
 * the run's start laid out from the plan.
 */
#include "RunRecord.h"

#include "LogText.h"
#include "ReportText.h"
#include "RunDigest.h"

using namespace Qt::StringLiterals;

QString TTestRecord::Heading() const {
  return TLogTextRenderer::HeadingText(Test.Number, Test.Title);
}

// --- the record -------------------------------------------------------------------

int TRunRecord::FailureCount() const {
  qsizetype count = GeneralFailures.size();
  for (const TTestRecord &test : Tests)
    count += test.Failures.size();
  return int(count);
}

// A skip counts as a warning only when asked for and only when it was not promised; e.g. a test
// with one Warning verdict and an unpromised skip adds 2 with skips and 1 without.
int TRunRecord::WarningCount(bool AWithSkips) const {
  qsizetype count = GeneralWarnings.size();
  for (const TTestRecord &test : Tests)
    count +=
        test.Warnings.size() + (AWithSkips && test.Skipped() && !test.SkippedAsPromised ? 1 : 0);
  return int(count);
}

QString TRunRecord::NotRunReason() const {
  if (DeadlineReached)
    return RunDeadlineReason.toString();
  if (!GeneralFailures.isEmpty())
    return GeneralFailures.first();
  // Finished tells a run whose end event arrived apart from one whose events just stopped.
  return Finished ? u"Not run"_s : u"Run ended early"_s;
}

// --- the recorder -----------------------------------------------------------------

int TRunRecorder::IndexOf(const QString &ANumber) const {
  for (int i = 0; i < FRecord.Tests.size(); ++i) {
    if (FRecord.Tests[i].Test.Number == ANumber)
      return i;
  }
  return -1;
}

// A rendered text may hold several lines, so each is split first; every line then goes to the
// whole log and to exactly one of the open test, the lines since the last test ended, or the
// preamble before any test.
void TRunRecorder::AddLines(const QStringList &ATexts) {
  QStringList lines;
  for (const QString &text : ATexts)
    lines += SplitLogText(text);
  FRecord.Lines += lines;
  if (FOpen >= 0)
    FRecord.Tests[FOpen].Lines += lines;
  else if (FAnyTest)
    FBetween += lines;
  else
    FRecord.Preamble += lines;
}

void TRunRecorder::Take(const TResultEvent &AEvent, qint64 ANowMs) {
  const QStringList texts = TLogTextRenderer::Render(AEvent);
  // Each event overwrites TotalMs, so once the run's end has arrived it holds the run's whole
  // length.
  FRecord.TotalMs = ANowMs;

  if (const auto *started = std::get_if<TRunStartedEvent>(&AEvent)) {
    FRecord.Start = *started;
    // The plan replaces any earlier tests, so every planned test has a record even if it never
    // runs.
    FRecord.Tests.clear();
    for (const TPlannedTest &planned : started->Tests) {
      TTestRecord record;
      record.Test = planned;
      FRecord.Tests.append(record);
    }
  } else if (const auto *section = std::get_if<TSectionStartedEvent>(&AEvent)) {
    if (!FSeenSection)
      FRecord.FirstSection = *section;
    FSeenSection = true;
  } else if (const auto *test = std::get_if<TTestStartedEvent>(&AEvent)) {
    FOpen = IndexOf(test->Number);
    // Appending keeps FOpen valid, so the test's later events still have a record to land in.
    if (FOpen < 0) { // not in the plan: recorded all the same
      TTestRecord record;
      record.Test = {test->Number, test->Title};
      FRecord.Tests.append(record);
      FOpen = int(FRecord.Tests.size() - 1);
    }
    FAnyTest = true;
    // Lines between two tests belong to neither; only those after the last test survive, as
    // Closing.
    FBetween.clear();
    TTestRecord &record = FRecord.Tests[FOpen];
    record.Ran = true;
    record.StartMs = ANowMs;
    if (test->Announced)
      record.Description = test->Description;
  } else if (const auto *measurement = std::get_if<TMeasurementEvent>(&AEvent)) {
    // Parameter measurements go to the run; other measurements are kept only in an open test,
    // though they are still logged as lines below.
    if (measurement->Parameter)
      FRecord.Parameters.append(*measurement);
    else if (FOpen >= 0)
      FRecord.Tests[FOpen].Verdicts += texts;
  } else if (const auto *verdict = std::get_if<TVerdictEvent>(&AEvent)) {
    const QString text = texts.value(0);
    // Outside every test a verdict goes to the general lists; verdicts of kinds other than Fail
    // and Warning are kept as checks but counted as neither.
    QStringList *failures = &FRecord.GeneralFailures;
    QStringList *warnings = &FRecord.GeneralWarnings;
    if (FOpen >= 0) {
      TTestRecord &record = FRecord.Tests[FOpen];
      record.Verdicts.append(text);
      record.Checks.append(*verdict);
      failures = &record.Failures;
      warnings = &record.Warnings;
    } else {
      FRecord.GeneralChecks.append(*verdict);
    }
    if (verdict->Kind == TVerdictKind::Fail)
      failures->append(text);
    else if (verdict->Kind == TVerdictKind::Warning)
      warnings->append(text);
  } else if (std::get_if<TExchangeEvent>(&AEvent)) {
    // An exchange outside a test is not kept in the record; it only reaches the log through the
    // AddLines at the end.
    if (FOpen >= 0) {
      // Its heads as bounded for every output (KeptForReports), kept once.
      const TExchangeEvent bounded = std::get<TExchangeEvent>(*KeptForReports(AEvent));
      const TExchangeEvent *exchange = &bounded;
      TTestRecord &record = FRecord.Tests[FOpen];
      record.Exchanges.append(*exchange);
      if (!exchange->RequestHead.isEmpty())
        record.Requests.append(QString::fromLatin1(exchange->RequestHead));
      if (!exchange->ResponseHead.isEmpty())
        record.Responses.append(QString::fromLatin1(exchange->ResponseHead));
    }
  } else if (const auto *finished = std::get_if<TTestFinishedEvent>(&AEvent)) {
    // The finish's lines are added before FOpen is reset, so they belong to the test they close;
    // the return skips the AddLines at the end.
    AddLines(texts);
    if (FOpen >= 0) {
      TTestRecord &record = FRecord.Tests[FOpen];
      record.Outcome = finished->Outcome;
      record.Finished = true;
      record.EndMs = ANowMs;
      if (finished->Outcome == TTestOutcome::Skipped) {
        // A null reason becomes an empty one, so Skipped(), which tests for null, holds even when
        // no reason was given.
        record.SkipReason = finished->SkipReason.isNull() ? u""_s : finished->SkipReason;
        record.SkippedAsPromised = finished->AsPromised;
        QString skip = texts.value(0);
        while (skip.endsWith(u"\r\n"_s))
          skip.chop(2);
        record.Verdicts.append(skip);
      }
    }
    FOpen = -1;
    return;
  } else if (const auto *end = std::get_if<TRunFinishedEvent>(&AEvent)) {
    // A test still open when the run ends gets an end time but keeps Finished false.
    if (FOpen >= 0)
      FRecord.Tests[FOpen].EndMs = ANowMs;
    FOpen = -1;
    FRecord.Finished = true;
    FRecord.Completed = end->Completed;
    FRecord.DeadlineReached = end->DeadlineReached;
    // No line is added after the run's end, so the lines since the last test are complete here.
    FRecord.Closing = FBetween;
    return;
  }
  AddLines(texts);
}
