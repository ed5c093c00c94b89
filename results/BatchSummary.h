#pragma once

// The results of a batch: many tracks of one or more servers. Each track's
// files (text report, JSON, HTML, JUnit) go to disk as soon as it has run;
// the batch keeps one small row per track and makes of those rows the matrix
// for standard output, summary.json, index.html and one JUnit document with a
// testsuite per track. Rows are written per server ("%batch.json" in the
// server's folder) so that the results of separate jobs can be merged.

#include "ResultFiles.h"
#include "RunModel.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QStringView>

// --- file names ----------------------------------------------------------------------

// AName as one file name that cannot leave its folder or be mistaken for
// another: letters, digits, '-', '_' and '.' stay (a leading '.' or '-' does
// not: no hidden file, and no name a program would read as an option);
// every other character is percent-encoded as UTF-8 ("/" is "%2F", a blank
// "%20", "%" itself "%25"). The empty name is "%". Different names give
// different file names. A name longer than 150 characters encoded is cut and
// ends in "~" and a hash of the whole name.
QString SafeFileName(QStringView AName);

// Hands out file names (without extension) for the names of one folder: the
// second occurrence of a name gets "~2", the third "~3"...
class TFileNamer {
public:
  QString Take(QStringView AName);

private:
  QSet<QString> FUsed;
};

// The name of a server's folder in a batch's output folder: SafeFileName, and
// never one of the batch's own file names there.
QString HostFolderName(QStringView AHost);

// The rows of one server, in its folder.
inline constexpr QStringView HostRowsFileName = u"%batch.json";

// --- rows and summaries ------------------------------------------------------------------

struct TBatchCell {
  QString Number; // "2.1"
  QString Title;
  TTestStatus Status = TTestStatus::NotRun;
};

struct TBatchRow {
  QString Host;
  QString Key;
  QString Name;
  QString
      Problem; // why the track was not tested (no attributes, no playlist...); empty when it ran
  // Why the suite was not run on a track although nothing went wrong ("179.99 s,
  // shorter than 180 s"); such a row neither passes nor fails the batch.
  QString NotTested;
  int ExitCode = 0;
  bool Interrupted = false;
  double Seconds = 0;
  int Failures = 0; // FAIL lines
  int Warnings = 0; // Warning lines, skips not counted
  QList<TBatchCell> Cells;
  // The track's files, relative to the batch's output folder (also in a
  // server's rows file) or, after a merge, to the merged summary's folder;
  // '/' separated; empty when not written.
  QString Report, Json, Html, JUnit, Har;
  // The track compared with the same host and track of a baseline batch
  // (--baseline DIR): the comparison's lines, or the one line that says why
  // there was nothing to compare with; empty without a baseline.
  QStringList Baseline;
};

// The row of a run: its cells, counts and exit code from the run's model.
TBatchRow RowOfRun(const TRunModel &ARun, bool AStrict);
// The NotTested reason of a track of ADuration seconds when the suite needs
// more (AMinimum), with the duration's decimals ("179.99 s, shorter than 180 s");
// empty when it is long enough or no number.
QString ShortTrackReason(double ADuration, double AMinimum);

struct TBatchSummary {
  QDateTime Started; // UTC
  bool Interrupted = false;
  bool Strict = false;
  QList<TBatchRow> Rows;
  // A container batch: the verdicts on the directory's answers while its
  // containers were listed (check "directory.didl"), as a browse report has them.
  // Written to summary.json ("directoryChecks"), index.html and before the
  // matrix; they do not change the batch's exit status (each item's run
  // carries the notes on its own listing).
  QList<TVerdictEvent> DirectoryChecks;
  // A merged batch: the folders of the jobs merged, relative to its own
  // folder ('/' separated); its rows' files lie in them.
  QStringList Jobs;
};

// How a row ended, as every count of tracks counts it: not tested (it has a
// problem or a reason not to test it), else interrupted, else failed (any
// other exit status but 0: a FAIL, a worse run, an unreadable baseline run),
// else passed.
enum class TTrackOutcome { Passed, Failed, Interrupted, NotTested };
TTrackOutcome TrackOutcome(const TBatchRow &ARow);

// Over the whole batch: 2 when interrupted or a track could not be tested or
// ended in trouble, else 1 when a track failed, else 0.
int BatchExitCode(const TBatchSummary &ASummary);

QJsonObject RowJson(const TBatchRow &ARow);
// A row of summary.json. Its file paths are relative and never lead out of
// their folder (a ".." only where it starts one of AJobs, a merged batch's
// job folders); any other path is forgotten.
TBatchRow RowFromJson(const QJsonObject &AObject, const QStringList &AJobs = {});

// summary.json (and a server's rows file): the batch, its exit code, its
// columns and its rows.
// Written row by row (one line each), never held whole.
bool WriteSummaryJson(const QString &AFileName, const TBatchSummary &ASummary, QString &AError);
// Reads a file written by SummaryJson. False with AError set when it cannot.
// A summary is read only up to this size (a real one holds about a KiB per
// track): a larger file is refused, never read into memory.
inline constexpr qint64 MaxSummaryBytes = 64 * 1024 * 1024;
bool ReadSummaryJson(const QString &AFileName, TBatchSummary &ASummary, QString &AError);

// Moves the rows' file paths from being relative to AFromDir to being
// relative to AToDir.
void RebaseRows(QList<TBatchRow> &ARows, const QString &AFromDir, const QString &AToDir);
// Forgets each file of ARows (paths relative to ADir, a batch's folder) that
// exists but, symbolic links followed, lies outside ADir and outside each of
// AJobs (a merged batch's job folders, relative to ADir), or is no regular
// file: a merge never copies a file from elsewhere into its JUnit, nor links
// it, and a baseline reads no other file. A job folder counts only when it
// holds a batch (its summary.json, or a server folder's rows file) and does
// not hold ADir.
void DropFilesOutside(QList<TBatchRow> &ARows, const QString &ADir, const QStringList &AJobs = {});

// The test columns of the rows: every test number in the order first met.
QList<TBatchCell> BatchColumns(const QList<TBatchRow> &ARows);

// The matrix for a terminal: a heading line, one line per row (host, track,
// name, a letter per test, and the problem of a track that did not run) and
// the count line. Server texts are shown as visible escapes.
QString MatrixText(const TBatchSummary &ASummary);
// The count line of a batch: "10 tracks: 4 passed, 4 failed, 2 not tested".
QString BatchCountLine(const TBatchSummary &ASummary);

// index.html in ADir: the matrix, each cell a link to its test in the track's
// HTML report (its anchor "test-<number>"; the text report when there is
// none). Every server text HTML-escaped.
bool WriteIndexHtml(const QString &AFileName, const TBatchSummary &ASummary, QString &AError);

// One JUnit document with a testsuite per track: each tested track's own
// testsuite read from its JUnit file (relative to ABaseDir; its classnames
// name the host and the track), a track that could not be tested as a
// testsuite with one error.
bool WriteBatchJUnit(const QString &AFileName, const TBatchSummary &ASummary,
                     const QString &ABaseDir, QString &AError);

// Writes summary.json, index.html and junit.xml of ASummary into ADir.
bool WriteBatchFiles(const QString &ADir, const TBatchSummary &ASummary, QString &AError);
