// The browse report (--browse ID with --report, --json, --html) against the
// simulator's ContentDirectory on 127.0.25.N: for each fault switch exactly
// the verdicts on the directory's answers the item runs write, the listing in
// all three files, server text escaped in the HTML, the exit status with and
// without --strict, and the listing's cap.
#include "BrowseReport.h"
#include "CliTestSupport.h"
#include "SimServer.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>

using namespace Qt::StringLiterals;

namespace {

// Runs the runner's browse and container modes against simulated ContentDirectory servers on
// 127.0.25.N and checks every file it writes. Each TBrowseCase names a fault for the second track
// or the simulator, an object to browse, whether --strict is given, the exit status and the exact
// verdicts. Numbered pairs each case with its own slot, so every case gets its own address and
// cases cannot disturb one another's servers. The parameterised test matches the JSON verdicts, in
// order, against the text report's result lines and the HTML list items, then checks the listing
// and how the second title is escaped. The plain tests cover the listing's cap on a large
// container, the verdicts in a container batch's summary, a container that cannot be read, and the
// batch deadline.
struct TExpectedCheck {
  const char *Kind; // as the JSON names it: "pass", "warning", "information"
  QString Text;     // a part of the verdict's text
};

// One browse run and what it must produce; Switch goes into the switches field of track 1002 and
// Args are appended after both tracks.
struct TBrowseCase {
  const char *Name;
  QString Switch;   // the second track's behaviour
  QStringList Args; // more simulator arguments
  QString ObjectId;
  bool Strict = false;
  int ExitCode = 0;
  QList<TExpectedCheck> Checks; // every verdict, in order
};

// The prefix that every warning text in the cases starts with; the pass text has no prefix.
const QString Didl = u"the directory's answer: "_s;

// Built anew on each call; Numbered calls it once, and a case's position there fixes its address,
// so appending a case never moves the earlier ones.
std::vector<TBrowseCase> Cases() {
  return {
      {"Clean",
       u"well-behaved"_s,
       {},
       u"1"_s,
       false,
       0,
       {{"pass", u"the directory's answers for the container read without a note"_s}}},
      {"DoubleEscaped",
       u"well-behaved"_s,
       {u"--cd-fault"_s, u"double-escaped"_s},
       u"1"_s,
       false,
       0,
       {{"warning", Didl + u"Result is escaped twice"_s}}},
      {"DoubleEscapedStrict",
       u"well-behaved"_s,
       {u"--cd-fault"_s, u"double-escaped"_s},
       u"1"_s,
       true,
       1,
       {{"warning", Didl + u"Result is escaped twice"_s}}},
      {"LyingTotal",
       u"well-behaved"_s,
       {u"--cd-fault"_s, u"lying-total"_s},
       u"1"_s,
       false,
       0,
       {{"warning", Didl + u"TotalMatches is 102 but the listing ended after 2 objects"_s}}},
      {"UndeclaredPrefix",
       u"undeclared-prefix"_s,
       {},
       u"1"_s,
       false,
       0,
       {{"warning", Didl + u"the prefix \"sec\" is used without a namespace declaration (first "
                           u"in \"sec:CaptionInfoEx\") (line 1, column "_s}}},
      {"ResOtherHost",
       u"res-other-host"_s,
       {},
       u"1"_s,
       false,
       0,
       {{"warning", Didl + u"resource URL \"http://127.0.0.254:52100/Music/F1002\" names the "
                           u"host \"127.0.0.254\""_s}}},
      {"MetadataFault",
       u"well-behaved"_s,
       {u"--cd-fault"_s, u"root-metadata-500"_s},
       u"0"_s,
       false,
       0,
       {{"warning", Didl + u"BrowseMetadata of \"0\" got UPnP error 501"_s}}},
      // The listing breaks off: the notes up to the break, and the runner's trouble.
      {"TitleControls",
       u"title-controls"_s,
       {},
       u"1"_s,
       false,
       2,
       {{"warning", Didl + u"control character U+0001 in the SOAP answer (line 2, column"_s},
        {"warning", Didl + u"control character U+0007 in the SOAP answer"_s},
        {"warning", Didl + u"control character U+001b in the SOAP answer"_s},
        {"warning", Didl + u"control character U+0001 in the DIDL-Lite text (line 1, column"_s},
        {"warning", Didl + u"control character U+0007 in the DIDL-Lite text"_s},
        {"warning", Didl + u"control character U+001b in the DIDL-Lite text"_s},
        {"warning", Didl + u"The DIDL-Lite document breaks off"_s}}},
  };
}

// The case's name in gtest's messages, not its bytes.
[[maybe_unused]] void PrintTo(const TBrowseCase &ACase, std::ostream *AOut) {
  *AOut << ACase.Name;
}

// The int is the last octet of the server's address, from Numbered; the case itself is read only
// through its fields.
class BrowseReportTest : public testing::TestWithParam<std::pair<int, TBrowseCase>> {};

TEST_P(BrowseReportTest, WritesTheListingAndExactlyTheExpectedVerdicts) {
  const auto &[slot, c] = GetParam();
  // The second title holds <, >, & and quotes so the HTML's escaping can be checked; --no-ssdp
  // keeps the simulator from announcing itself, so the device is reached only through the given
  // description URL.
  TSimServer server(
      u"127.0.25.%1"_s.arg(slot),
      QStringList{u"--no-ssdp"_s, u"--track"_s, u"1001|Audio|2000000|200|well-behaved|First"_s,
                  u"--track"_s,
                  u"1002|Audio|2000000|200|%1|<b>Second</b> & \"Co\""_s.arg(c.Switch)} +
          c.Args);
  ASSERT_TRUE(server.IsRunning()) << server.Error().toStdString();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString report = dir.filePath(u"browse.txt"_s);
  const QString json = dir.filePath(u"browse.json"_s);
  const QString html = dir.filePath(u"browse.html"_s);
  QStringList args{u"--device"_s, server.WebServiceUrl() + u"/DeviceDescription.xml"_s,
                   u"--browse"_s, c.ObjectId,
                   u"--report"_s, report,
                   u"--json"_s,   json,
                   u"--html"_s,   html};
  // With --strict a warning fails the run: DoubleEscapedStrict expects exit 1 for the same verdict
  // that gives DoubleEscaped exit 0.
  if (c.Strict)
    args += u"--strict"_s;
  const TRunnerResult run = RunRunner(args);
  ASSERT_TRUE(run.Exited);
  EXPECT_EQ(run.ExitCode, c.ExitCode) << run.Err.constData();

  // The JSON: every check, in order, and the listing's objects.
  const QJsonObject root = QJsonDocument::fromJson(ReadAll(json)).object();
  const QJsonArray checks = root.value(u"checks"_s).toArray();
  // Asserted rather than expected, so the loop's checks.at(i) stays within range for every i below
  // c.Checks.size().
  ASSERT_EQ(checks.size(), c.Checks.size()) << ReadAll(json).constData();
  const QByteArray text = ReadAll(report);
  const QString page = QString::fromUtf8(ReadAll(html));
  for (qsizetype i = 0; i < c.Checks.size(); ++i) {
    const QJsonObject check = checks.at(i).toObject();
    const QString verdict = check.value(u"text"_s).toString();
    EXPECT_EQ(check.value(u"kind"_s).toString(), QLatin1String(c.Checks.at(i).Kind));
    EXPECT_EQ(check.value(u"check"_s).toString(), u"directory.didl"_s);
    EXPECT_TRUE(verdict.contains(c.Checks.at(i).Text)) << verdict.toStdString();
    // The same verdict as a results-log line in the report.
    const QString word = check.value(u"kind"_s).toString() == u"pass"_s ? u"Pass"_s : u"Warning"_s;
    // The report's lines end in CRLF, so the verdict must be a whole line, not just a part of one.
    EXPECT_TRUE(text.contains((u"\r\nTest result: %1 ( %2 )\r\n"_s.arg(word, verdict)).toUtf8()))
        << text.constData();
  }
  // Together with the loop, no verdict line in the report is left over beyond the expected ones.
  EXPECT_EQ(text.count("Test result: "), c.Checks.size()) << text.constData();
  // The status says what the exit status says: a listing that broke off is not passed.
  EXPECT_EQ(root.value(u"exitCode"_s).toInt(), c.ExitCode);
  // Exit 2 is runner trouble, as with TitleControls, whose listing breaks off; the JSON must then
  // say "not run" rather than passed or failed.
  if (c.ExitCode == 2) {
    EXPECT_EQ(root.value(u"status"_s).toString(), u"not run"_s);
  }
  // Every warning in the JSON appears as exactly one warn item in the HTML, and every check
  // appears as exactly one list item.
  EXPECT_EQ(page.count(u"<li class=\"warn\">"_s), root.value(u"warnings"_s).toArray().size());
  EXPECT_EQ(page.count(u"<li class=\""_s), c.Checks.size());

  const QJsonArray objects = root.value(u"objects"_s).toArray();
  ASSERT_FALSE(objects.isEmpty());
  const QJsonObject first = objects.first().toObject();
  // Browsing container "1" lists its children, the first being track 1001: 2000000 bytes, and 200
  // seconds shown as 0:03:20.000. Object "0" is browsed only in MetadataFault, where the first
  // object is a container with 2 children.
  if (c.ObjectId == u"1"_s) {
    EXPECT_EQ(first.value(u"id"_s).toString(), u"1$1001"_s);
    EXPECT_EQ(first.value(u"title"_s).toString(), u"First"_s);
    EXPECT_EQ(first.value(u"class"_s).toString(), u"object.item.audioItem.musicTrack"_s);
    EXPECT_FALSE(first.value(u"container"_s).toBool());
    const QJsonObject resource = first.value(u"resources"_s).toArray().first().toObject();
    EXPECT_EQ(resource.value(u"url"_s).toString(), server.MediaUrl(u"1001"_s));
    EXPECT_EQ(resource.value(u"size"_s).toInteger(), 2000000);
    EXPECT_EQ(resource.value(u"duration"_s).toString(), u"0:03:20.000"_s);
    EXPECT_TRUE(resource.value(u"protocolInfo"_s).toString().startsWith(u"http-get:*:audio/"_s));
    // A report row is tab-separated: id, class, title, then 1.
    EXPECT_TRUE(text.contains("\r\n1$1001\tobject.item.audioItem.musicTrack\tFirst\t1\r\n"))
        << text.constData();
  } else {
    EXPECT_TRUE(first.value(u"container"_s).toBool());
    EXPECT_EQ(first.value(u"childCount"_s).toInteger(), 2);
  }
  // The second item appears only when the listing did not break off, so TitleControls and object
  // "0" skip these checks.
  if (c.ObjectId == u"1"_s && c.ExitCode == 0) {
    // The second item's title: whole in the JSON and the report, escaped in the HTML.
    EXPECT_EQ(objects.size(), 2);
    EXPECT_EQ(objects.at(1).toObject().value(u"title"_s).toString(), u"<b>Second</b> & \"Co\""_s);
    EXPECT_TRUE(text.contains("\t<b>Second</b> & \"Co\"\t1\r\n")) << text.constData();
    EXPECT_TRUE(page.contains(u"<td>&lt;b&gt;Second&lt;/b&gt; &amp; &quot;Co&quot;</td>"_s));
  }
  // Checked in every case, including the ones that break off: the server's markup must never reach
  // the page unescaped.
  EXPECT_FALSE(page.contains(u"<b>Second"_s));
  EXPECT_FALSE(page.contains(u"<script"_s));
}

std::vector<std::pair<int, TBrowseCase>> Numbered() {
  std::vector<std::pair<int, TBrowseCase>> numbered;
  for (const TBrowseCase &c : Cases())
    numbered.emplace_back(int(numbered.size()) + 1, c);
  return numbered;
}

// Test names come from the case names, which must therefore be unique and valid as gtest names.
INSTANTIATE_TEST_SUITE_P(Switches, BrowseReportTest, testing::ValuesIn(Numbered()),
                         [](const auto &AInfo) { return std::string(AInfo.param.second.Name); });

// A container of thousands of items, read page by page up to --max-items:
// every one is printed, the files list the first MaxListedObjects and say
// how many more there were.
TEST(BrowseReport, CapsTheListingOfALargeContainer) {
  // Both %1 take the same number, so track ids and titles run from 10000 to 11599, each 10840000
  // bytes for 271 seconds.
  QStringList arguments{u"--no-ssdp"_s};
  for (int i = 0; i < 1600; ++i)
    arguments << u"--track"_s << u"%1|Audio|10840000|271|well-behaved|Song %1"_s.arg(10000 + i);
  TSimServer server(u"127.0.25.30"_s, arguments);
  ASSERT_TRUE(server.IsRunning()) << server.Error().toStdString();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString report = dir.filePath(u"browse.txt"_s);
  const QString json = dir.filePath(u"browse.json"_s);
  const QString html = dir.filePath(u"browse.html"_s);
  const TRunnerResult run = RunRunner(
      {u"--device"_s, server.WebServiceUrl() + u"/DeviceDescription.xml"_s, u"--browse"_s, u"1"_s,
       u"--max-items"_s, u"1500"_s, u"--report"_s, report, u"--json"_s, json, u"--html"_s, html});
  ASSERT_TRUE(run.Exited);
  // --max-items 1500 stops the reading at 1500 of the 1600 tracks, and each item read prints one
  // line to standard output.
  EXPECT_EQ(run.OutLines().size(), 1500) << run.Err.constData();
  const QJsonObject root = QJsonDocument::fromJson(ReadAll(json)).object();
  EXPECT_EQ(root.value(u"objects"_s).toArray().size(), MaxListedObjects);
  EXPECT_EQ(root.value(u"unlisted"_s).toInteger(), 1500 - MaxListedObjects);
  EXPECT_TRUE(root.value(u"capped"_s).toBool());
  // Matches unlisted only when MaxListedObjects is 1000: 1500 − 1000 = 500.
  const QByteArray more = "and 500 more objects not listed here";
  EXPECT_TRUE(ReadAll(report).contains(more));
  EXPECT_TRUE(ReadAll(html).contains(more));
  EXPECT_EQ(QString::fromUtf8(ReadAll(html)).count(u"<tr class=\"item\">"_s), MaxListedObjects);
}

// A container batch: the notes on the container's listing in summary.json,
// in index.html (escaped) and as log lines before the matrix; a clean one
// has a single Pass.
TEST(BrowseReport, ContainerBatchSummaryHoldsTheListingsVerdicts) {
  struct TBatchCase {
    QString Switch;
    const char *Kind;
    QString Text;
  };
  const QList<TBatchCase> cases{
      {u"well-behaved"_s, "pass", u"the directory's answers for the container read without"_s},
      {u"undeclared-prefix"_s, "warning", Didl + u"the prefix \"sec\" is used without"_s},
  };
  int slot = 20;
  for (const TBatchCase &c : cases) {
    TSimServer server(
        u"127.0.25.%1"_s.arg(++slot),
        {u"--no-ssdp"_s, u"--track"_s, u"1001|Audio|2000000|200|%1|<i>One</i>"_s.arg(c.Switch)});
    ASSERT_TRUE(server.IsRunning()) << server.Error().toStdString();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString out = dir.filePath(u"out"_s);
    const TRunnerResult run =
        RunRunner({u"--device"_s, server.WebServiceUrl() + u"/DeviceDescription.xml"_s,
                   u"--container"_s, u"1"_s, u"--out"_s, out});
    ASSERT_TRUE(run.Exited);
    const QJsonObject summary = QJsonDocument::fromJson(ReadAll(out + u"/summary.json"_s)).object();
    const QJsonArray checks = summary.value(u"directoryChecks"_s).toArray();
    ASSERT_EQ(checks.size(), 1) << run.Err.constData();
    const QJsonObject check = checks.first().toObject();
    EXPECT_EQ(check.value(u"kind"_s).toString(), QLatin1String(c.Kind));
    EXPECT_EQ(check.value(u"check"_s).toString(), u"directory.didl"_s);
    const QString verdict = check.value(u"text"_s).toString();
    EXPECT_TRUE(verdict.contains(c.Text)) << verdict.toStdString();
    // Before the matrix, as the results log writes it.
    const QString word = QLatin1String(c.Kind) == u"pass"_s ? u"Pass"_s : u"Warning"_s;
    // The verdict is the very first output, in LF form, and is followed directly by the matrix,
    // whose first line starts with "host".
    EXPECT_TRUE(run.Out.startsWith((u"Test result: %1 ( %2 )\nhost"_s.arg(word, verdict)).toUtf8()))
        << run.Out.constData();
    const QString index = QString::fromUtf8(ReadAll(out + u"/index.html"_s));
    EXPECT_EQ(index.count(u"<li class=\""_s), 1);
    EXPECT_FALSE(index.contains(u"<i>One"_s));
    // Only the warning text holds quotes, which the index must write as &quot;.
    if (QLatin1String(c.Kind) == u"warning"_s) {
      EXPECT_TRUE(index.contains(u"the prefix &quot;sec&quot; is used without"_s))
          << index.toStdString();
    }
  }
}

// A container that cannot be read: trouble, and no file calls it passed or
// gives it a Pass.
TEST(BrowseReport, AContainerThatCannotBeReadIsNotPassed) {
  TSimServer server(u"127.0.25.41"_s,
                    {u"--no-ssdp"_s, u"--track"_s, u"1001|Audio|2000000|200|well-behaved|One"_s});
  ASSERT_TRUE(server.IsRunning()) << server.Error().toStdString();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString report = dir.filePath(u"b.txt"_s), json = dir.filePath(u"b.json"_s),
                html = dir.filePath(u"b.html"_s);
  // Object "nosuch" is not in the directory, so browsing it fails and the runner must report
  // trouble.
  const TRunnerResult run =
      RunRunner({u"--device"_s, server.WebServiceUrl() + u"/DeviceDescription.xml"_s, u"--browse"_s,
                 u"nosuch"_s, u"--report"_s, report, u"--json"_s, json, u"--html"_s, html});
  ASSERT_TRUE(run.Exited);
  EXPECT_EQ(run.ExitCode, 2) << run.Err.constData();
  EXPECT_TRUE(run.Err.contains("cannot browse")) << run.Err.constData();
  const QJsonObject root = QJsonDocument::fromJson(ReadAll(json)).object();
  EXPECT_EQ(root.value(u"status"_s).toString(), u"not run"_s);
  EXPECT_EQ(root.value(u"exitCode"_s).toInt(), 2);
  EXPECT_FALSE(root.value(u"problem"_s).toString().isEmpty());
  // Holds even if the JSON has no checks at all; what matters is that none of them is a Pass.
  for (const QJsonValue &check : root.value(u"checks"_s).toArray())
    EXPECT_NE(check.toObject().value(u"kind"_s).toString(), u"pass"_s);
  EXPECT_FALSE(ReadAll(report).contains("Test result: Pass")) << ReadAll(report).constData();
  const QString page = QString::fromUtf8(ReadAll(html));
  EXPECT_TRUE(page.contains(u"<dd id=\"status\">not run</dd>"_s)) << page.toStdString();
  EXPECT_FALSE(page.contains(u"<li class=\"pass\">"_s));
}

// A container's items keep to --deadline, each run as a track's in a batch:
// an item whose server holds its answer ends at the deadline and says so.
TEST(BrowseReport, AContainerBatchKeepsToItsDeadline) {
  // The stall-head track holds back its answer, so with --deadline 1 the item's run can end only
  // at its deadline.
  TSimServer server(u"127.0.25.40"_s,
                    {u"--no-ssdp"_s, u"--track"_s, u"1001|Audio|2000000|200|stall-head|Held"_s});
  ASSERT_TRUE(server.IsRunning()) << server.Error().toStdString();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString out = dir.filePath(u"out"_s);
  const TRunnerResult run =
      RunRunner({u"--device"_s, server.WebServiceUrl() + u"/DeviceDescription.xml"_s,
                 u"--container"_s, u"1"_s, u"--out"_s, out, u"--deadline"_s, u"1"_s});
  ASSERT_TRUE(run.Exited);
  QStringList runs;
  // Item runs write their JSON somewhere under out; summary.json and files whose names start with
  // '%' are not item runs, which leaves exactly one file for the single track.
  QDirIterator files(out, {u"*.json"_s}, QDir::Files, QDirIterator::Subdirectories);
  while (files.hasNext()) {
    const QString file = files.next();
    if (QFileInfo(file).fileName() != u"summary.json"_s &&
        !QFileInfo(file).fileName().startsWith(u'%'))
      runs.append(file);
  }
  ASSERT_EQ(runs.size(), 1) << runs.join(u' ').toStdString() << run.Out.constData();
  const QJsonObject item = QJsonDocument::fromJson(ReadAll(runs.first())).object();
  EXPECT_TRUE(item.value(u"deadlineReached"_s).toBool()) << ReadAll(runs.first()).constData();
}

} // namespace
