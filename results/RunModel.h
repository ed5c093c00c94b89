#pragma once

// The run model: one run of the seek suite as data. One recorder (TRunRecorder)
// folds the run's events into it, in order, as they arrive; a run's JSON file
// reads back into the same model (RunJson.h). Every output reads the model and
// nothing else: the text report, JSON, JUnit, HTML, HAR, the comparison of two
// runs, the batch's rows, the runner's summary and the window's counts. So a
// test's status, the counts of a run and its exit status exist once, here.

#include "ResultEvents.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

// Exit statuses of a run (and of the runner).
inline constexpr int ExitPassed = 0;
inline constexpr int ExitFailed = 1;
inline constexpr int ExitTrouble = 2; // usage, unreadable target, unwritable file, interrupted

// How a test of the plan ended up.
enum class TTestStatus {
  Passed,
  Warning,     // a Warning line, no FAIL
  Failed,      // a FAIL line, however the test ended
  Skipped,     // the suite skipped it (its reason in the skip line)
  NotRun,      // the run never reached it
  Interrupted, // it started, and the run ended inside it
};

// The status as every output names it: "passed", "warning", "failed",
// "skipped", "not run", "interrupted".
QString StatusWord(TTestStatus AStatus);
// The status of a word StatusWord makes; empty for any other text.
std::optional<TTestStatus> StatusOfWord(QStringView AWord);
// One letter per status for the batch's matrix: P, W, F, S, N, I.
QString StatusLetter(TTestStatus AStatus);
// How bad a status is, for "got worse": passed 0; warning and skipped 1; not
// run and interrupted 2; failed 3.
int StatusRank(TTestStatus AStatus);

// A line of the log that fails a run (TRunModel::FailingLines).
struct TFailingLine {
  QString Test;      // the test's number; empty outside the tests
  TVerdictKind Kind; // Fail, or Warning (a skip not as promised is a Warning line)
  QString Text;      // the line, with the values its check compared where known
};

struct TTestResult {
  TPlannedTest Test;                           // number and title
  bool Ran = false;                            // it started (with or without its heading)
  bool Finished = false;                       // its end arrived
  TTestOutcome Outcome = TTestOutcome::Passed; // as the suite ended it (when Finished)
  QString SkipReason;                          // not null when the suite skipped it
  // Its skip is an Information line, not a Warning: the target promised no
  // more than it did.
  bool SkippedAsPromised = false;
  QStringList Description;  // the lines under its heading
  QStringList Lines;        // every line of the test, as in the report
  QStringList VerdictLines; // its verdict, measurement and skip lines, as logged
  QList<TVerdictEvent> Verdicts;
  QList<TMeasurementEvent> Measurements;
  QList<TExchangeEvent> Exchanges; // heads bounded (BoundedExchange)
  qint64 StartMs = -1;             // from the start of the run; -1 unknown
  qint64 EndMs = -1;

  TTestStatus Status() const;
  bool Skipped() const { return !SkipReason.isNull(); }
  QString Heading() const;
  double Seconds() const;
  // Its FAIL and Warning verdicts (skips are no verdicts).
  QList<TVerdictEvent> OfKind(TVerdictKind AKind) const;
  // The lines that fail it: its FAILs, then with AStrict its Warnings and its
  // skip when the target had not promised it.
  QList<TFailingLine> FailingLines(bool AStrict) const;
};

// Verdict lines by kind, and tests by status.
struct TRunCounts {
  int Verdicts[4] = {0, 0, 0, 0}; // by TVerdictKind, in and outside the tests
  int Skips = 0; // skip lines that are Warning lines of the log (not those as promised)
  int Tests[6] = {0, 0, 0, 0, 0, 0}; // by TTestStatus

  int Of(TVerdictKind AKind) const { return Verdicts[int(AKind)]; }
  int Of(TTestStatus AStatus) const { return Tests[int(AStatus)]; }
  // The Warning lines of the log: Warning verdicts, and skips not as promised.
  int WarningLines() const { return Of(TVerdictKind::Warning) + Skips; }
};

// Why the tests after a run deadline did not run.
inline constexpr QStringView RunDeadlineReason = u"run deadline";

struct TRunModel {
  std::optional<TRunStartedEvent> Start;  // what the run was pointed at, and its plan
  TSectionStartedEvent FirstSection;      // the section before the tests (the parameters)
  QStringList Lines;                      // the whole results log, one entry per line
  QStringList Preamble;                   // lines before the first test
  QStringList Closing;                    // lines after the last test that ran
  QList<TMeasurementEvent> Parameters;    // the run's parameters as it logged them
  QList<TVerdictEvent> GeneralVerdicts;   // verdicts outside every test
  QList<TExchangeEvent> GeneralExchanges; // requests outside every test
  QList<TTestResult> Tests;               // every test of the plan, in order
  std::optional<TRunFinishedEvent> End;   // the run's end, once it arrived
  qint64 TotalMs = 0;                     // from the first event to the last

  bool Interrupted() const { return End && End->Interrupted; }
  bool Completed() const { return End && End->Completed; }
  bool DeadlineReached() const { return End && End->DeadlineReached; }

  TRunCounts Counts() const;
  // Failed (a FAIL anywhere), else Interrupted (interrupted, or no end came),
  // else Warning (a Warning or skip line), else Passed.
  TTestStatus Status() const;
  // 2 when interrupted, or when the run ended early without a FAIL; 1 for a
  // FAIL (AStrict: a Warning or skip line too); else 0.
  int ExitCode(bool AStrict) const;
  // Why tests did not run: the run deadline, else the first FAIL outside the
  // tests, else a plain word.
  QString NotRunReason() const;
  // The FAIL verdicts outside the tests.
  QList<TVerdictEvent> GeneralOfKind(TVerdictKind AKind) const;
  // The lines that fail the run (its exit status 1 says them): those outside
  // the tests (FAILs, with AStrict Warnings), then each test's FailingLines.
  QList<TFailingLine> FailingLines(bool AStrict) const;
};

// A verdict's log line and, where the check compared two values, them:
// "Test result: FAIL ( ... ) (expected 10, got 12)".
QString VerdictLineWithValues(const TVerdictEvent &AVerdict);

// The most of each head of an exchange that the model keeps: lines (as many
// as the results log shows of a head) and bytes.
inline constexpr qsizetype MaxKeptHeadLines = 256;
inline constexpr qsizetype MaxKeptHeadBytes = 64 * 1024;

// AExchange with each head cut to MaxKeptHeadLines lines and MaxKeptHeadBytes
// bytes, after a line end: what every output keeps of it.
TExchangeEvent BoundedExchange(const TExchangeEvent &AExchange);

// Folds the events of one run into its model. Nothing else is kept: no event,
// no transfer's step line apart from the log's text, each head once and
// bounded.
class TRunRecorder : public IResultSink {
public:
  TRunRecorder();

  // One event as the run raised it, at the recorder's own clock's time.
  void Take(const TResultEvent &AEvent) override;
  // One event at ANowMs from the start of the run.
  void Take(const TResultEvent &AEvent, qint64 ANowMs);
  // Ends a run whose end will never arrive (it was interrupted): the test in
  // flight is interrupted and the log says so. Nothing when the end came.
  void Interrupt();

  const TRunModel &Model() const { return FModel; }

private:
  void AddLines(const QStringList &ATexts);
  int IndexOf(const QString &ANumber) const;

  TRunModel FModel;
  QStringList FBetween; // lines outside the tests since the last test ended
  int FOpen = -1;       // the test that takes the events now
  bool FAnyTest = false;
  bool FSeenSection = false;
  QElapsedTimer FClock;
};
