// The runner's reports for people and tools, against the simulated server on
// 127.0.4.46 to 127.0.4.49: the HTML report (also as headless Chromium renders
// it), the HAR file, and the comparison of two runs (--compare, --baseline)
// with its exit statuses and its refusal of files that are not ours.
#include "CliTestSupport.h"
#include "FileSizeLimit.h"
#include "HeadlessBrowser.h"
#include "SimServer.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

#include <optional>

using namespace Qt::StringLiterals;

namespace {

// Texts a hostile server puts in a track name and a header (the simulator's
// header-markup switch sends exactly these).
const QString ScriptText = u"<script>document.title='owned'</script>"_s;
const QString ImgText = u"\"><img src=x onerror=\"document.title='owned'\">"_s;

// A threshold no loopback timing crosses: the comparisons below are about
// statuses and verdicts, never about how fast the machine was.
const QString NoTimings = u"1000000000"_s;

bool WriteAll(const QString &AFileName, const QByteArray &AData) {
  QFile file(AFileName);
  return file.open(QIODevice::WriteOnly) && file.write(AData) == AData.size();
}

struct TCounts {
  int Pass = 0;
  int Warning = 0;
  int Fail = 0;
  int Information = 0;
};

// The verdicts of a run's JSON by kind, in and outside the tests.
TCounts JsonCounts(const QJsonObject &ARoot) {
  TCounts counts;
  const auto add = [&counts](const QJsonArray &AChecks) {
    for (const QJsonValue &check : AChecks) {
      const QString kind = check[u"kind"_s].toString();
      counts.Pass += kind == u"pass"_s;
      counts.Warning += kind == u"warning"_s;
      counts.Fail += kind == u"fail"_s;
      counts.Information += kind == u"information"_s;
    }
  };
  add(ARoot[u"generalChecks"_s].toArray());
  for (const QJsonValue &test : ARoot[u"tests"_s].toArray())
    add(test[u"checks"_s].toArray());
  return counts;
}

// The counts as a report shows them ("<span class="n" id="count-fail">3</span>").
int ShownCount(const QString &AHtml, const QString &AId) {
  const QRegularExpression element(u"<span class=\"n\" id=\"%1\">(\\d+)</span>"_s.arg(AId));
  const QRegularExpressionMatch match = element.match(AHtml);
  return match.hasMatch() ? match.captured(1).toInt() : -1;
}

} // namespace

// --- HTML and HAR -------------------------------------------------------------------------

TEST(RunnerReports, HtmlAndHarOfARunMatchItsJson) {
  TSimServer sim(Addr(46), Track(u"4601|Audio|10000000|250|no-time-seek|Night Train"_s));
  ASSERT_TRUE(sim.IsRunning()) << sim.Error().toStdString();
  QTemporaryDir dir;
  const QString json = dir.filePath(u"run.json"_s);
  const QString html = dir.filePath(u"run.html"_s);
  const QString har = dir.filePath(u"run.har"_s);

  const TRunnerResult run = RunRunner(
      {u"--host"_s, Addr(46), u"--quiet"_s, u"--json"_s, json, u"--html"_s, html, u"--har"_s, har});
  ASSERT_TRUE(run.Exited);
  // The report files change nothing of the run's verdict: it failed (no time seek).
  EXPECT_EQ(run.ExitCode, 1) << run.Err.constData();
  // Standard error: the run's FAIL lines and its summary, nothing else.
  EXPECT_TRUE(run.ErrLines().isEmpty()) << run.Err.constData();
  const QJsonObject root = QJsonDocument::fromJson(ReadAll(json)).object();
  ASSERT_FALSE(root.isEmpty());
  EXPECT_TRUE(
      run.Summary().endsWith(u"; %1 FAIL and %2 Warning lines"_s.arg(root[u"failures"_s].toInt())
                                 .arg(root[u"warnings"_s].toInt())))
      << run.Err.constData();
  EXPECT_EQ(QString::fromLocal8Bit(run.Err).count(u": Test result: FAIL ( "_s),
            std::min(root[u"failures"_s].toInt(), 20));

  // The HTML: the run's counts, its tests, and the whole log at the end.
  const QString page = QString::fromUtf8(ReadAll(html));
  ASSERT_TRUE(page.startsWith(u"<!DOCTYPE html>"_s, Qt::CaseInsensitive))
      << page.left(80).toStdString();
  // The track as the playlist names it, as in a batch's reports.
  EXPECT_TRUE(page.contains(u"<dd id=\"track\">Night Train</dd>"_s));
  const TCounts counts = JsonCounts(root);
  EXPECT_GT(counts.Fail, 0);
  EXPECT_GT(counts.Pass, 0);
  EXPECT_EQ(ShownCount(page, u"count-pass"_s), counts.Pass);
  EXPECT_EQ(ShownCount(page, u"count-warning"_s), counts.Warning);
  EXPECT_EQ(ShownCount(page, u"count-fail"_s), counts.Fail);
  EXPECT_EQ(ShownCount(page, u"count-information"_s), counts.Information);
  EXPECT_EQ(root[u"failures"_s].toInt(), counts.Fail);
  for (const QJsonValue &test : root[u"tests"_s].toArray())
    EXPECT_TRUE(page.contains(test[u"title"_s].toString().toHtmlEscaped()))
        << test[u"number"_s].toString().toStdString();
  EXPECT_TRUE(page.contains(u"ovseektest"_s));
  EXPECT_FALSE(page.contains(u"<script"_s, Qt::CaseInsensitive));
  EXPECT_FALSE(page.contains(u"src=\"http"_s));
  const QJsonArray lines = root[u"lines"_s].toArray();
  ASSERT_GT(lines.size(), 100);
  EXPECT_TRUE(page.contains(lines.last().toString().toHtmlEscaped()));

  // The HAR: HAR 1.2 with one entry per request of the run, in order.
  QJsonParseError parseError;
  const QJsonDocument harDocument = QJsonDocument::fromJson(ReadAll(har), &parseError);
  ASSERT_EQ(parseError.error, QJsonParseError::NoError) << parseError.errorString().toStdString();
  const QJsonObject log = harDocument.object()[u"log"_s].toObject();
  EXPECT_EQ(log[u"version"_s].toString(), u"1.2"_s);
  EXPECT_EQ(log[u"creator"_s][u"name"_s].toString(), u"ovseektest"_s);
  EXPECT_FALSE(log[u"creator"_s][u"version"_s].toString().isEmpty());
  QStringList jsonRequests;
  for (const QJsonValue &test : root[u"tests"_s].toArray())
    for (const QJsonValue &exchange : test[u"exchanges"_s].toArray())
      jsonRequests.append(exchange[u"method"_s].toString() + u' ' + exchange[u"url"_s].toString());
  QStringList harRequests;
  const QJsonArray entries = log[u"entries"_s].toArray();
  for (const QJsonValue &entry : entries) {
    const QJsonObject request = entry[u"request"_s].toObject();
    const QJsonObject response = entry[u"response"_s].toObject();
    harRequests.append(request[u"method"_s].toString() + u' ' + request[u"url"_s].toString());
    EXPECT_TRUE(
        QDateTime::fromString(entry[u"startedDateTime"_s].toString(), Qt::ISODateWithMs).isValid());
    EXPECT_TRUE(request[u"headers"_s].isArray());
    EXPECT_TRUE(response[u"headers"_s].isArray());
    EXPECT_TRUE(response[u"status"_s].isDouble());
    EXPECT_TRUE(response[u"content"_s][u"text"_s].isUndefined()) << "no bodies in the HAR";
    const QJsonObject timings = entry[u"timings"_s].toObject();
    for (const QString &phase : {u"send"_s, u"wait"_s, u"receive"_s})
      EXPECT_GE(timings[phase].toDouble(-1), 0.0) << phase.toStdString();
  }
  EXPECT_EQ(harRequests, jsonRequests);
  // The server received exactly those requests on its media port.
  int mediaRequests = 0;
  for (const auto &[port, head] : sim.RecordedRequestsWithPort())
    mediaRequests += port == 52100;
  EXPECT_EQ(entries.size(), mediaRequests);
}

TEST(RunnerReports, AReportThatCannotBeWrittenLeavesWhatIsThere) {
  TSimServer sim(Addr(47), Track(u"4701|Audio|10000000|250|well-behaved|Good"_s));
  ASSERT_TRUE(sim.IsRunning()) << sim.Error().toStdString();
  QTemporaryDir dir;
  // Where the report should go is a folder with a file in it: nothing can
  // replace it, and nothing of it may go.
  const QString taken = dir.filePath(u"taken"_s);
  ASSERT_TRUE(QDir().mkpath(taken));
  ASSERT_TRUE(WriteAll(taken + u"/keep.txt"_s, "kept"));
  // An earlier report where the new one goes, on a disk that runs full.
  const QString kept = dir.filePath(u"kept.html"_s);
  ASSERT_TRUE(WriteAll(kept, "the old report"));
  struct TCase {
    const char *What;
    QString Option;
    QString File;
    bool DiskFull = false;
  };
  const TCase cases[] = {
      {"an HTML report into a missing folder", u"--html"_s, dir.filePath(u"none/run.html"_s)},
      {"an HTML report over a folder", u"--html"_s, taken},
      {"a HAR file into a missing folder", u"--har"_s, dir.filePath(u"none/run.har"_s)},
      {"a HAR file over a folder", u"--har"_s, taken},
      {"an HTML report on a full disk", u"--html"_s, kept, true},
      {"a HAR file on a full disk", u"--har"_s, kept, true},
  };
  for (const TCase &c : cases) {
    const QString json = dir.filePath(u"run.json"_s);
    QFile::remove(json);
    TRunnerResult run;
    if (c.DiskFull) {
      // The JSON is larger than the limit: the report alone.
      const TFileSizeLimit limit(64);
      run = RunRunner({u"--host"_s, Addr(47), u"--quiet"_s, c.Option, c.File});
    } else {
      run = RunRunner({u"--host"_s, Addr(47), u"--quiet"_s, u"--json"_s, json, c.Option, c.File});
    }
    ASSERT_TRUE(run.Exited) << c.What;
    EXPECT_EQ(run.ExitCode, 2) << c.What;
    const QStringList errors = run.ErrLines();
    ASSERT_EQ(errors.size(), 1) << c.What << ": " << run.Err.constData();
    EXPECT_TRUE(errors.first().startsWith(u"ovseektest: cannot "_s))
        << c.What << ": " << run.Err.constData();
    EXPECT_TRUE(errors.first().contains(c.File)) << c.What << ": " << run.Err.constData();
    EXPECT_FALSE(run.Summary().isEmpty()) << c.What << ": the run's summary ends it all the same";
    // The files before it were written whole; what was in the way is untouched.
    if (!c.DiskFull) {
      EXPECT_EQ(QJsonDocument::fromJson(ReadAll(json))[u"exitCode"_s].toInt(-1), 0) << c.What;
    }
    EXPECT_EQ(ReadAll(kept), "the old report") << c.What;
    EXPECT_EQ(ReadAll(taken + u"/keep.txt"_s), "kept") << c.What;
    EXPECT_EQ(QDir(taken).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{u"keep.txt"_s})
        << c.What;
    const QStringList left =
        c.DiskFull ? QStringList{u"kept.html"_s} : QStringList{u"kept.html"_s, u"run.json"_s};
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), left)
        << c.What << ": no temporary file is left";
  }
}

// --- the report in a browser --------------------------------------------------------------

TEST(RunnerReports, BrowserShowsTheRunsCountsAndTheServersMarkupAsText) {
  const QString chromium = ChromiumProgram();
  if (chromium.isEmpty())
    GTEST_SKIP() << "chromium is not installed (scripts/setup.sh installs it)";
  TSimServer sim(Addr(48),
                 Track(u"4801|Audio|10000000|250|header-markup|"_s + ScriptText + ImgText));
  ASSERT_TRUE(sim.IsRunning()) << sim.Error().toStdString();
  QTemporaryDir dir;
  const QString json = dir.filePath(u"run.json"_s);
  const QString html = dir.filePath(u"run.html"_s);

  const TRunnerResult run =
      RunRunner({u"--host"_s, Addr(48), u"--quiet"_s, u"--json"_s, json, u"--html"_s, html});
  ASSERT_TRUE(run.Exited);
  ASSERT_NE(run.ExitCode, 2) << run.Err.constData();
  const QJsonObject root = QJsonDocument::fromJson(ReadAll(json)).object();
  ASSERT_FALSE(root.isEmpty());
  // The server's markup is in the run: in its response heads.
  ASSERT_TRUE(QJsonDocument(root).toJson().contains("X-Server-Note: <script>"));

  const TDumpedDom dumped = DumpDom(chromium, dir.path(), html);
  const QString &dom = dumped.Dom;
  ASSERT_FALSE(dom.isEmpty()) << dumped.Error.toStdString();
  const TCounts counts = JsonCounts(root);
  EXPECT_EQ(ShownCount(dom, u"count-pass"_s), counts.Pass);
  EXPECT_EQ(ShownCount(dom, u"count-warning"_s), counts.Warning);
  EXPECT_EQ(ShownCount(dom, u"count-fail"_s), counts.Fail);
  EXPECT_EQ(ShownCount(dom, u"count-information"_s), counts.Information);
  EXPECT_EQ(dom.count(u"<tr><td class=\"num\">"_s), root[u"tests"_s].toArray().size());

  // Nothing of it became an element: no script ran, no img exists, and the
  // texts are there as characters (in the heads and in the log).
  EXPECT_FALSE(dom.contains(u"<script"_s, Qt::CaseInsensitive));
  EXPECT_FALSE(dom.contains(u"<img"_s, Qt::CaseInsensitive));
  EXPECT_TRUE(dom.contains(u"<title>Seek test report"_s));
  EXPECT_FALSE(dom.contains(u"owned</title>"_s));
  EXPECT_GE(dom.count(u"X-Server-Note: &lt;script&gt;document.title='owned'&lt;/script&gt;"
                      u"\"&gt;&lt;img src=x onerror=\"document.title='owned'\"&gt;"_s),
            2);
}

// --- comparing runs -----------------------------------------------------------------------

TEST(RunnerReports, ABaselineAndComparisonShowANewFail) {
  // The same track twice: well-behaved first, then with a fault that the
  // suite reports as FAIL.
  QTemporaryDir dir;
  const QString before = dir.filePath(u"before.json"_s);
  const QString after = dir.filePath(u"after.json"_s);
  {
    TSimServer sim(Addr(49), Track(u"4901|Audio|10000000|250|well-behaved|Same Song"_s));
    ASSERT_TRUE(sim.IsRunning()) << sim.Error().toStdString();
    const TRunnerResult run = RunRunner({u"--host"_s, Addr(49), u"--quiet"_s, u"--json"_s, before});
    ASSERT_TRUE(run.Exited);
    ASSERT_EQ(run.ExitCode, 0) << run.Err.constData();
  }
  TRunnerResult baselineRun;
  {
    TSimServer sim(Addr(49), Track(u"4901|Audio|10000000|250|no-time-seek|Same Song"_s));
    ASSERT_TRUE(sim.IsRunning()) << sim.Error().toStdString();
    baselineRun = RunRunner({u"--host"_s, Addr(49), u"--json"_s, after, u"--baseline"_s, before,
                             u"--timing-threshold"_s, NoTimings});
  }
  ASSERT_TRUE(baselineRun.Exited);
  EXPECT_EQ(baselineRun.ExitCode, 1) << baselineRun.Err.constData();
  // The run's log, then the comparison.
  const QStringList out = baselineRun.OutLines();
  ASSERT_FALSE(out.isEmpty());
  EXPECT_EQ(out.last(), u"Worse than the baseline."_s);
  const qsizetype logEnd = out.indexOf(u"Test result: Information ( Test suite Completed )"_s);
  ASSERT_GE(logEnd, 0);
  const QStringList comparison = out.mid(logEnd + 1);
  EXPECT_TRUE(comparison.filter(QRegularExpression(u"^New FAIL \\(2\\.2"_s)).size() > 0)
      << comparison.join(u'\n').toStdString();
  EXPECT_TRUE(comparison.filter(QRegularExpression(u"^2\\.2 .*: passed -> "_s)).size() > 0)
      << comparison.join(u'\n').toStdString();

  // The same comparison from the two files; the other way round nothing got
  // worse; a run compared with itself has no change.
  const TRunnerResult worse =
      RunRunner({u"--compare"_s, before, after, u"--timing-threshold"_s, NoTimings});
  ASSERT_TRUE(worse.Exited);
  EXPECT_EQ(worse.ExitCode, 1) << worse.Err.constData();
  EXPECT_EQ(worse.OutLines(), comparison);
  EXPECT_TRUE(worse.Err.isEmpty());

  const TRunnerResult better =
      RunRunner({u"--compare"_s, after, before, u"--timing-threshold"_s, NoTimings});
  ASSERT_TRUE(better.Exited);
  EXPECT_EQ(better.ExitCode, 0) << better.Err.constData();
  EXPECT_TRUE(better.OutLines().filter(QRegularExpression(u"^Gone FAIL \\(2\\.2"_s)).size() > 0)
      << better.Out.constData();
  EXPECT_EQ(better.OutLines().last(), u"Not worse than the baseline."_s);

  const TRunnerResult same = RunRunner({u"--compare"_s, after, after});
  ASSERT_TRUE(same.Exited);
  EXPECT_EQ(same.ExitCode, 0) << same.Err.constData();
  EXPECT_EQ(same.OutLines(),
            (QStringList{u"No change beyond the threshold."_s, u"Not worse than the baseline."_s}));
}

TEST(RunnerReports, BaselineListsOnlyWhatChanged) {
  // A track too short for the suite: its tests never run, in the baseline
  // and in the run. Nothing changed, so the comparison lists nothing (no
  // "not run -> not run"), and the run fails by its own FAIL, not the baseline.
  QTemporaryDir dir;
  const QString base = dir.filePath(u"base.json"_s);
  const QStringList target{u"--url"_s, u"http://%1:52100/Music/F1"_s.arg(Addr(59)), u"--duration"_s,
                           u"100"_s};
  const TRunnerResult first = RunRunner(target + QStringList{u"--quiet"_s, u"--json"_s, base});
  ASSERT_TRUE(first.Exited);
  ASSERT_EQ(first.ExitCode, 1) << first.Err.constData();
  const TRunnerResult second = RunRunner(target + QStringList{u"--quiet"_s, u"--baseline"_s, base,
                                                              u"--timing-threshold"_s, NoTimings});
  ASSERT_TRUE(second.Exited);
  EXPECT_EQ(second.ExitCode, 1) << second.Err.constData();
  EXPECT_EQ(second.OutLines(),
            (QStringList{u"No change beyond the threshold."_s, u"Not worse than the baseline."_s}));
  EXPECT_TRUE(second.Summary().startsWith(
      u"ovseektest: 0 passed, 0 warning, 0 failed, 0 skipped, 12 not run, 0 interrupted;"_s))
      << second.Err.constData();
}

TEST(RunnerReports, ComparingRunsOfDifferentTargetsSaysSo) {
  TSimServer sim(Addr(35),
                 {u"--no-ssdp"_s, u"--track"_s, u"3501|Audio|10000000|250|well-behaved|One"_s,
                  u"--track"_s, u"3502|Audio|10000000|250|well-behaved|Two"_s});
  ASSERT_TRUE(sim.IsRunning()) << sim.Error().toStdString();
  QTemporaryDir dir;
  const QString one = dir.filePath(u"one.json"_s);
  const QString two = dir.filePath(u"two.json"_s);
  const QString url = dir.filePath(u"url.json"_s);
  const QString media = u"http://%1:52100/Music/F"_s.arg(Addr(35));
  for (const QStringList &arguments :
       {QStringList{u"--host"_s, Addr(35), u"--track"_s, u"3501"_s, u"--json"_s, one},
        QStringList{u"--host"_s, Addr(35), u"--track"_s, u"3502"_s, u"--json"_s, two},
        QStringList{u"--url"_s, media + u"3502"_s, u"--duration"_s, u"250"_s, u"--json"_s, url}}) {
    const TRunnerResult run = RunRunner(arguments + QStringList{u"--quiet"_s});
    ASSERT_TRUE(run.Exited);
    ASSERT_EQ(run.ExitCode, 0) << run.Err.constData();
  }
  const auto note = [&media](const QString &AFrom, const QString &ATo) {
    return u"The runs tested different URLs: "_s + media + AFrom + u" -> "_s + media + ATo;
  };
  const QString urls = note(u"3501"_s, u"3502"_s);
  const QString tracks = u"The runs tested different tracks: 3501 -> 3502"_s;
  struct TCase {
    QStringList Arguments;
    QStringList Notes; // the first lines, before the changes
  };
  const TCase cases[] = {
      {{u"--compare"_s, one, two}, {urls, tracks}},
      {{u"--compare"_s, two, one},
       {note(u"3502"_s, u"3501"_s), u"The runs tested different tracks: 3502 -> 3501"_s}},
      // The same URL given directly: no track to tell apart.
      {{u"--compare"_s, two, url}, {}},
      {{u"--compare"_s, one, url}, {urls}},
      {{u"--compare"_s, one, one}, {}},
      // A run against a baseline of another track says so after its log.
      {{u"--host"_s, Addr(35), u"--track"_s, u"3502"_s, u"--quiet"_s, u"--baseline"_s, one},
       {urls, tracks}},
  };
  for (const TCase &c : cases) {
    const TRunnerResult run = RunRunner(c.Arguments);
    ASSERT_TRUE(run.Exited);
    const QStringList lines = run.OutLines();
    const QStringList notes = lines.filter(u"The runs tested different"_s);
    EXPECT_EQ(notes, c.Notes) << c.Arguments.join(u' ').toStdString();
    EXPECT_EQ(lines.mid(0, c.Notes.size()), c.Notes) << run.Out.constData();
  }
}

TEST(RunnerReports, FilesThatAreNotOurJsonAreRefused) {
  QTemporaryDir dir;
  const auto file = [&dir](const QString &AName, const QByteArray &AData) {
    const QString path = dir.filePath(AName);
    EXPECT_TRUE(WriteAll(path, AData));
    return path;
  };
  const QString good = file(u"good.json"_s, R"({"program": "ovseektest", "schemaVersion": 1,
      "tests": [{"number": "2.1", "title": "HEAD", "status": "passed", "checks": []}]})");
  const QString text = file(u"report.txt"_s, "Ostrane OV Server Tester: Starting Test Suite\r\n");
  const QString other = file(u"other.json"_s, R"({"log": {"version": "1.2", "entries": []}})");
  const QString newer = file(u"newer.json"_s, R"({"program": "ovseektest", "schemaVersion": 2,
      "tests": []})");
  const QString empty = file(u"empty.json"_s, "");
  const QString typed = file(u"typed.json"_s, R"({"program": "ovseektest", "schemaVersion": 1,
      "tests": [{"number": "2.1", "exchanges": [{"method": "GET", "timings": []}]}]})");

  struct TCase {
    const char *What;
    QStringList Arguments;
    int ExitCode;
    QString Message; // part of the one line on standard error
  };
  const TCase cases[] = {
      {"a run file compared with itself", {u"--compare"_s, good, good}, 0, {}},
      {"a text report as the old run", {u"--compare"_s, text, good}, 2, text + u" is not JSON"_s},
      {"a text report as the new run", {u"--compare"_s, good, text}, 2, text + u" is not JSON"_s},
      {"an empty file", {u"--compare"_s, empty, good}, 2, empty + u" is not JSON"_s},
      {"JSON of another program",
       {u"--compare"_s, good, other},
       2,
       other + u" is not a result file of ovseektest"_s},
      {"another schema version",
       {u"--compare"_s, newer, good},
       2,
       newer + u" has schema version 2; this ovseektest reads schema version 1"_s},
      {"a missing file",
       {u"--compare"_s, good, dir.filePath(u"missing.json"_s)},
       2,
       u"cannot read "_s + dir.filePath(u"missing.json"_s)},
      {"a field of the wrong type",
       {u"--compare"_s, good, typed},
       2,
       typed + u" is not a result file of ovseektest: file.tests[0].exchanges[0].timings is not an "
               u"object"_s},
      {"one file only", {u"--compare"_s, good}, 2, u"--compare needs two files"_s},
      {"three files", {u"--compare"_s, good, good, good}, 2, u"unexpected argument"_s},
      {"a comparison with a target",
       {u"--compare"_s, good, good, u"--host"_s, Addr(49)},
       2,
       u"--host does not apply to --compare"_s},
      {"a threshold that is no number",
       {u"--compare"_s, good, good, u"--timing-threshold"_s, u"fast"_s},
       2,
       u"--timing-threshold needs a percentage"_s},
      {"a threshold without comparison",
       {u"--host"_s, Addr(49), u"--timing-threshold"_s, u"20"_s},
       2,
       u"--timing-threshold goes with --compare or --baseline"_s},
      // A baseline that is not ours ends the run before any request.
      {"a baseline that is not JSON",
       {u"--host"_s, Addr(49), u"--baseline"_s, text},
       2,
       text + u" is not JSON"_s},
      {"a baseline of another schema version",
       {u"--url"_s, u"http://127.0.4.49:52100/Music/F1"_s, u"--duration"_s, u"250"_s,
        u"--baseline"_s, newer},
       2,
       u"has schema version 2"_s},
  };
  for (const TCase &c : cases) {
    const TRunnerResult run = RunRunner(c.Arguments);
    ASSERT_TRUE(run.Exited) << c.What;
    EXPECT_EQ(run.ExitCode, c.ExitCode) << c.What << ": " << run.Err.constData();
    if (c.ExitCode != 2)
      continue;
    const QStringList errors = run.ErrLines();
    ASSERT_EQ(errors.size(), 1) << c.What << ": " << run.Err.constData();
    EXPECT_TRUE(errors.first().startsWith(u"ovseektest: "_s)) << c.What;
    EXPECT_TRUE(errors.first().contains(c.Message)) << c.What << ": " << run.Err.constData();
    EXPECT_TRUE(run.Out.isEmpty()) << c.What << ": " << run.Out.constData();
  }
}
