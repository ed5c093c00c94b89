/*
 * Sorts the texts of a run into per-test records as they arrive. Add splits each text into lines
 * and appends them to the whole log. It then either closes the open test at a separator, opens a
 * test at a heading that follows an empty or skip text, or opens the next test for a stray skip.
 * Anything else goes to AddToTest for the open test or to AddOutside. FOpen, FNext, FInHeading,
 * FHasBody and FConnection carry state between calls, and OpenTestAt and CloseTest reset it.
 * Finish comes last: it closes the open test and keeps the outside lines after the last test.
 */
#include "RunRecord.h"

#include "ReportText.h"

using namespace Qt::StringLiterals;

namespace {

// The traffic log's connection lines: a time stamp (no blank in it), then the event.
bool IsConnectionLine(const QString &AText, QStringView AEvent) {
  // A blank at index 0 or no blank at all never matches, and the rest must equal the event
  // exactly; for "12:00:01 HTTP client Connected." the blank is at 8 and the rest is compared
  // whole.
  const qsizetype blank = AText.indexOf(u' ');
  return blank > 0 && QStringView(AText).sliced(blank + 1) == AEvent;
}

bool IsConnected(const QString &AText) {
  return IsConnectionLine(AText, u"HTTP client Connected.");
}

bool IsDisconnected(const QString &AText) {
  return IsConnectionLine(AText, u"HTTP client Disconnected.");
}

} // namespace

// --- the record -------------------------------------------------------------------

int TRunRecord::FailureCount() const {
  qsizetype count = GeneralFailures.size();
  for (const TTestRecord &test : Tests)
    count += test.Failures.size();
  return int(count);
}

int TRunRecord::WarningCount(bool AWithSkips) const {
  qsizetype count = GeneralWarnings.size();
  for (const TTestRecord &test : Tests)
    count += test.Warnings.size() + (AWithSkips && test.Skipped() ? 1 : 0);
  return int(count);
}

QString TRunRecord::NotRunReason() const {
  if (!GeneralFailures.isEmpty())
    return GeneralFailures.first();
  // Finished is set only by Finish, so a recorder that never got it reports that the run ended
  // early.
  return Finished ? u"Not run"_s : u"Run ended early"_s;
}

// --- the recorder -----------------------------------------------------------------

TRunRecorder::TRunRecorder() {
  // One record per suite test, in suite order, so an index into Tests is also an index into
  // SuiteTests() as HeadingIndex uses it.
  for (const TSuiteTest &test : SuiteTests()) {
    TTestRecord record;
    record.Test = test;
    FRecord.Tests.append(record);
  }
}

int TRunRecorder::HeadingIndex(const QString &AText) const {
  const QList<TSuiteTest> &tests = SuiteTests();
  // The search starts at FNext, and every opening moves FNext past the test it opens, so a heading
  // of a test already begun is never taken again.
  for (int i = FNext; i < tests.size(); ++i) {
    if (AText == tests[i].Heading())
      return i;
  }
  return -1;
}

void TRunRecorder::OpenTestAt(int AIndex, qint64 ANowMs) {
  // Closing first gives the previous test an end time equal to this test's start.
  CloseTest(ANowMs);
  FOpen = AIndex;
  FNext = AIndex + 1;
  FInHeading = false;
  FHasBody = false;
  FAnyTest = true;
  // Only the outside lines after the last test should reach Closing.
  FBetween.clear();
  FConnection = TConnection::None;
  TTestRecord &test = FRecord.Tests[AIndex];
  test.Ran = true;
  test.StartMs = ANowMs;
}

void TRunRecorder::CloseTest(qint64 ANowMs) {
  // Nothing is open, for example after a separator, so the call changes nothing.
  if (FOpen < 0)
    return;
  FRecord.Tests[FOpen].EndMs = ANowMs;
  FOpen = -1;
  FInHeading = false;
  FConnection = TConnection::None;
}

void TRunRecorder::AddOutside(const QString &AText, const QStringList &ALines) {
  // Outside lines go to the preamble until a test has opened, then to FBetween for Finish.
  if (FAnyTest)
    FBetween += ALines;
  else
    FRecord.Preamble += ALines;
  switch (VerdictOf(AText)) {
  case TVerdict::Fail:
    FRecord.GeneralFailures.append(WithoutLineEnd(AText));
    break;
  case TVerdict::Warning:
  // A skip outside every test counts as a general warning.
  case TVerdict::Skip:
    FRecord.GeneralWarnings.append(WithoutLineEnd(AText));
    break;
  default:
    break;
  }
}

void TRunRecorder::AddToTest(TTestRecord &ATest, const QString &AText, const QStringList &ALines) {
  ATest.Lines += ALines;
  // The heading's lines go to Description up to the first empty text, which ends the heading and
  // appears only in Lines.
  if (FInHeading) {
    if (AText.isEmpty())
      FInHeading = false;
    else
      ATest.Description += ALines;
    return;
  }
  // Add checks this flag: a skip after a test's body opens the next test.
  if (!AText.isEmpty())
    FHasBody = true;

  const TVerdict verdict = VerdictOf(AText);
  switch (verdict) {
  case TVerdict::Fail:
    ATest.Failures.append(WithoutLineEnd(AText));
    break;
  case TVerdict::Warning:
    ATest.Warnings.append(WithoutLineEnd(AText));
    break;
  case TVerdict::Skip:
    ATest.SkipReason = SkipReasonOf(AText);
    break;
  default:
    break;
  }
  if (verdict != TVerdict::Other)
    ATest.Verdicts.append(WithoutLineEnd(AText));

  // Connected moves to AwaitRequest; the next non-empty text is the request and moves to
  // AwaitResponse; the next non-empty non-verdict text is the response and returns to None. Empty
  // texts keep the state.
  switch (FConnection) {
  case TConnection::None:
    if (IsConnected(AText))
      FConnection = TConnection::AwaitRequest;
    break;
  case TConnection::AwaitRequest:
    if (IsDisconnected(AText)) {
      FConnection = TConnection::None;
    } else if (!AText.isEmpty()) {
      ATest.Requests.append(AText);
      FConnection = TConnection::AwaitResponse;
    }
    break;
  case TConnection::AwaitResponse:
    if (IsDisconnected(AText) || verdict != TVerdict::Other) {
      FConnection = TConnection::None;
    } else if (!AText.isEmpty()) {
      ATest.Responses.append(AText);
      FConnection = TConnection::None;
    }
    break;
  }
}

void TRunRecorder::Add(const QString &AText, qint64 ANowMs) {
  const QStringList lines = SplitLogText(AText);
  FRecord.Lines += lines;
  // A heading follows an empty line: an empty text, or the one a skip text
  // carries at its end.
  const bool previousEmpty = FPreviousEmpty;
  // This is worked out before the checks below, so that it describes this text for the next call.
  FPreviousEmpty = AText.isEmpty() || VerdictOf(AText) == TVerdict::Skip;

  if (AText == SectionSeparator()) {
    CloseTest(ANowMs);
    AddOutside(AText, lines);
    return;
  }
  if (previousEmpty) {
    if (const int index = HeadingIndex(AText); index >= 0) {
      OpenTestAt(index, ANowMs);
      FInHeading = true;
      // The heading goes straight to Lines, without AddToTest, so it never counts as a verdict or
      // as description.
      FRecord.Tests[index].Lines += lines;
      return;
    }
  }
  // A skip that arrives while the open test has shown only its heading stays with that test. FNext
  // must be in range, so no test opens past the last one.
  if (VerdictOf(AText) == TVerdict::Skip && (FOpen < 0 || FHasBody) &&
      FNext < FRecord.Tests.size()) {
    // A test that checks its capability before its heading writes nothing
    // else: the skip text stands for the whole test.
    OpenTestAt(FNext, ANowMs);
  }
  // An opened test starts without a heading or body, so a skip text that just opened it reaches
  // AddToTest and sets its SkipReason.
  if (FOpen >= 0)
    AddToTest(FRecord.Tests[FOpen], AText, lines);
  else
    AddOutside(AText, lines);
}

void TRunRecorder::Finish(qint64 ANowMs) {
  CloseTest(ANowMs);
  FRecord.Closing = FBetween;
  FRecord.Finished = true;
  FRecord.TotalMs = ANowMs;
}
