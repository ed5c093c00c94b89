/*
 * Derives each test's and the run's status, counts, exit status and failing lines from a
 * TRunModel, and builds that model from events in TRunRecorder. Status names, letters and ranks
 * come from one table indexed by the enum's value. Take folds events in arrival order. A run start
 * lays out the plan, and a test start opens a test (FOpen) that collects measurements, verdicts,
 * exchanges and lines until its end closes it. The run's end freezes the model, so later events
 * are dropped. Each line goes to the whole log and to one of: the open test, the lines between
 * tests, or the preamble.
 */
#include "RunModel.h"

#include "LogTextRenderer.h"
#include "ReportText.h"

#include <algorithm>

using namespace Qt::StringLiterals;

// --- statuses -----------------------------------------------------------------------

namespace {

struct TStatusNames {
  TTestStatus Status;
  QStringView Word;
  QStringView Letter;
  int Rank;
};

// The rows follow TTestStatus's order because NamesOf indexes by the enum's value; a row out of
// place would give a status another's word, letter and rank.
constexpr TStatusNames StatusNames[] = {
    {TTestStatus::Passed, u"passed", u"P", 0},  {TTestStatus::Warning, u"warning", u"W", 1},
    {TTestStatus::Failed, u"failed", u"F", 3},  {TTestStatus::Skipped, u"skipped", u"S", 1},
    {TTestStatus::NotRun, u"not run", u"N", 2}, {TTestStatus::Interrupted, u"interrupted", u"I", 2},
};

const TStatusNames &NamesOf(TTestStatus AStatus) {
  return StatusNames[int(AStatus)];
}

} // namespace

QString StatusWord(TTestStatus AStatus) {
  return NamesOf(AStatus).Word.toString();
}

// An exact, case-sensitive match on the word: "not run" gives NotRun, while "Passed" gives
// nullopt.
std::optional<TTestStatus> StatusOfWord(QStringView AWord) {
  for (const TStatusNames &names : StatusNames)
    if (names.Word == AWord)
      return names.Status;
  return std::nullopt;
}

QString StatusLetter(TTestStatus AStatus) {
  return NamesOf(AStatus).Letter.toString();
}

int StatusRank(TTestStatus AStatus) {
  return NamesOf(AStatus).Rank;
}

// --- a test -------------------------------------------------------------------------

TTestStatus TTestResult::Status() const {
  // The checks run in order: not started, then any FAIL or a failed outcome, then unfinished,
  // skipped, warning. So a started test with a Warning that never finished is Interrupted, but one
  // with a FAIL is Failed.
  if (!Ran)
    return TTestStatus::NotRun;
  const auto any = [this](TVerdictKind AKind) {
    return std::any_of(Verdicts.begin(), Verdicts.end(),
                       [AKind](const TVerdictEvent &AVerdict) { return AVerdict.Kind == AKind; });
  };
  // A FAIL makes the test failed whatever way it ended.
  if (any(TVerdictKind::Fail) || (Finished && Outcome == TTestOutcome::Failed))
    return TTestStatus::Failed;
  if (!Finished)
    return TTestStatus::Interrupted;
  if (Outcome == TTestOutcome::Skipped)
    return TTestStatus::Skipped;
  if (any(TVerdictKind::Warning) || Outcome == TTestOutcome::Warning)
    return TTestStatus::Warning;
  return TTestStatus::Passed;
}

QString TTestResult::Heading() const {
  return TLogTextRenderer::HeadingText(Test.Number, Test.Title);
}

double TTestResult::Seconds() const {
  // Gives 0 while the start is unknown (-1), or while the end is unknown (-1 is below any start).
  // For example, StartMs 1500 and EndMs 4000 give 2.5.
  return StartMs < 0 || EndMs < StartMs ? 0.0 : (EndMs - StartMs) / 1000.0;
}

QList<TVerdictEvent> TTestResult::OfKind(TVerdictKind AKind) const {
  QList<TVerdictEvent> verdicts;
  for (const TVerdictEvent &verdict : Verdicts)
    if (verdict.Kind == AKind)
      verdicts.append(verdict);
  return verdicts;
}

// --- the run ------------------------------------------------------------------------

TRunCounts TRunModel::Counts() const {
  // Verdicts are counted outside and inside the tests alike, indexed by kind. Skips counts only
  // skips not as promised, and each test is counted once under its own Status.
  TRunCounts counts;
  for (const TVerdictEvent &verdict : GeneralVerdicts)
    ++counts.Verdicts[int(verdict.Kind)];
  for (const TTestResult &test : Tests) {
    for (const TVerdictEvent &verdict : test.Verdicts)
      ++counts.Verdicts[int(verdict.Kind)];
    counts.Skips += test.Skipped() && !test.SkippedAsPromised ? 1 : 0;
    ++counts.Tests[int(test.Status())];
  }
  return counts;
}

TTestStatus TRunModel::Status() const {
  const TRunCounts counts = Counts();
  // The run's status rests on verdict counts and skips, not on the tests' statuses. A FAIL
  // anywhere outranks interruption, and a missing End means the run never finished.
  if (counts.Of(TVerdictKind::Fail) > 0)
    return TTestStatus::Failed;
  if (!End || End->Interrupted)
    return TTestStatus::Interrupted;
  if (counts.Of(TVerdictKind::Warning) + counts.Skips > 0)
    return TTestStatus::Warning;
  return TTestStatus::Passed;
}

int TRunModel::ExitCode(bool AStrict) const {
  // An interrupted run gives 2 even with a FAIL; it is checked before Status, which would say
  // Failed.
  if (Interrupted())
    return ExitTrouble;
  switch (Status()) {
  case TTestStatus::Failed:
    return ExitFailed;
  case TTestStatus::Interrupted:
    return ExitTrouble;
  case TTestStatus::Warning:
    return AStrict ? ExitFailed : ExitPassed;
  default:
    return ExitPassed;
  }
}

QString TRunModel::NotRunReason() const {
  // The reason is chosen in this order: deadline, interruption, the first FAIL outside the tests
  // as the log words it, then "Not run" if the end came or "Run ended early" if not.
  if (DeadlineReached())
    return RunDeadlineReason.toString();
  if (Interrupted())
    return u"Run interrupted"_s;
  for (const TVerdictEvent &verdict : GeneralVerdicts)
    if (verdict.Kind == TVerdictKind::Fail)
      return TLogTextRenderer::VerdictText(verdict);
  return End ? u"Not run"_s : u"Run ended early"_s;
}

QList<TVerdictEvent> TRunModel::GeneralOfKind(TVerdictKind AKind) const {
  QList<TVerdictEvent> verdicts;
  for (const TVerdictEvent &verdict : GeneralVerdicts)
    if (verdict.Kind == AKind)
      verdicts.append(verdict);
  return verdicts;
}

namespace {

// The verdicts of AVerdicts that fail a run, as lines of ATest: FAILs, then with AStrict Warnings.
void AddFailing(QList<TFailingLine> &ALines, const QString &ATest,
                const QList<TVerdictEvent> &AVerdicts, bool AStrict) {
  // The kind loop is outside, so every FAIL comes before any Warning: verdicts W1, F1, W2 with
  // AStrict give F1, W1, W2, and without AStrict only F1.
  for (const TVerdictKind kind : {TVerdictKind::Fail, TVerdictKind::Warning})
    if (kind == TVerdictKind::Fail || AStrict)
      for (const TVerdictEvent &verdict : AVerdicts)
        if (verdict.Kind == kind)
          ALines.append({ATest, kind, VerdictLineWithValues(verdict)});
}

} // namespace

QList<TFailingLine> TTestResult::FailingLines(bool AStrict) const {
  QList<TFailingLine> lines;
  AddFailing(lines, Test.Number, Verdicts, AStrict);
  // A skip counts only under AStrict and when not as promised, the same skips that Counts puts in
  // Skips.
  if (AStrict && Skipped() && !SkippedAsPromised) {
    QString skip = TLogTextRenderer::SkipText(SkipReason); // as the log has it, without its end
    while (skip.endsWith(u"\r\n"_s))
      skip.chop(2);
    lines.append({Test.Number, TVerdictKind::Warning, skip});
  }
  return lines;
}

QList<TFailingLine> TRunModel::FailingLines(bool AStrict) const {
  QList<TFailingLine> lines;
  // Lines outside the tests come first, with an empty test number.
  AddFailing(lines, QString(), GeneralVerdicts, AStrict);
  for (const TTestResult &test : Tests)
    lines += test.FailingLines(AStrict);
  return lines;
}

QString VerdictLineWithValues(const TVerdictEvent &AVerdict) {
  const QString line = TLogTextRenderer::VerdictText(AVerdict);
  // The values are added only when both are known. With 'g' and 15 significant digits, 10 prints
  // as "10" and 0.1 as "0.1".
  if (!AVerdict.Expected || !AVerdict.Measured)
    return line;
  const auto number = [](double AValue) { return QString::number(AValue, 'g', 15); };
  return u"%1 (expected %2, got %3)"_s.arg(line, number(*AVerdict.Expected),
                                           number(*AVerdict.Measured));
}

// --- bounded heads ------------------------------------------------------------------

namespace {

QByteArray BoundedHead(const QByteArray &AHead) {
  qsizetype end = 0;
  // Keeps whole lines: end sits just after the last kept '\n'. It stops after MaxKeptHeadLines
  // lines, or when the next line end is missing, or when keeping it would pass MaxKeptHeadBytes
  // (lineEnd + 1 bytes).
  for (qsizetype lines = 0; lines < MaxKeptHeadLines && end < AHead.size(); ++lines) {
    const qsizetype lineEnd = AHead.indexOf('\n', end);
    if (lineEnd < 0 || lineEnd >= MaxKeptHeadBytes) {
      // Without a further line end, the unterminated tail is kept only if the whole head fits the
      // byte bound. For example, "A: 1\r\nB: 2" (10 bytes) ends its first line at 5, then has no
      // '\n', so all 10 bytes are kept.
      end = lineEnd < 0 && AHead.size() <= MaxKeptHeadBytes ? AHead.size() : end;
      break;
    }
    end = lineEnd + 1;
  }
  // A head without a line end within the bytes' bound is cut at it.
  if (end == 0)
    end = std::min(AHead.size(), MaxKeptHeadBytes);
  return end == AHead.size() ? AHead : AHead.left(end);
}

} // namespace

TExchangeEvent BoundedExchange(const TExchangeEvent &AExchange) {
  TExchangeEvent kept = AExchange;
  kept.RequestHead = BoundedHead(AExchange.RequestHead);
  kept.ResponseHead = BoundedHead(AExchange.ResponseHead);
  return kept;
}

// --- the recorder -------------------------------------------------------------------

TRunRecorder::TRunRecorder() {
  FClock.start();
}

// A linear search that returns the first test with that number, or -1.
int TRunRecorder::IndexOf(const QString &ANumber) const {
  for (int i = 0; i < FModel.Tests.size(); ++i) {
    if (FModel.Tests[i].Test.Number == ANumber)
      return i;
  }
  return -1;
}

void TRunRecorder::AddLines(const QStringList &ATexts) {
  QStringList lines;
  for (const QString &text : ATexts)
    lines += SplitLogText(text);
  FModel.Lines += lines;
  // FBetween is cleared at each test start, so at the run's end it holds only the lines after the
  // last test. Those become Closing, while every line stays in Lines.
  if (FOpen >= 0)
    FModel.Tests[FOpen].Lines += lines;
  else if (FAnyTest)
    FBetween += lines;
  else
    FModel.Preamble += lines;
}

void TRunRecorder::Take(const TResultEvent &AEvent) {
  Take(AEvent, FClock.elapsed());
}

// The made-up end goes through Take, so it is rendered into the log like a real one. The open test
// gets an EndMs but not Finished, so its status is Interrupted unless it has a FAIL.
void TRunRecorder::Interrupt() {
  if (FModel.End)
    return;
  TRunFinishedEvent end;
  end.Interrupted = true;
  Take(end);
}

void TRunRecorder::Take(const TResultEvent &AEvent, qint64 ANowMs) {
  if (FModel.End)
    return; // nothing after the end (an interrupted run's late events)
  // The texts are rendered before the model changes; they are what VerdictLines and the log
  // receive.
  const QStringList texts = TLogTextRenderer::Render(AEvent);
  FModel.TotalMs = ANowMs;
  // The test that was open before this event; a test start or end below changes FOpen.
  TTestResult *open = FOpen >= 0 ? &FModel.Tests[FOpen] : nullptr;

  if (const auto *started = std::get_if<TRunStartedEvent>(&AEvent)) {
    FModel.Start = *started;
    // The plan replaces any earlier tests, each entry not yet Ran.
    FModel.Tests.clear();
    for (const TPlannedTest &planned : started->Tests) {
      TTestResult test;
      test.Test = planned;
      FModel.Tests.append(test);
    }
  } else if (const auto *section = std::get_if<TSectionStartedEvent>(&AEvent)) {
    if (!FSeenSection)
      FModel.FirstSection = *section;
    FSeenSection = true;
  } else if (const auto *test = std::get_if<TTestStartedEvent>(&AEvent)) {
    // A started test reuses the planned entry with the same number.
    FOpen = IndexOf(test->Number);
    if (FOpen < 0) { // not in the plan: recorded all the same
      TTestResult result;
      result.Test = {test->Number, test->Title};
      FModel.Tests.append(result);
      FOpen = int(FModel.Tests.size() - 1);
    }
    FAnyTest = true;
    FBetween.clear();
    TTestResult &result = FModel.Tests[FOpen];
    result.Ran = true;
    result.StartMs = ANowMs;
    if (test->Announced)
      result.Description = test->Description;
  } else if (const auto *measurement = std::get_if<TMeasurementEvent>(&AEvent)) {
    // Parameters belong to the run even inside a test. Other measurements outside a test are not
    // kept, though their lines still reach the log.
    if (measurement->Parameter) {
      FModel.Parameters.append(*measurement);
    } else if (open) {
      open->Measurements.append(*measurement);
      open->VerdictLines += texts;
    }
  } else if (const auto *verdict = std::get_if<TVerdictEvent>(&AEvent)) {
    if (open) {
      open->Verdicts.append(*verdict);
      open->VerdictLines += texts;
    } else {
      FModel.GeneralVerdicts.append(*verdict);
    }
  } else if (const auto *exchange = std::get_if<TExchangeEvent>(&AEvent)) {
    // Its heads as bounded for every output, kept once.
    if (open)
      open->Exchanges.append(BoundedExchange(*exchange));
    else
      FModel.GeneralExchanges.append(BoundedExchange(*exchange));
  } else if (const auto *finished = std::get_if<TTestFinishedEvent>(&AEvent)) {
    // The end's lines are added before FOpen is reset, so they belong to the test. The early
    // return keeps the lines from being added a second time below.
    AddLines(texts);
    if (open) {
      open->Outcome = finished->Outcome;
      open->Finished = true;
      open->EndMs = ANowMs;
      if (finished->Outcome == TTestOutcome::Skipped) {
        // A null reason becomes an empty one because Skipped() tests for null, so a skip without a
        // reason still counts as a skip.
        open->SkipReason = finished->SkipReason.isNull() ? u""_s : finished->SkipReason;
        open->SkippedAsPromised = finished->AsPromised;
        QString skip = texts.value(0);
        while (skip.endsWith(u"\r\n"_s))
          skip.chop(2);
        open->VerdictLines.append(skip);
      }
    }
    FOpen = -1;
    return;
  } else if (const auto *end = std::get_if<TRunFinishedEvent>(&AEvent)) {
    // The end's lines go to the test still open, if any. That test gets an EndMs but stays
    // unfinished.
    AddLines(texts);
    if (open)
      open->EndMs = ANowMs;
    FOpen = -1;
    FModel.End = *end;
    FModel.Closing = FBetween;
    return;
  }
  // Events of other kinds add only their lines.
  AddLines(texts);
}
