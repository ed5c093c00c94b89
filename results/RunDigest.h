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

// The most of each head of an exchange that the kept events hold: lines (as
// many as the results log shows of a head) and bytes.
inline constexpr qsizetype MaxKeptHeadLines = 256;
inline constexpr qsizetype MaxKeptHeadBytes = 64 * 1024;

// What the window and the runner keep of AEvent for the HTML report, the HAR
// file and the comparison with a baseline (DigestRun's input): nothing of a
// transfer's step lines or of the traffic log's texts (the exchange carries
// the heads, so each head is kept once), and each head of an exchange up to
// MaxKeptHeadLines lines and MaxKeptHeadBytes bytes, cut after a line end.
// Empty: not kept.
std::optional<TResultEvent> KeptForReports(const TResultEvent &AEvent);

// "passed", "warning", "failed", "skipped"; "not finished" when unset.
QString OutcomeWord(const std::optional<TTestOutcome> &AOutcome);
