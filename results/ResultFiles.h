#pragma once

// The files a run leaves behind: the text report (the same bytes as the
// window's save), JUnit XML for build servers and JSON for scripts.

#include "ReportText.h"
#include "RunRecord.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

// What the run was pointed at, for the headers of the result files.
struct TRunTarget {
  QString Url;
  QString Duration;
  QString Size;
  QString Host;     // empty when the URL was given directly
  QString TrackKey; // empty when the URL was given directly
};

// One testsuite with one testcase per test of the suite, named by its number
// and title; when the run failed before or outside its tests (its parameters),
// a first testcase named after the run's first section holds those failures. Each FAIL verdict is a
// failure; Warning verdicts are in the testcase's system-out and, when AStrict, failures too. A
// skipped test is skipped with its reason, a test that never ran is skipped as not run. The
// testcase's system-out holds all its lines.
QByteArray JUnitXml(const TRunRecord &ARun, const TRunTarget &ATarget, const QDateTime &AStarted,
                    bool AStrict);

// The version of the JSON's layout; raised whenever a field changes meaning
// or goes away (new fields keep it).
inline constexpr int JsonSchemaVersion = 1;

// The run as JSON (docs/results-json.md): the target, per test its number,
// title, status, verdicts as lines and as data, its exchanges with their
// heads and timings, duration and lines, and the whole log.
QByteArray JsonResults(const TRunRecord &ARun, const TRunTarget &ATarget, const QDateTime &AStarted,
                       bool AStrict, int AExitCode);

// The verdict of a test in one word: "passed", "failed", "warning" (a
// Warning verdict, no FAIL), "skipped" or "not run".
QString TestStatus(const TTestRecord &ATest);

// Writes AData to AFileName whole or not at all (an existing file is replaced
// only once every byte has been written). On failure AError says why.
bool WriteWholeFile(const QString &AFileName, const QByteArray &AData, QString &AError);
