#pragma once

// TRunRecorder: takes the events of one run in order and keeps them as a
// typed record per test, so that the result files speak of tests, exchanges
// and verdicts rather than of lines. The tests of the record come from the
// run's own plan (its start event): a run cut short still lists all of them.
// The lines of each test are the results log's lines its events render to.

#include "ResultEvents.h"

#include <QList>
#include <QString>
#include <QStringList>

struct TTestRecord {
  TPlannedTest Test;
  bool Ran = false;                // the test started (with or without its heading)
  QStringList Description;         // the lines under its heading
  QStringList Lines;               // every line of the test, as in the report
  QStringList Verdicts;            // verdict and measurement texts (skip included), in order
  QStringList Failures;            // the FAIL verdict texts
  QStringList Warnings;            // the Warning verdict texts that are not skips
  QString SkipReason;              // set when the test was skipped
  bool SkippedAsPromised = false;  // its skip is an Information line (the target's promise)
  QStringList Requests;            // request heads as sent
  QStringList Responses;           // response heads as received (none when no head came)
  QList<TVerdictEvent> Checks;     // the verdicts as data, in order
  QList<TExchangeEvent> Exchanges; // its requests, in order
  TTestOutcome Outcome = TTestOutcome::Passed;
  bool Finished = false; // its end arrived
  qint64 StartMs = -1;   // when it started, from the start of the run
  qint64 EndMs = -1;     // when it ended

  bool Skipped() const { return !SkipReason.isNull(); }
  double Seconds() const {
    return StartMs < 0 || EndMs < StartMs ? 0.0 : (EndMs - StartMs) / 1000.0;
  }
  QString Heading() const;
};

// Why the tests after a run deadline did not run.
inline constexpr QStringView RunDeadlineReason = u"run deadline";

struct TRunRecord {
  TRunStartedEvent Start;              // what the run was pointed at, and its plan
  TSectionStartedEvent FirstSection;   // the section before the tests (the run's parameters)
  QStringList Lines;                   // the whole results log, one entry per line
  QStringList Preamble;                // lines before the first test
  QStringList Closing;                 // lines after the last test that ran
  QStringList GeneralFailures;         // FAIL verdicts outside every test
  QStringList GeneralWarnings;         // Warning verdicts outside every test
  QList<TVerdictEvent> GeneralChecks;  // every verdict outside the tests, as data
  QList<TMeasurementEvent> Parameters; // the run's parameters as it logged them
  QList<TTestRecord> Tests;            // every test of the plan, in order
  bool Finished = false;               // the run's end arrived
  bool Completed = false;              // every section ran to its end
  bool DeadlineReached = false;        // the run deadline ended it (RunDeadlineReason)
  qint64 TotalMs = 0;                  // from the first event to the end

  // FAIL verdicts anywhere.
  int FailureCount() const;
  // Warning verdicts anywhere, skips included or not.
  int WarningCount(bool AWithSkips) const;
  // Why tests did not run: the run deadline, else the first FAIL outside the
  // tests, else a plain word.
  QString NotRunReason() const;
};

class TRunRecorder {
public:
  // One event as the run raised it; ANowMs counts from the start of the run.
  void Take(const TResultEvent &AEvent, qint64 ANowMs);

  const TRunRecord &Record() const { return FRecord; }
  // The test that takes the events now; -1 between tests.
  int OpenTest() const { return FOpen; }

private:
  void AddLines(const QStringList &ATexts);
  int IndexOf(const QString &ANumber) const;

  TRunRecord FRecord;
  QStringList FBetween; // lines outside the tests since the last test ended
  int FOpen = -1;
  bool FAnyTest = false;
  bool FSeenSection = false;
};
