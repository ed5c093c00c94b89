#pragma once

// The HTML report of one run: a single self-contained file (inline CSS and
// SVG, no script, font or other file) that a colleague can open or print.
// At the top the target, date, program and the counts of the verdicts; a
// table of the tests; a chart of every request's connect, wait and transfer
// times; each test with its coloured verdicts and its heads folded; and the
// whole results log at the end, line for line as the text report has it.
//
// Every text that may have come from the server (URLs, heads, verdict and
// log texts, titles) goes through HtmlEscape, so none of it can become markup.

#include "RunModel.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

struct THtmlReportInfo {
  QString ProgramName;    // "ovseektest", "OV Server Tester"
  QString ProgramVersion; // "1.0.0"
  // When the report was made; shown when the events carry no start time.
  QDateTime Generated;
  // The track's name as shown (entities decoded); the "Track" line when not empty.
  QString TrackName;
};

// The report of ARun as UTF-8: every test of its plan, each at the anchor
// "test-<number>" ("test-2.1"). ALogLines is the whole results log, one entry
// per line, exactly as the text report has it.
QByteArray HtmlReport(const TRunModel &ARun, const QStringList &ALogLines,
                      const THtmlReportInfo &AInfo);

// The report's style sheet (without <style>), for other pages of the program.
QString HtmlReportStyle();

// Verdicts as the report lists them: a <ul class="verdicts">, one coloured
// entry each, texts escaped; empty for none.
QString VerdictsHtml(const QList<TVerdictEvent> &AVerdicts);
