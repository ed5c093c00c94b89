#pragma once

// TRunDigest: the events of one run folded into its tests, for the renderers
// that speak of tests rather than of a stream (HTML report, HAR pages, the
// comparison of two runs). Pure data; nothing here reads the log's text.

#include "ResultEvents.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

struct TTestDigest {
  QString Number; // "2.1"
  QString Title;
  QStringList Description;
  bool Announced = true;
  // Unset while the test has not finished (the run ended inside it).
  std::optional<TTestOutcome> Outcome;
  QString SkipReason;
  QList<TVerdictEvent> Verdicts;
  QList<TMeasurementEvent> Measurements;
  QList<TExchangeEvent> Exchanges;
  // The earliest and latest moments any event of the test carries (an
  // exchange's start and end, a progress line); invalid when none did.
  QDateTime First;
  QDateTime Last;

  // The first FAIL text, else the first Warning text, else empty.
  QString FirstProblem() const;
  // Seconds between First and Last; negative when unknown.
  double Seconds() const;
};

struct TRunDigest {
  std::optional<TRunStartedEvent> Started;
  std::optional<TRunFinishedEvent> Finished;
  QList<TTestDigest> Tests;
  // Verdicts and exchanges outside every test (before the first test or
  // after the last one finished).
  QList<TVerdictEvent> OutsideVerdicts;
  QList<TExchangeEvent> OutsideExchanges;

  // Verdicts of one kind, in and outside the tests.
  int Count(TVerdictKind AKind) const;
};

TRunDigest DigestRun(const QList<TResultEvent> &AEvents);

// "passed", "warning", "failed", "skipped"; "not finished" when unset.
QString OutcomeWord(const std::optional<TTestOutcome> &AOutcome);
