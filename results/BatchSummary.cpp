/*
 * Builds the batch-level results of a run over many tracks, with one TBatchRow per track. A row is
 * made from a run model or read back from summary.json. The rows are then rendered as
 * summary.json, a text matrix, index.html and a merged junit.xml. BatchColumns sets the test
 * columns of every view in order of first appearance, and TrackOutcome classifies each row for the
 * counts. Rows read from a file carry relative file paths: RowFromJson and DropFilesOutside
 * restrict them, and RebaseRows makes them relative to another folder. The writers go through
 * TWholeFile, whose Open and Commit failures become one error text.
 */
#include "BatchSummary.h"

#include "HtmlReport.h"
#include "HtmlText.h"
#include "LogTextRenderer.h"
#include "RunJson.h"
#include "VisibleText.h"
#include "WholeFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

using namespace Qt::StringLiterals;

namespace {

// The batch's words for a file it could not make, at either step.
bool Failed(const TWholeFile &AFile, const QString &AFileName, QString &AError) {
  // Always returns false, so Open and Commit can chain it with ||; the reason is empty when the
  // file has no Failure record.
  AError = u"cannot write %1: %2"_s.arg(QDir::toNativeSeparators(AFileName),
                                        AFile.Failure() ? AFile.Failure()->Reason : QString());
  return false;
}

bool Open(TWholeFile &AFile, const QString &AFileName, QString &AError) {
  // Failed runs only when Open returns false, and its false then becomes the result.
  return AFile.Open() || Failed(AFile, AFileName, AError);
}

bool Commit(TWholeFile &AFile, const QString &AFileName, QString &AError) {
  return AFile.Commit() || Failed(AFile, AFileName, AError);
}

bool IsRegularFile(const QString &AFileName) {
  std::error_code error;
  // The error_code overload does not throw; a missing or unreadable path gives false.
  return std::filesystem::is_regular_file(std::filesystem::path(AFileName.toStdString()), error);
}

QString Href(const QString &APath) {
  // Percent-encodes everything outside the unreserved characters except "/", then escapes for
  // HTML: "a b/c.html" becomes "a%20b/c.html".
  return HtmlEscape(QString::fromLatin1(QUrl::toPercentEncoding(APath, "/")));
}

QString Rebased(const QString &APath, const QDir &AFrom, const QDir &ATo) {
  // An empty path means no file and stays empty rather than becoming the folder itself.
  if (APath.isEmpty())
    return APath;
  // Resolves against AFrom, then expresses the result from ATo: with AFrom /out/job1 and ATo /out,
  // "host/r.txt" becomes "job1/host/r.txt".
  return ATo.relativeFilePath(AFrom.absoluteFilePath(APath));
}

} // namespace

// --- file names ----------------------------------------------------------------------------

QString SafeFileName(QStringView AName) {
  // Empty input gets a non-empty name, and a lone "%" cannot come from any non-empty input, since
  // every other "%" starts a two-digit escape.
  if (AName.isEmpty())
    return u"%"_s;
  const QByteArray utf8 = AName.toUtf8();
  QString result;
  // Works on UTF-8 bytes, so each non-ASCII character becomes several escapes; "." and "-" are
  // kept only after the first byte, so "-a b" gives "%2Da%20b".
  for (qsizetype i = 0; i < utf8.size(); ++i) {
    const char c = utf8[i];
    const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '_' || ((c == '.' || c == '-') && i > 0);
    if (safe)
      result += QLatin1Char(c);
    else
      result += u"%%1"_s.arg(uint(uchar(c)), 2, 16, QLatin1Char('0')).toUpper();
  }
  constexpr qsizetype MaxLength = 150;
  // Over 150 characters, the name keeps its start, a "~" and 32 hex digits of the SHA-256 of the
  // full UTF-8 name, so long names that share a start still differ.
  if (result.size() > MaxLength) {
    const QByteArray hash = QCryptographicHash::hash(utf8, QCryptographicHash::Sha256).toHex();
    // 117 + 1 + 32 = 150; when a "%" sits one or two characters before the cut, the whole escape
    // is dropped, and the name may end one or two characters shorter.
    qsizetype cut = MaxLength - 33;
    // Never inside an escape.
    if (result[cut - 1] == u'%')
      cut -= 1;
    else if (result[cut - 2] == u'%')
      cut -= 2;
    result = result.left(cut) + u'~' + QString::fromLatin1(hash.left(32));
  }
  return result;
}

QString TFileNamer::Take(QStringView AName) {
  const QString base = SafeFileName(AName);
  QString name = base;
  // Repeats get "~2", "~3" and so on after the safe base; the set remembers every name this namer
  // handed out, suffixed ones included.
  for (int n = 2; FUsed.contains(name); ++n)
    name = base + u'~' + QString::number(n);
  FUsed.insert(name);
  return name;
}

QString HostFolderName(QStringView AHost) {
  QString name = SafeFileName(AHost);
  // The batch's own file names in the output folder, compared without regard to case.
  static const QStringList Reserved{u"summary.json"_s, u"index.html"_s, u"junit.xml"_s};
  if (Reserved.contains(name, Qt::CaseInsensitive))
    name = u"%%1"_s.arg(uint(name[0].unicode()), 2, 16, QLatin1Char('0')).toUpper() + name.mid(1);
  return name;
}

// --- rows ------------------------------------------------------------------------------------

TBatchRow RowOfRun(const TRunModel &ARun, bool AStrict) {
  TBatchRow row;
  // One cell per test in the run's order; BatchColumns later merges the cells of all rows.
  for (const TTestResult &test : ARun.Tests)
    row.Cells.append({test.Test.Number, test.Test.Title, test.Status()});
  const TRunCounts counts = ARun.Counts();
  row.Failures = counts.Of(TVerdictKind::Fail);
  row.Warnings = counts.Of(TVerdictKind::Warning);
  // Milliseconds to seconds; the exit code depends on AStrict as the run model decides.
  row.Seconds = ARun.TotalMs / 1000.0;
  row.Interrupted = ARun.Interrupted();
  row.ExitCode = ARun.ExitCode(AStrict);
  return row;
}

QString ShortTrackReason(double ADuration, double AMinimum) {
  // There is no reason for a non-finite duration or one at or above the minimum; 12.5 and 30 give
  // "12.5 s, shorter than 30 s".
  if (!std::isfinite(ADuration) || ADuration >= AMinimum)
    return {};
  // The shortest text that reads back as the number: its decimals as given.
  return u"%1 s, shorter than %2 s"_s.arg(
      QString::number(ADuration, 'g', QLocale::FloatingPointShortest), QString::number(AMinimum));
}

TTrackOutcome TrackOutcome(const TBatchRow &ARow) {
  // A problem or a not-tested note outranks an interruption, and an interruption outranks the exit
  // code.
  if (!ARow.Problem.isEmpty() || !ARow.NotTested.isEmpty())
    return TTrackOutcome::NotTested;
  if (ARow.Interrupted)
    return TTrackOutcome::Interrupted;
  return ARow.ExitCode == ExitPassed ? TTrackOutcome::Passed : TTrackOutcome::Failed;
}

namespace {

// The tracks of ARows by outcome.
struct TTrackCounts {
  // Indexed by the outcome's integer value.
  int Of[4] = {0, 0, 0, 0};
  int operator[](TTrackOutcome AOutcome) const { return Of[int(AOutcome)]; }
};

TTrackCounts CountTracks(const QList<TBatchRow> &ARows) {
  TTrackCounts counts;
  for (const TBatchRow &row : ARows)
    ++counts.Of[int(TrackOutcome(row))];
  return counts;
}

// After the counts of a batch that was interrupted.
constexpr QStringView InterruptedBatchText = u"; the batch was interrupted";

} // namespace

int BatchExitCode(const TBatchSummary &ASummary) {
  // An interrupted batch ends with 2, whatever its rows say.
  if (ASummary.Interrupted)
    return 2;
  int code = 0;
  for (const TBatchRow &row : ASummary.Rows)
    code = std::max(code, row.Problem.isEmpty() ? row.ExitCode : 2);
  return code;
}

QJsonObject RowJson(const TBatchRow &ARow) {
  QJsonArray cells;
  for (const TBatchCell &cell : ARow.Cells)
    cells.append(QJsonObject{{u"number"_s, cell.Number},
                             {u"title"_s, cell.Title},
                             {u"status"_s, StatusWord(cell.Status)}});
  QJsonObject files;
  // Empty paths are left out of "files", so the reader sees them as missing.
  const auto file = [&files](const QString &AName, const QString &APath) {
    if (!APath.isEmpty())
      files.insert(AName, APath);
  };
  file(u"report"_s, ARow.Report);
  file(u"json"_s, ARow.Json);
  file(u"html"_s, ARow.Html);
  file(u"junit"_s, ARow.JUnit);
  file(u"har"_s, ARow.Har);
  QJsonObject row{
      {u"host"_s, ARow.Host},         {u"key"_s, ARow.Key},         {u"name"_s, ARow.Name},
      {u"exitCode"_s, ARow.ExitCode}, {u"seconds"_s, ARow.Seconds}, {u"failures"_s, ARow.Failures},
      {u"warnings"_s, ARow.Warnings}, {u"tests"_s, cells},          {u"files"_s, files}};
  // The optional keys appear only when set; RowFromJson reads their absence as empty or false.
  if (!ARow.Problem.isEmpty())
    row.insert(u"problem"_s, ARow.Problem);
  if (!ARow.NotTested.isEmpty())
    row.insert(u"notTested"_s, ARow.NotTested);
  if (ARow.Interrupted)
    row.insert(u"interrupted"_s, true);
  if (!ARow.Baseline.isEmpty())
    row.insert(u"baseline"_s, QJsonArray::fromStringList(ARow.Baseline));
  return row;
}

TBatchRow RowFromJson(const QJsonObject &AObject, const QStringList &AJobs) {
  TBatchRow row;
  row.Host = AObject.value(u"host"_s).toString();
  row.Key = AObject.value(u"key"_s).toString();
  row.Name = AObject.value(u"name"_s).toString();
  row.Problem = AObject.value(u"problem"_s).toString();
  row.NotTested = AObject.value(u"notTested"_s).toString();
  // A missing or non-integer exit code reads as 2, and any value is clamped to 0..2.
  row.ExitCode = std::clamp(AObject.value(u"exitCode"_s).toInt(2), 0, 2);
  row.Interrupted = AObject.value(u"interrupted"_s).toBool();
  row.Seconds = AObject.value(u"seconds"_s).toDouble();
  row.Failures = AObject.value(u"failures"_s).toInt();
  row.Warnings = AObject.value(u"warnings"_s).toInt();
  for (const QJsonValue &value : AObject.value(u"baseline"_s).toArray())
    row.Baseline.append(value.toString());
  for (const QJsonValue &value : AObject.value(u"tests"_s).toArray()) {
    const QJsonObject cell = value.toObject();
    // An unknown status word becomes NotRun.
    row.Cells.append(
        {cell.value(u"number"_s).toString(), cell.value(u"title"_s).toString(),
         StatusOfWord(cell.value(u"status"_s).toString()).value_or(TTestStatus::NotRun)});
  }
  const QJsonObject files = AObject.value(u"files"_s).toObject();
  // A path from a file of another job stays inside: no absolute path, no
  // "..", but for the one that leads to a job folder of a merged batch (where
  // it leads is checked by DropFilesOutside).
  const auto path = [&files, &AJobs](const QString &AName) {
    const QString value = files.value(AName).toString();
    if (value.isEmpty() || QDir::isAbsolutePath(value) || value.contains(u'\\'))
      return QString();
    QStringView inside = value;
    // Only the first matching job prefix is stripped: with job "run1", "run1/host/r.html" is
    // checked as "host/r.html", and the ".." test applies to what remains.
    for (const QString &job : AJobs)
      if (value.startsWith(job + u'/')) {
        inside = QStringView(value).mid(job.size() + 1);
        break;
      }
    if (inside.split(u'/').contains(u".."))
      return QString();
    return value;
  };
  row.Report = path(u"report"_s);
  row.Json = path(u"json"_s);
  row.Html = path(u"html"_s);
  row.JUnit = path(u"junit"_s);
  row.Har = path(u"har"_s);
  return row;
}

QList<TBatchCell> BatchColumns(const QList<TBatchRow> &ARows) {
  // Columns follow the order in which each test number first appears across the rows, with the
  // title of that first cell; a number absent from earlier rows still gets a column.
  QList<TBatchCell> columns;
  QSet<QString> seen;
  for (const TBatchRow &row : ARows)
    for (const TBatchCell &cell : row.Cells)
      if (!seen.contains(cell.Number)) {
        seen.insert(cell.Number);
        columns.append({cell.Number, cell.Title});
      }
  return columns;
}

bool WriteSummaryJson(const QString &AFileName, const TBatchSummary &ASummary, QString &AError) {
  TWholeFile file(AFileName);
  if (!Open(file, AFileName, AError))
    return false;
  QJsonArray columns;
  for (const TBatchCell &column : BatchColumns(ASummary.Rows))
    columns.append(QJsonObject{{u"number"_s, column.Number}, {u"title"_s, column.Title}});
  // The head carries the same exit code and counts that the text and HTML views show.
  const TTrackCounts counts = CountTracks(ASummary.Rows);
  QJsonObject head{{u"schemaVersion"_s, 1},
                   {u"started"_s, ASummary.Started.toUTC().toString(Qt::ISODateWithMs)},
                   {u"interrupted"_s, ASummary.Interrupted},
                   {u"strict"_s, ASummary.Strict},
                   {u"exitCode"_s, BatchExitCode(ASummary)},
                   {u"tracks"_s, ASummary.Rows.size()},
                   {u"failedTracks"_s, counts[TTrackOutcome::Failed]},
                   {u"interruptedTracks"_s, counts[TTrackOutcome::Interrupted]},
                   {u"untestedTracks"_s, counts[TTrackOutcome::NotTested]},
                   {u"tests"_s, columns}};
  if (!ASummary.DirectoryChecks.isEmpty())
    head.insert(u"directoryChecks"_s, ChecksJson(ASummary.DirectoryChecks));
  if (!ASummary.Jobs.isEmpty())
    head.insert(u"jobs"_s, QJsonArray::fromStringList(ASummary.Jobs));
  // The head as one object without its closing brace, then the rows one at a
  // time: the whole document is never held at once.
  // Server names and keys as VisibleJson writes them: no bidirectional
  // override or C1 control reaches a viewer of the file.
  QByteArray text = VisibleJson(QJsonDocument(head).toJson(QJsonDocument::Compact));
  text.chop(1);
  file.Write(text + ",\"rows\":[\n");
  // One row per line, with a comma after every row but the last, so that the file, closed by "]}",
  // is one JSON object.
  for (qsizetype i = 0; i < ASummary.Rows.size(); ++i)
    file.Write(
        VisibleJson(QJsonDocument(RowJson(ASummary.Rows[i])).toJson(QJsonDocument::Compact)) +
        (i + 1 < ASummary.Rows.size() ? ",\n" : "\n"));
  file.Write("]}\n");
  return Commit(file, AFileName, AError);
}

bool ReadSummaryJson(const QString &AFileName, TBatchSummary &ASummary, QString &AError) {
  const QString shown = QDir::toNativeSeparators(AFileName);
  // Not a regular file (a FIFO would hold the reader forever, a device never end).
  if (QFileInfo::exists(AFileName) && !IsRegularFile(AFileName)) {
    AError = u"%1 is no batch summary: not a regular file"_s.arg(shown);
    return false;
  }
  QFile file(AFileName);
  if (!file.open(QIODevice::ReadOnly)) {
    AError = u"cannot read %1: %2"_s.arg(shown, file.errorString());
    return false;
  }
  // Reading one byte past the limit tells an oversize file from one exactly at the limit without
  // reading all of it.
  const QByteArray data = file.read(MaxSummaryBytes + 1);
  if (data.size() > MaxSummaryBytes) {
    AError = u"%1 is no batch summary: larger than %2 MiB"_s.arg(
        shown, QString::number(MaxSummaryBytes / (1024 * 1024)));
    return false;
  }
  QJsonParseError parseError;
  const QJsonDocument document = QJsonDocument::fromJson(data, &parseError);
  // Any text that is not a JSON object fails here, including valid JSON of another type.
  if (!document.isObject()) {
    AError = u"%1 is no batch summary: %2"_s.arg(QDir::toNativeSeparators(AFileName),
                                                 parseError.errorString());
    return false;
  }
  const QJsonObject root = document.object();
  // A missing or unreadable date gives an invalid QDateTime rather than an error.
  ASummary.Started =
      QDateTime::fromString(root.value(u"started"_s).toString(), Qt::ISODateWithMs).toUTC();
  ASummary.Interrupted = root.value(u"interrupted"_s).toBool();
  ASummary.Strict = root.value(u"strict"_s).toBool();
  // Jobs are read before the rows because RowFromJson needs them to accept paths into job folders;
  // each job is cleaned and must be non-empty, relative and free of backslashes.
  ASummary.Jobs.clear();
  for (const QJsonValue &value : root.value(u"jobs"_s).toArray())
    if (const QString job = QDir::cleanPath(value.toString());
        !job.isEmpty() && !QDir::isAbsolutePath(job) && !job.contains(u'\\'))
      ASummary.Jobs.append(job);
  ASummary.Rows.clear();
  for (const QJsonValue &value : root.value(u"rows"_s).toArray())
    ASummary.Rows.append(RowFromJson(value.toObject(), ASummary.Jobs));
  return true;
}

void DropFilesOutside(QList<TBatchRow> &ARows, const QString &ADir, const QStringList &AJobs) {
  // Canonical paths resolve symbolic links and are empty for a folder that does not exist.
  const QString root = QFileInfo(ADir).canonicalFilePath();
  QStringList roots;
  if (!root.isEmpty())
    roots.append(root);
  for (const QString &job : AJobs) {
    const QString folder = QFileInfo(QDir(ADir).filePath(job)).canonicalFilePath();
    // A job folder becomes a root only if it exists, is not the batch folder or one of its
    // ancestors, and is not "/"; when the batch folder does not exist, no job counts at all.
    if (folder.isEmpty() || root.isEmpty() || root == folder || root.startsWith(folder + u'/') ||
        folder == u"/"_s)
      continue;
    // The folder must also look like a batch: it holds a summary.json, or a host folder holding
    // HostRowsFileName.
    bool holdsBatch = IsRegularFile(QDir(folder).filePath(u"summary.json"_s));
    for (const QString &host : QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
      holdsBatch =
          holdsBatch ||
          IsRegularFile(QDir(QDir(folder).filePath(host)).filePath(HostRowsFileName.toString()));
    if (holdsBatch)
      roots.append(folder);
  }
  const auto keep = [&](QString &APath) {
    if (APath.isEmpty())
      return;
    const QString file = QDir(ADir).filePath(APath);
    if (!QFileInfo::exists(file))
      return; // read by nobody
    // The resolved path must lie strictly under a root and be a regular file; otherwise it is
    // cleared, so a link that leads out of every root drops the file.
    const QString resolved = QFileInfo(file).canonicalFilePath();
    const bool inside = std::any_of(roots.cbegin(), roots.cend(), [&](const QString &AFolder) {
      return resolved.startsWith(AFolder + u'/');
    });
    if (!inside || !IsRegularFile(resolved))
      APath.clear();
  };
  for (TBatchRow &row : ARows) {
    keep(row.Report);
    keep(row.Json);
    keep(row.Html);
    keep(row.JUnit);
    keep(row.Har);
  }
}

void RebaseRows(QList<TBatchRow> &ARows, const QString &AFromDir, const QString &AToDir) {
  // Both folders are made absolute first, so relative folder names work.
  const QDir from(QFileInfo(AFromDir).absoluteFilePath());
  const QDir to(QFileInfo(AToDir).absoluteFilePath());
  for (TBatchRow &row : ARows) {
    row.Report = Rebased(row.Report, from, to);
    row.Json = Rebased(row.Json, from, to);
    row.Html = Rebased(row.Html, from, to);
    row.JUnit = Rebased(row.JUnit, from, to);
    row.Har = Rebased(row.Har, from, to);
  }
}

// --- the matrix ------------------------------------------------------------------------------

QString MatrixText(const TBatchSummary &ASummary) {
  const QList<TBatchCell> columns = BatchColumns(ASummary.Rows);
  struct TLine {
    QString Host, Key, Name;
  };
  QList<TLine> lines;
  // The widths start at the header words' lengths ("host" 4, "track" 5, "name" 4), so each title
  // fits its column.
  qsizetype hostWidth = 4, keyWidth = 5, nameWidth = 4;
  for (const TBatchRow &row : ASummary.Rows) {
    // Shown through VisibleText with limits of 40, 30 and 40.
    TLine line{VisibleText(row.Host, 40), VisibleText(row.Key, 30), VisibleText(row.Name, 40)};
    hostWidth = std::max(hostWidth, line.Host.size());
    keyWidth = std::max(keyWidth, line.Key.size());
    nameWidth = std::max(nameWidth, line.Name.size());
    lines.append(line);
  }
  QString text = u"host"_s.leftJustified(hostWidth) + u"  "_s + u"track"_s.leftJustified(keyWidth) +
                 u"  "_s + u"name"_s.leftJustified(nameWidth);
  // leftJustified pads but does not cut, so a number longer than 4 keeps its length; the row cells
  // below use the same width.
  for (const TBatchCell &column : columns)
    text += u' ' + column.Number.leftJustified(4);
  // The directory's notes first, as results-log lines.
  QString notes;
  for (const TVerdictEvent &verdict : ASummary.DirectoryChecks)
    notes += TLogTextRenderer::VerdictText(verdict) + u'\n';
  // Trimmed to drop the header's trailing padding; the directory's notes go before it.
  text = notes + text.trimmed() + u'\n';
  for (qsizetype i = 0; i < ASummary.Rows.size(); ++i) {
    const TBatchRow &row = ASummary.Rows[i];
    QString line = lines[i].Host.leftJustified(hostWidth) + u"  "_s +
                   lines[i].Key.leftJustified(keyWidth) + u"  "_s +
                   lines[i].Name.leftJustified(nameWidth);
    // A row without results shows its reason instead of cells, taking the problem ahead of the
    // not-tested note.
    if (!row.Problem.isEmpty() || !row.NotTested.isEmpty()) {
      line += u"  not tested: "_s +
              VisibleText(row.Problem.isEmpty() ? row.NotTested : row.Problem, 200);
    } else {
      for (const TBatchCell &column : columns) {
        // A test that this row did not run shows "-".
        QString letter = u"-"_s;
        for (const TBatchCell &cell : row.Cells)
          if (cell.Number == column.Number)
            letter = StatusLetter(cell.Status);
        line += u' ' + letter.leftJustified(column.Number.size() < 4 ? 4 : column.Number.size());
      }
      if (row.Interrupted)
        line += u" interrupted"_s;
    }
    text += line.trimmed() + u'\n';
  }
  text += BatchCountLine(ASummary) + u'\n';
  return text;
}

QString BatchCountLine(const TBatchSummary &ASummary) {
  const TTrackCounts counts = CountTracks(ASummary.Rows);
  // For example "3 tracks: 1 passed, 1 failed, 1 not tested"; interrupted tracks are named only
  // when there are some.
  QString line = u"%1 tracks: %2 passed, %3 failed, %4 not tested"_s.arg(ASummary.Rows.size())
                     .arg(counts[TTrackOutcome::Passed])
                     .arg(counts[TTrackOutcome::Failed])
                     .arg(counts[TTrackOutcome::NotTested]);
  if (counts[TTrackOutcome::Interrupted] > 0)
    line += u", %1 interrupted"_s.arg(counts[TTrackOutcome::Interrupted]);
  if (ASummary.Interrupted)
    line += InterruptedBatchText;
  return line;
}

// --- index.html ------------------------------------------------------------------------------

bool WriteIndexHtml(const QString &AFileName, const TBatchSummary &ASummary, QString &AError) {
  TWholeFile file(AFileName);
  if (!Open(file, AFileName, AError))
    return false;
  const QList<TBatchCell> columns = BatchColumns(ASummary.Rows);
  const auto put = [&file](const QString &AText) { file.Write(AText.toUtf8()); };
  // The Content-Security-Policy blocks scripts and outside resources and allows only the inline
  // style; cells use the status letter as their class, which selects the colours td.P, td.W and
  // the rest.
  put(uR"(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; style-src 'unsafe-inline'">
<title>OV seek test batch</title>
<style>
body{font-family:sans-serif;margin:1em}table{border-collapse:collapse}
th,td{border:1px solid #bbb;padding:2px 6px;text-align:left}
td.P{background:#c8ecc8}td.W{background:#fbe9a6}td.F,td.I{background:#f5b5b5}
td.S,td.N{background:#e4e4e4}
td.problem{background:#f5b5b5}a{color:inherit}
ul.verdicts{list-style:none;padding-left:0}li.pass{color:#17692b}li.warn{color:#8a5300}
li.fail{color:#b3141b}li.info{color:#555}
</style></head><body>
<h1>OV seek test batch</h1>
)"_s);
  put(u"<p>Started %1 UTC; %2 tracks; exit status %3%4.</p>\n"_s
          .arg(HtmlEscape(ASummary.Started.toUTC().toString(u"yyyy-MM-dd HH:mm:ss"_s)))
          .arg(ASummary.Rows.size())
          .arg(BatchExitCode(ASummary))
          .arg(ASummary.Interrupted ? InterruptedBatchText.toString() : QString()));
  if (!ASummary.DirectoryChecks.isEmpty())
    put(u"<section id=\"directory\">\n<h2>The directory's answers</h2>\n"_s +
        VerdictsHtml(ASummary.DirectoryChecks) + u"</section>\n"_s);
  put(u"<table>\n<thead><tr><th>host</th><th>track</th><th>name</th>"_s);
  for (const TBatchCell &column : columns)
    put(u"<th title=\"%1\">%2</th>"_s.arg(HtmlEscape(column.Title), HtmlEscape(column.Number)));
  put(u"<th>files</th></tr></thead>\n<tbody>\n"_s);
  for (const TBatchRow &row : ASummary.Rows) {
    put(u"<tr><td>%1</td><td>%2</td><td>%3</td>"_s.arg(HtmlEscape(row.Host), HtmlEscape(row.Key),
                                                       HtmlEscape(row.Name)));
    // Status cells link to the HTML report when there is one, else to the text report.
    const QString target = !row.Html.isEmpty() ? row.Html : row.Report;
    if (!row.Problem.isEmpty() || !row.NotTested.isEmpty()) {
      // A track with only a not-tested note gets class "S" and a problem gets red; colspan is at
      // least 1, so the cell stays valid with no test columns.
      put(u"<td class=\"%1\" colspan=\"%2\">not tested: %3</td>"_s
              .arg(row.Problem.isEmpty() ? u"S"_s : u"problem"_s)
              .arg(std::max<qsizetype>(columns.size(), 1))
              .arg(HtmlEscape(row.Problem.isEmpty() ? row.NotTested : row.Problem)));
    } else {
      for (const TBatchCell &column : columns) {
        const auto cell =
            std::find_if(row.Cells.begin(), row.Cells.end(), [&column](const TBatchCell &ACell) {
              return ACell.Number == column.Number;
            });
        // A test that this row lacks gets an empty cell, so the columns stay aligned.
        if (cell == row.Cells.end()) {
          put(u"<td></td>"_s);
          continue;
        }
        const QString letter = StatusLetter(cell->Status);
        put(u"<td class=\"%1\" title=\"%2\">"_s.arg(letter, StatusWord(cell->Status)));
        // With the HTML report as target, the link goes to the anchor "test-" plus the
        // percent-encoded test number.
        if (target.isEmpty())
          put(letter);
        else if (target == row.Html) // the test's own place in the report
          put(u"<a href=\"%1#test-%2\">%3</a>"_s.arg(
              Href(target), QString::fromLatin1(QUrl::toPercentEncoding(cell->Number)), letter));
        else
          put(u"<a href=\"%1\">%2</a>"_s.arg(Href(target), letter));
        put(u"</td>"_s);
      }
    }
    QStringList links;
    const auto link = [&links](const QString &APath, const QString &ALabel) {
      if (!APath.isEmpty())
        links.append(u"<a href=\"%1\">%2</a>"_s.arg(Href(APath), ALabel));
    };
    // The track's JUnit file gets no link here.
    link(row.Html, u"html"_s);
    link(row.Report, u"text"_s);
    link(row.Json, u"json"_s);
    link(row.Har, u"har"_s);
    put(u"<td>%1%2</td></tr>\n"_s.arg(links.join(u' '),
                                      row.Interrupted ? u" (interrupted)"_s : QString()));
  }
  put(u"</tbody></table>\n</body></html>\n"_s);
  return Commit(file, AFileName, AError);
}

// --- JUnit -----------------------------------------------------------------------------------

bool WriteBatchJUnit(const QString &AFileName, const TBatchSummary &ASummary,
                     const QString &ABaseDir, QString &AError) {
  TWholeFile file(AFileName);
  if (!Open(file, AFileName, AError))
    return false;
  const QDir base(ABaseDir);
  file.Write(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"OV seek test batch\">\n");
  for (const TBatchRow &row : ASummary.Rows) {
    QByteArray suite;
    if (row.Problem.isEmpty() && !row.JUnit.isEmpty()) {
      // Each track's own document, read one at a time: its testsuite element.
      QFile own(base.filePath(row.JUnit));
      // Files of 64 MiB or more are not read, and the row falls back to the generated suite below.
      if (own.open(QIODevice::ReadOnly) && own.size() < 64 * 1024 * 1024) {
        const QByteArray xml = own.readAll();
        // Everything from the first "<testsuite " to the end of the last "</testsuite>" is copied,
        // dropping the XML declaration and any outer element; without both markers the fallback is
        // used.
        const qsizetype start = xml.indexOf("<testsuite ");
        const QByteArray end = "</testsuite>";
        const qsizetype stop = xml.lastIndexOf(end);
        if (start >= 0 && stop > start)
          suite = "  " + xml.mid(start, stop + end.size() - start) + '\n';
      }
    }
    if (suite.isEmpty()) {
      // A track without results of its own: one testcase, skipped when the
      // suite does not take the track, else in error.
      const QString name = HtmlEscape(row.Host + u'/' + row.Key);
      const QString className = HtmlEscape(JUnitClassName(row.Host, row.Key, u"track"_s));
      // Skipped only when the row has a not-tested note and no problem; a problem, or a JUnit file
      // that could not be read, is an error. NotTested "too short" gives skipped="1" errors="0".
      const bool skipped = row.Problem.isEmpty() && !row.NotTested.isEmpty();
      const QString element =
          skipped ? u"<skipped message=\"not tested: %1\"/>"_s.arg(HtmlEscape(row.NotTested))
                  : u"<error type=\"not tested\" message=\"%1\"/>"_s.arg(HtmlEscape(
                        !row.Problem.isEmpty() ? row.Problem
                                               : u"the track's results could not be read"_s));
      // %1 appears twice, and arg fills both places with the name.
      suite =
          u"  <testsuite name=\"%1\" tests=\"1\" failures=\"0\" errors=\"%2\" "
          "skipped=\"%3\">\n    <testcase name=\"%1\" classname=\"%4\">\n      %5\n"
          "    </testcase>\n  </testsuite>\n"_s
              .arg(name, skipped ? u"0"_s : u"1"_s, skipped ? u"1"_s : u"0"_s, className, element)
              .toUtf8();
    }
    file.Write(suite);
  }
  file.Write("</testsuites>\n");
  return Commit(file, AFileName, AError);
}

bool WriteBatchFiles(const QString &ADir, const TBatchSummary &ASummary, QString &AError) {
  const QDir dir(ADir);
  // Written in this order and stopped at the first failure, which leaves AError with that file's
  // reason; the tracks' JUnit paths resolve against ADir.
  return WriteSummaryJson(dir.filePath(u"summary.json"_s), ASummary, AError) &&
         WriteIndexHtml(dir.filePath(u"index.html"_s), ASummary, AError) &&
         WriteBatchJUnit(dir.filePath(u"junit.xml"_s), ASummary, ADir, AError);
}
