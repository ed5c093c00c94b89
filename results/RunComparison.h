#pragma once

// The comparison of two runs: what changed from an old run (a baseline) to a
// new one. Tests whose status changed, FAIL and Warning lines that are new or
// gone, and requests whose time to first byte or throughput moved by more than
// a threshold. "Worse" is what a build server fails on.
//
// Both runs are run models: a live run's from its recorder, a saved run's
// from its JSON file (ReadRunJson), so a live run compares with a saved one
// exactly as with another live one.

#include "RunModel.h"

#include <QList>
#include <QString>
#include <QStringList>

// Bytes per second while AExchange's body arrived (from the first byte to the
// end); -1 when the transfer is too short to say (fewer than AMinBytes bytes
// or less than AMinSeconds).
double Throughput(const TExchangeEvent &AExchange, qint64 AMinBytes, double AMinSeconds);

struct TComparisonOptions {
  double Threshold = 0.5; // a relative change of more than this counts (0.5 = 50 %)
  // Changes of the time to first byte smaller than this are noise, whatever
  // their ratio (a loopback answer may double from 0.2 to 0.4 ms).
  double MinFirstByteChange = 0.020;
  // Throughput is compared only for bodies at least this long ...
  qint64 MinThroughputBytes = 256 * 1024;
  // ... that took at least this long to arrive.
  double MinTransferSeconds = 0.050;
};

struct TStatusChange {
  QString Number;
  QString Title;
  TTestStatus Old = TTestStatus::NotRun; // not run when the old run lacks the test
  TTestStatus New = TTestStatus::NotRun;
  bool Worse = false;
};

struct TVerdictChange {
  QString Number;
  QString Kind; // "FAIL" or "Warning"
  QString Text;
  bool Appeared = false; // new in the new run; else gone from it
};

struct TTimingChange {
  enum class TMeasure { FirstByte, Throughput };
  QString Number;
  int Index = 0; // the request's place among its test's requests, from 1
  QString Method;
  QString Url; // of the new run
  TMeasure Measure = TMeasure::FirstByte;
  double Old = 0; // seconds, or bytes per second
  double New = 0;
  double Change = 0; // (New − Old) / Old
  bool Worse = false;
};

struct TRunComparison {
  QList<TStatusChange> Statuses;
  QList<TVerdictChange> Verdicts;
  QList<TTimingChange> Timings;

  // Something got worse: a status, a new FAIL or Warning, a slower request.
  bool Worse() const;
  bool Empty() const { return Statuses.isEmpty() && Verdicts.isEmpty() && Timings.isEmpty(); }
};

// Tests are paired by their numbers, requests by their place within their
// test and their method, verdicts by their check and their text with every
// figure masked (a Warning that carries a measured time is the same Warning
// with another time; the changes show the real texts); a test whose status
// is the same in both runs has no status change.
TRunComparison CompareRuns(const TRunModel &AOld, const TRunModel &ANew,
                           const TComparisonOptions &AOptions = {});

// The comparison as lines for a terminal or a log, ending with the verdict
// ("Worse than the baseline." / "Not worse than the baseline.").
QStringList ComparisonText(const TRunComparison &AComparison);
