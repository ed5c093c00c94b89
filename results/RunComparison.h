#pragma once

// The comparison of two runs: what changed from an old run (a baseline) to a
// new one. Tests whose status changed, FAIL and Warning lines that are new or
// gone, and requests whose time to first byte or throughput moved by more than
// a threshold. "Worse" is what a build server fails on.
//
// Both runs are read into a small model first, from the runner's JSON file or
// straight from a run's events, so a live run compares with a saved one.

#include "ResultEvents.h"
#include "ResultFiles.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// The JSON files this comparison reads: {"program": "ovseektest",
// "schemaVersion": JsonSchemaVersion, ...}; see ReadComparedRun.
inline constexpr char16_t RunJsonProgram[] = u"ovseektest";

struct TComparedRequest {
  QString Method;
  QString Url;
  double FirstByte = -1; // seconds from the request's start; -1 unknown
  double Total = -1;     // seconds; -1 unknown
  qint64 BodyBytes = 0;

  // Bytes per second while the body arrived (from the first byte to the end);
  // -1 when the transfer is too short to say (fewer than AMinBytes bytes or
  // less than AMinSeconds).
  double Throughput(qint64 AMinBytes, double AMinSeconds) const;
};

struct TComparedTest {
  QString Number; // "2.1"; empty for what happened outside every test
  QString Title;
  // "passed", "warning", "failed", "skipped", "not run", "not finished".
  QString Status;
  QStringList Failures; // FAIL texts, in order
  QStringList Warnings; // Warning texts, in order
  QList<TComparedRequest> Requests;
};

struct TComparedRun {
  QList<TComparedTest> Tests;
  // What the run tested: the media URL and the track's key (empty for a URL
  // given directly); runs of different targets compare all the same.
  QString Url;
  QString Track;
};

// Reads the runner's JSON. AName names the file in messages. Fails, with a
// message in AError, when the text is not JSON, not a result file of this
// program, or of another schema version.
//
// Read: "program" (must be "ovseektest"), "schemaVersion" (must equal
// JsonSchemaVersion), and per entry of "tests": "number", "title",
// "status", "checks": [{"kind": "pass"|"warning"|"fail"|"information" (any
// case), "text", ...}] or, when there are no check objects, "failures" and
// "warnings" as arrays of texts; "exchanges": [{"method", "url",
// "bodyBytes", "timings": {"firstByte", "total"} (seconds, null unknown)}].
// Outside the tests: "generalChecks", else "generalFailures" and
// "generalWarnings"; "target": {"url", "track"}. Anything else is ignored. A field that is read but
// has another type (a number where a text belongs, an object for an array) makes the file
// unreadable: false, and AError names the field.
bool ReadComparedRun(const QByteArray &AJson, const QString &AName, TComparedRun &ARun,
                     QString &AError);

// The same model straight from a run's events.
TComparedRun ComparedRunFromEvents(const QList<TResultEvent> &AEvents);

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
  QString Old; // "passed"; "not run" when the old run lacks the test
  QString New;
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

TRunComparison CompareRuns(const TComparedRun &AOld, const TComparedRun &ANew,
                           const TComparisonOptions &AOptions = {});

// The comparison as lines for a terminal or a log, ending with the verdict
// ("Worse than the baseline." / "Not worse than the baseline.").
QStringList ComparisonText(const TRunComparison &AComparison);
