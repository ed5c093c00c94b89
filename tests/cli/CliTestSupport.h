#pragma once

// Shared pieces of the runner's tests: this program's loopback addresses, the
// runner started as a child process, a whole suite run in this process
// through a recording sink (what the window would show and save), and masking
// of the time stamps that differ between two runs.

#include "ResultEvents.h"

#include <QByteArray>
#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <ostream>

// Texts in test messages as text (found by argument-dependent lookup).
inline void PrintTo(const QString &AText, std::ostream *AStream) {
  *AStream << '"' << AText.toStdString() << '"';
}

// "127.0.4.N": the addresses of this test program.
QString Addr(int ALast);

// The simulator's arguments for one track (a track line), without SSDP.
QStringList Track(const QString &ATrackLine);

// A file's bytes; empty when it cannot be read.
QByteArray ReadAll(const QString &AFileName);

// --- the runner as a child process -------------------------------------------

struct TRunnerResult {
  bool Started = false;
  bool Exited = false; // ended by itself within the time allowed
  int ExitCode = -1;
  QByteArray Out;
  QByteArray Err;

  // Standard output as lines (without their "\n").
  QStringList OutLines() const;
  // Standard error as lines, without the summary that ends every run (and
  // without the list of problems before it).
  QStringList ErrLines() const;
  // The summary line of a run on standard error; empty when there is none.
  QString Summary() const;
};

// The line of counts that ends every run on standard error.
bool IsSummaryLine(const QString &ALine);

// The environment a headless machine gives: no display of any kind, and a Qt
// platform that does not exist, so that any use of the GUI module would fail.
QProcessEnvironment HeadlessEnvironment();

// Runs ovseektest with AArguments and waits for it (at most ATimeoutMs).
TRunnerResult RunRunner(const QStringList &AArguments,
                        const QProcessEnvironment &AEnvironment = HeadlessEnvironment(),
                        int ATimeoutMs = 180000);

// Runs ovseektest with AArguments and standard error on a terminal (standard
// output stays a pipe, unless AOutputToo puts it on the same terminal) for at
// most about 150 seconds; Err is what it showed on the terminal.
TRunnerResult RunRunnerOnTerminal(const QStringList &AArguments, bool AOutputToo = false);

// The lines a terminal keeps of AShown: each line as it stands when its line
// feed comes, after carriage returns, erasures to the end of the line ("ESC
// [K") and overwriting; the unfinished last line is not one of them.
QStringList TerminalLines(const QByteArray &AShown);

// --- a run in this process, as the window makes it ----------------------------

// Takes what a run raises: each event, and, as the window's log does, each
// text the shared renderer makes of it and the lines they make (split at CR LF).
class TRecordingSink : public IResultSink {
public:
  void Take(const TResultEvent &AEvent) override;

  QList<TResultEvent> Events;
  QStringList Texts;
  QStringList Lines;
  int FinishedCalls = 0;
};

// Runs the suite on its thread against AUrl and serves the event loop until
// the thread has deleted itself. False when that took longer than ATimeoutMs.
bool RunSuiteHere(TRecordingSink &ASink, const QString &AUrl, const QString &ADuration,
                  int ATimeoutMs = 180000);

// The bytes the window's save writes for ALines: each line and CR LF, in the
// locale's encoding.
QByteArray WindowReportBytes(const QStringList &ALines);

// --- comparing two runs --------------------------------------------------------

// A line with its time stamps masked: "hh:mm:ss.zzz " at the start becomes
// "TS ", a "Date:" header line keeps only its name.
QString MaskTimes(const QString &ALine);
QStringList MaskTimes(const QStringList &ALines);
// The report's lines (split at CR LF, the last empty piece dropped), masked.
QStringList MaskedReportLines(const QByteArray &AReport);

// Lines of two runs made comparable: time stamps masked, and the course of
// each body transfer reduced to its shape. TCP hands the body over in blocks
// whose sizes differ from run to run (two runs of the window differ there
// too), so the progress lines of a transfer become one line, and the byte
// counts of the cut-off and end lines are masked.
QStringList Comparable(const QStringList &ALines);

// Temporary files of the suite's body store in ADir.
QStringList BodyStoreFiles(const QString &ADir);
