/*
 * Writes the run as one self-contained HTML page with a header of facts and verdict counts, a
 * table of tests showing each test's first problem, and the request waterfall. It then adds an
 * article per test with its verdicts, measurements and exchanges, and ends with the raw log lines.
 * Exchange ids are counted in one pass, first over the exchanges outside tests and then over each
 * test's in turn. Run and server text is passed through HtmlEscape before insertion, and a
 * Content-Security-Policy meta element keeps the page from loading anything from elsewhere.
 */
#include "HtmlReport.h"
#include "HtmlText.h"

#include "CurlCommand.h"
#include "ExpectedGot.h"
#include "LogTextRenderer.h"
#include "RunModel.h"
#include "TargetFacts.h"
#include "VisibleText.h"
#include "Waterfall.h"

using namespace Qt::StringLiterals;

namespace {

// The style sheet goes inline because the page's policy allows only inline styles. The s-P, s-W
// and similar classes pair with the letters StatusChip inserts, and pass, warn, fail and info pair
// with VerdictClass.
const QString ReportStyle = uR"css(
:root { color-scheme: light; }
body { font: 14px/1.4 "DejaVu Sans", Arial, sans-serif; color: #1d1d1f; margin: 2em; }
h1 { font-size: 1.6em; margin: 0 0 .4em; }
h2 { font-size: 1.25em; border-bottom: 1px solid #ccc; padding-bottom: .2em; margin-top: 1.6em; }
h3 { font-size: 1.05em; margin: 1.2em 0 .3em; }
dl.facts { display: grid; grid-template-columns: max-content auto; gap: .15em 1em; margin: 0; }
dl.facts dt { font-weight: bold; }
dl.facts dd { margin: 0; overflow-wrap: anywhere; }
ul.counts { list-style: none; padding: 0; display: flex; gap: .8em; flex-wrap: wrap; }
ul.counts li { border: 2px solid; border-radius: .4em; padding: .3em .8em; font-weight: bold; }
ul.counts .n { font-size: 1.5em; margin-right: .3em; }
.pass { color: #17692b; border-color: #17692b; }
.warn { color: #8a5300; border-color: #c77d00; }
.fail { color: #b3141b; border-color: #b3141b; }
.info { color: #555; border-color: #999; }
.skip { color: #555; border-color: #999; }
.s-P { color: #17692b; border-color: #17692b; }
.s-W { color: #8a5300; border-color: #c77d00; }
.s-F, .s-I { color: #b3141b; border-color: #b3141b; }
.s-S, .s-N { color: #555; border-color: #999; }
table { border-collapse: collapse; width: 100%; }
th, td { border: 1px solid #ccc; padding: .25em .5em; text-align: left; vertical-align: top; }
td.num, td.dur { white-space: nowrap; }
td.dur { text-align: right; }
td.problem { overflow-wrap: anywhere; }
.chip { display: inline-block; border: 1px solid; border-radius: 1em; padding: 0 .6em;
  font-size: .9em; font-weight: bold; white-space: nowrap; }
ul.verdicts { list-style: none; padding-left: 0; margin: .3em 0; }
ul.verdicts li { border-left: 4px solid; padding-left: .5em; margin: .15em 0; overflow-wrap: anywhere; }
p.desc { margin: .2em 0; color: #444; }
details { margin: .3em 0; }
summary { cursor: pointer; overflow-wrap: anywhere; }
pre { background: #f6f6f6; border: 1px solid #ddd; padding: .5em; white-space: pre-wrap;
  overflow-wrap: anywhere; font: 12px/1.35 "DejaVu Sans Mono", monospace; }
.eg { display: block; font-size: .9em; color: #1d1d1f; }
.eg .expected, .eg .got { font: bold 12px "DejaVu Sans Mono", monospace; }
.why { display: block; font-size: .9em; color: #444; }
.why .check-id { font: 12px "DejaVu Sans Mono", monospace; color: #1d1d1f; }
pre.curl { background: #eef3f8; }
@media print {
  body { margin: 0; font-size: 11pt; }
  * { print-color-adjust: exact; -webkit-print-color-adjust: exact; }
  section, article { break-inside: auto; }
  tr, ul.verdicts li { break-inside: avoid; }
  pre { background: none; }
}
)css"_s;

// A negative value means there is no duration and is shown as a dash. Any other value gets three
// decimals, so 1.5 becomes "1.500 s".
QString Seconds(double ASeconds) {
  return ASeconds < 0 ? u"–"_s : QString::number(ASeconds, 'f', 3) + u" s"_s;
}

// Information breaks out of the switch to the final return, which also catches any value not
// listed, so both get the "info" class.
QString VerdictClass(TVerdictKind AKind) {
  switch (AKind) {
  case TVerdictKind::Pass:
    return u"pass"_s;
  case TVerdictKind::Warning:
    return u"warn"_s;
  case TVerdictKind::Fail:
    return u"fail"_s;
  case TVerdictKind::Information:
    break;
  }
  return u"info"_s;
}

// A test's status chip: its word, in its colour (classes s-P, s-F ... by the
// status's letter).
QString StatusChip(TTestStatus AStatus) {
  return u"<span class=\"chip s-%1\">%2</span>"_s.arg(StatusLetter(AStatus), StatusWord(AStatus));
}

// The first FAIL text of a test, else its first Warning text, else empty.
QString FirstProblem(const TTestResult &ATest) {
  const TVerdictEvent *problem = FirstProblemVerdict(ATest.Verdicts);
  return problem ? problem->Text : QString();
}

// The anchor of a test in the report: "test-2.1" (index.html links to it).
QString TestAnchor(const TTestResult &ATest) {
  return u"test-"_s + HtmlEscape(ATest.Test.Number);
}

// A head as the server sent it, its line ends made plain for <pre>.
QString HeadText(const QByteArray &AHead) {
  // The bytes are decoded as UTF-8 for display only. CR LF becomes LF, and trailing line ends are
  // dropped so the pre block ends at the last field.
  QString text = QString::fromUtf8(AHead);
  text.replace(u"\r\n"_s, u"\n"_s);
  while (text.endsWith(u'\n'))
    text.chop(1);
  return text;
}

// Each exchange becomes a collapsed details element with id request-N, where N is the caller's
// running counter. Its summary shows the status line, or else the bare code, or else "no
// response", followed by any error and the cut-off note.
void AppendExchange(QString &AHtml, const TExchangeEvent &AExchange, int AId,
                    const TCurlBounds &ABounds) {
  QString summary = AExchange.Method + u' ' + AExchange.Url + u" — "_s;
  if (!AExchange.StatusLine.isEmpty())
    summary += AExchange.StatusLine;
  else if (AExchange.StatusCode != 0)
    summary += QString::number(AExchange.StatusCode);
  else
    summary += u"no response"_s;
  if (!AExchange.Error.isEmpty())
    summary += u" — "_s + AExchange.Error;
  if (AExchange.CutOff)
    summary += u" — closed by the test"_s;
  AHtml +=
      u"<details id=\"request-%1\"><summary>"_s.arg(AId) + HtmlEscape(summary) + u"</summary>\n"_s;
  AHtml += u"<p>Connect %1 · first byte %2 · total %3 · %4 body bytes</p>\n"_s.arg(
      Milliseconds(AExchange.Timings.Connect), Milliseconds(AExchange.Timings.FirstByte),
      Milliseconds(AExchange.Timings.Total), QString::number(AExchange.BodyBytes));
  AHtml +=
      u"<pre class=\"request\">"_s + HtmlEscape(HeadText(AExchange.RequestHead)) + u"</pre>\n"_s;
  // The curl block appears only when CurlCommand returns text, which happens when a request head
  // was sent. The bounds make the command give up after the run's own time-outs.
  if (const QString command = CurlCommand(AExchange, ABounds); !command.isEmpty())
    AHtml += u"<pre class=\"curl\">"_s + HtmlEscape(command) + u"</pre>\n"_s;
  // A request with no response head gets no response block, but its request and curl blocks still
  // appear.
  if (!AExchange.ResponseHead.isEmpty())
    AHtml += u"<pre class=\"response\">"_s + HtmlEscape(HeadText(AExchange.ResponseHead)) +
             u"</pre>\n"_s;
  AHtml += u"</details>\n"_s;
}

void AppendVerdicts(QString &AHtml, const QList<TVerdictEvent> &AVerdicts) {
  AHtml += VerdictsHtml(AVerdicts);
}

// The first problem's compared values, for the tests table.
QString ProblemFigures(const TTestResult &ATest) {
  const TVerdictEvent *problem = FirstProblemVerdict(ATest.Verdicts);
  return problem ? ExpectedGotHtml(*problem) : QString();
}

} // namespace

QString HtmlReportStyle() {
  return ReportStyle;
}

// Each verdict is a list item whose class sets its colour. It holds the kind word, the escaped
// text, the expected and got span and the check's reason, and those last two are empty where they
// do not apply. No verdicts gives an empty string, not an empty list.
QString VerdictsHtml(const QList<TVerdictEvent> &AVerdicts) {
  if (AVerdicts.isEmpty())
    return {};
  QString html = u"<ul class=\"verdicts\">\n"_s;
  for (const TVerdictEvent &verdict : AVerdicts)
    html += u"<li class=\"%1\"><b>%2</b> %3%4%5</li>\n"_s.arg(
        VerdictClass(verdict.Kind), TLogTextRenderer::KindText(verdict.Kind),
        HtmlEscape(verdict.Text), ExpectedGotHtml(verdict), CheckReasonHtml(verdict));
  return html + u"</ul>\n"_s;
}

QByteArray HtmlReport(const TRunModel &ARun, const QStringList &ALogLines,
                      const THtmlReportInfo &AInfo) {
  const TRunModel &run = ARun;
  const QString target = run.Start ? run.Start->Url : QString();
  // The Date row uses the run's start time, else the time the report was generated, and shows a
  // dash when neither is valid.
  const QDateTime when =
      run.Start && run.Start->Started.isValid() ? run.Start->Started : AInfo.Generated;

  QString html;
  // About 64 KiB plus 100 characters per log line is reserved up front, so the growing page
  // reallocates less often.
  html.reserve(64 * 1024 + int(ALogLines.size()) * 100);
  html += u"<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"_s;
  html += u"<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"_s;
  // No script, style or image may come from anywhere else.
  html += u"<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
          "style-src 'unsafe-inline'; img-src data:\">\n"_s;
  html += u"<title>Seek test report — "_s + HtmlEscape(target) + u"</title>\n"_s;
  // The waterfall's rules follow the report's own rules inside the single style element.
  html += u"<style>"_s + ReportStyle + WaterfallStyle + u"</style>\n</head>\n<body>\n"_s;

  html += u"<header>\n<h1>Seek test report</h1>\n<dl class=\"facts\">\n"_s;
  html += u"<dt>Target</dt><dd id=\"target\">"_s + HtmlEscape(target) + u"</dd>\n"_s;
  if (!AInfo.TrackName.isEmpty())
    html += u"<dt>Track</dt><dd id=\"track\">"_s + HtmlEscape(AInfo.TrackName) + u"</dd>\n"_s;
  if (run.Start) {
    // A directory resource: the device, the item and the resource tested.
    for (const auto &[name, value] : DirectoryTargetFacts(run.Start->Target))
      html += u"<dt>"_s + name + u"</dt><dd class=\"target-fact\">"_s + HtmlEscape(value) +
              u"</dd>\n"_s;
  }
  if (run.Start && !run.Start->DurationText.isEmpty())
    html += u"<dt>Track duration</dt><dd>"_s + HtmlEscape(run.Start->DurationText) + u"</dd>\n"_s;
  html += u"<dt>Date</dt><dd id=\"date\">"_s +
          (when.isValid() ? when.toUTC().toString(u"yyyy-MM-dd HH:mm:ss 'UTC'"_s) : u"–"_s) +
          u"</dd>\n"_s;
  html += u"<dt>Program</dt><dd id=\"program\">"_s +
          HtmlEscape(AInfo.ProgramName + u' ' + AInfo.ProgramVersion) + u"</dd>\n"_s;
  // At most one Run row is written, with the conditions checked in this order: interrupted,
  // deadline, ended early, not ended. A completed run gets no row.
  if (run.Interrupted())
    html += u"<dt>Run</dt><dd id=\"run-end\">interrupted: the test in flight did not finish, "
            "the tests after it were not run</dd>\n"_s;
  else if (run.DeadlineReached())
    html += u"<dt>Run</dt><dd id=\"run-end\">ended at the run deadline: the tests after it were "
            "not run</dd>\n"_s;
  else if (run.End && !run.Completed())
    html += u"<dt>Run</dt><dd id=\"run-end\">ended before every section ran</dd>\n"_s;
  else if (!run.End)
    html += u"<dt>Run</dt><dd id=\"run-end\">not finished</dd>\n"_s;
  html += u"</dl>\n<ul class=\"counts\">\n"_s;
  const TRunCounts counts = run.Counts();
  // The count elements have fixed ids, one per verdict kind, each showing counts.Of for that kind.
  for (const auto &[kind, id] : {std::pair{TVerdictKind::Pass, u"count-pass"_s},
                                 std::pair{TVerdictKind::Warning, u"count-warning"_s},
                                 std::pair{TVerdictKind::Fail, u"count-fail"_s},
                                 std::pair{TVerdictKind::Information, u"count-information"_s}})
    html += u"<li class=\"%1\"><span class=\"n\" id=\"%2\">%3</span>%4</li>\n"_s.arg(
        VerdictClass(kind), id, QString::number(counts.Of(kind)), TLogTextRenderer::KindText(kind));
  html += u"</ul>\n</header>\n"_s;

  html += u"<section id=\"tests\">\n<h2>Tests</h2>\n<table>\n<thead><tr><th>Test</th>"
          "<th>Title</th><th>Status</th><th>Duration</th><th>First FAIL or Warning</th>"
          "</tr></thead>\n<tbody>\n"_s;
  for (const TTestResult &test : run.Tests) {
    // A test that did not run shows a dash through Seconds(-1). The problem cell holds the escaped
    // first problem text followed by its expected and got figures.
    html += u"<tr><td class=\"num\"><a href=\"#%1\">%2</a></td><td>%3</td>"
            "<td>%4</td><td class=\"dur\">%5</td><td class=\"problem\">%6</td></tr>\n"_s.arg(
                TestAnchor(test), HtmlEscape(test.Test.Number), HtmlEscape(test.Test.Title),
                StatusChip(test.Status()), test.Ran ? Seconds(test.Seconds()) : Seconds(-1),
                HtmlEscape(FirstProblem(test)) + ProblemFigures(test));
  }
  html += u"</tbody>\n</table>\n</section>\n"_s;

  html += u"<section id=\"timing\">\n<h2>Request timings</h2>\n"_s;
  AppendWaterfall(html, run);
  html += u"</section>\n"_s;

  html += u"<section id=\"details\">\n<h2>Test details</h2>\n"_s;
  // Numbered as the chart links to them (Waterfall.h).
  int exchangeId = 0;
  // Time-outs from the run's start event go into every curl command; without a start event the
  // commands carry none.
  const TCurlBounds bounds =
      run.Start ? TCurlBounds{run.Start->ConnectTimeoutMs, run.Start->ReadTimeoutMs}
                : TCurlBounds{};
  // Exchanges outside the tests take the first ids, before any test's exchanges, so the numbering
  // matches the chart's order.
  if (!run.GeneralVerdicts.isEmpty() || !run.GeneralExchanges.isEmpty()) {
    html += u"<article id=\"outside\">\n<h3>Outside the tests</h3>\n"_s;
    AppendVerdicts(html, run.GeneralVerdicts);
    for (const TExchangeEvent &exchange : run.GeneralExchanges)
      AppendExchange(html, exchange, ++exchangeId, bounds);
    html += u"</article>\n"_s;
  }
  for (const TTestResult &test : run.Tests) {
    html += u"<article id=\"%1\">\n<h3>%2 %3 %4</h3>\n"_s.arg(
        TestAnchor(test), HtmlEscape(test.Test.Number), HtmlEscape(test.Test.Title),
        StatusChip(test.Status()));
    for (const QString &line : test.Description)
      html += u"<p class=\"desc\">"_s + HtmlEscape(line) + u"</p>\n"_s;
    // The not-run reason describes the run as a whole, so each test that did not run shows the
    // same text.
    if (!test.Ran)
      html += u"<p class=\"desc\">Not run: "_s + HtmlEscape(run.NotRunReason()) + u"</p>\n"_s;
    if (!test.SkipReason.isEmpty())
      html += u"<p class=\"desc\">Skipped: "_s + HtmlEscape(test.SkipReason) + u"</p>\n"_s;
    AppendVerdicts(html, test.Verdicts);
    for (const TMeasurementEvent &measurement : test.Measurements)
      html += u"<p class=\"desc\">"_s + HtmlEscape(measurement.Name) + u": "_s +
              HtmlEscape(measurement.Value) + u"</p>\n"_s;
    for (const TExchangeEvent &exchange : test.Exchanges)
      AppendExchange(html, exchange, ++exchangeId, bounds);
    html += u"</article>\n"_s;
  }
  html += u"</section>\n"_s;

  html +=
      u"<section id=\"log\">\n<h2>Results log</h2>\n<pre id=\"results-log\">\n"_s; // the parser
                                                                                   // drops this
                                                                                   // first line end
  for (const QString &line : ALogLines) {
    // Each log line is escaped and gets its own line end inside the pre block.
    html += HtmlEscape(line);
    html += u'\n';
  }
  html += u"</pre>\n</section>\n</body>\n</html>\n"_s;
  // The page is encoded as UTF-8 to match the charset declared in the head.
  return html.toUtf8();
}
