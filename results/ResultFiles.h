#pragma once

// The files a run leaves behind besides its JSON (RunJson.h): JUnit XML for
// build servers, and the one way every file is written.

#include "ReportText.h"
#include "RunModel.h"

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

// One testsuite with one testcase per test of the plan, named by its number
// and title, its classname naming the host and the track when the target has
// them (so the tracks of a batch are told apart). When the run failed before
// or outside its tests (its parameters), a first testcase named after the
// run's first section holds those failures. A testcase has at most one
// failure: all its FAIL lines (with the values compared where known), its
// message the first of them; with AStrict its Warning lines fail it too. A
// test the run ended inside is an error; a skipped test is skipped with its
// reason, a test that never ran is skipped as not run. The testcase's
// system-out holds all its lines.
QByteArray JUnitXml(const TRunModel &ARun, const TRunTarget &ATarget, bool AStrict);

// A testcase's classname: "ovseektest.section2", or when both a host and a
// track are known "ovseektest.127_0_0_1.1001.section2" (their dots as '_').
QString JUnitClassName(const QString &AHost, const QString &ATrack, const QString &ALeaf);
