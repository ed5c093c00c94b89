#include "HtmlReport.h"

#include "LogText.h"
#include "RunDigest.h"
#include "TargetFacts.h"
#include "VisibleText.h"

#include <QUrl>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

const QString kStyle = uR"css(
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
.skip, .unfinished { color: #555; border-color: #999; }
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
svg { max-width: 100%; height: auto; font: 11px "DejaVu Sans", Arial, sans-serif; }
svg .connect { fill: #3b73b9; } svg .wait { fill: #e0a030; } svg .transfer { fill: #3a9d4f; }
svg .axis { stroke: #bbb; stroke-width: 1; }
@media print {
  body { margin: 0; font-size: 11pt; }
  * { print-color-adjust: exact; -webkit-print-color-adjust: exact; }
  section, article { break-inside: auto; }
  tr, ul.verdicts li { break-inside: avoid; }
  pre { background: none; }
}
)css"_s;

QString Seconds(double ASeconds) {
  return ASeconds < 0 ? u"–"_s : QString::number(ASeconds, 'f', 3) + u" s"_s;
}

// A scale's or a bar's time: milliseconds below a second, else seconds.
QString ShortTime(double ASeconds) {
  if (ASeconds < 1.0)
    return QString::number(ASeconds * 1000.0, 'f', ASeconds < 0.1 ? 1 : 0) + u" ms"_s;
  return QString::number(ASeconds, 'f', 2) + u" s"_s;
}

QString Milliseconds(double ASeconds) {
  return ASeconds < 0 ? u"–"_s : QString::number(ASeconds * 1000.0, 'f', 1) + u" ms"_s;
}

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

QString OutcomeClass(const std::optional<TTestOutcome> &AOutcome) {
  if (!AOutcome)
    return u"unfinished"_s;
  switch (*AOutcome) {
  case TTestOutcome::Passed:
    return u"pass"_s;
  case TTestOutcome::Warning:
    return u"warn"_s;
  case TTestOutcome::Failed:
    return u"fail"_s;
  case TTestOutcome::Skipped:
    break;
  }
  return u"skip"_s;
}

// A head as the server sent it, its line ends made plain for <pre>.
QString HeadText(const QByteArray &AHead) {
  QString text = QString::fromUtf8(AHead);
  text.replace(u"\r\n"_s, u"\n"_s);
  while (text.endsWith(u'\n'))
    text.chop(1);
  return text;
}

// The shown name of a request: its path and query, else the whole URL.
QString ShortUrl(const QString &AUrl) {
  const QUrl url(AUrl);
  QString path = url.isValid() ? url.path(QUrl::FullyEncoded) : QString();
  if (url.isValid() && url.hasQuery())
    path += u'?' + url.query(QUrl::FullyEncoded);
  return path.isEmpty() ? AUrl : path;
}

QString Clip(const QString &AText, qsizetype AMax) {
  if (AText.size() <= AMax)
    return AText;
  qsizetype cut = AMax - 1;
  if (cut > 0 && AText[cut - 1].isHighSurrogate())
    --cut;
  return AText.left(cut) + u'…';
}

struct TChartRow {
  QString TestNumber;
  const TExchangeEvent *Exchange = nullptr;
};

void AppendChart(QString &AHtml, const TRunDigest &ARun) {
  QList<TChartRow> rows;
  for (const TExchangeEvent &exchange : ARun.OutsideExchanges)
    rows.append({QString(), &exchange});
  for (const TTestDigest &test : ARun.Tests)
    for (const TExchangeEvent &exchange : test.Exchanges)
      rows.append({test.Number, &exchange});
  // A chart taller than a few printed pages says nothing more; the details
  // below list every request.
  constexpr qsizetype maxRows = 400;
  const qsizetype allRows = rows.size();
  if (rows.size() > maxRows)
    rows.resize(maxRows);
  double longest = 0;
  for (const TChartRow &row : rows)
    longest = std::max(longest, row.Exchange->Timings.Total);
  if (rows.isEmpty() || longest <= 0) {
    AHtml += u"<p>No request has timings.</p>\n"_s;
    return;
  }

  constexpr int labelWidth = 300;
  constexpr int barWidth = 520;
  constexpr int valueWidth = 80;
  constexpr int rowHeight = 18;
  constexpr int top = 34;
  const int width = labelWidth + barWidth + valueWidth;
  const int height = top + int(rows.size()) * rowHeight + 8;
  const auto x = [longest](double ASeconds) {
    return labelWidth + std::clamp(ASeconds, 0.0, longest) / longest * barWidth;
  };
  const auto number = [](double AValue) { return QString::number(AValue, 'f', 1); };

  AHtml += u"<svg xmlns=\"http://www.w3.org/2000/svg\" role=\"img\" id=\"timing-chart\" "
           "width=\"%1\" height=\"%2\" viewBox=\"0 0 %1 %2\">\n"_s.arg(width)
               .arg(height);
  AHtml += u"<title>Connect, wait for the first byte and transfer of every request</title>\n"_s;
  // Legend and scale.
  int legendX = labelWidth;
  for (const auto &[cls, text] :
       {std::pair{u"connect"_s, u"connect"_s}, std::pair{u"wait"_s, u"wait for first byte"_s},
        std::pair{u"transfer"_s, u"transfer"_s}}) {
    AHtml += u"<rect class=\"%1\" x=\"%2\" y=\"4\" width=\"10\" height=\"10\"/>"
             "<text x=\"%3\" y=\"13\">%4</text>\n"_s.arg(cls)
                 .arg(legendX)
                 .arg(legendX + 14)
                 .arg(text);
    legendX += 150;
  }
  for (int tick = 0; tick <= 4; ++tick) {
    const double at = longest * tick / 4;
    const QString tx = number(x(at));
    AHtml += u"<line class=\"axis\" x1=\"%1\" y1=\"%2\" x2=\"%1\" y2=\"%3\"/>"_s.arg(tx)
                 .arg(top - 4)
                 .arg(height - 6);
    AHtml += u"<text x=\"%1\" y=\"%2\" text-anchor=\"%3\">%4</text>\n"_s.arg(tx)
                 .arg(top - 8)
                 .arg(tick == 0   ? u"start"_s
                      : tick == 4 ? u"end"_s
                                  : u"middle"_s)
                 .arg(ShortTime(at));
  }

  int y = top;
  for (const TChartRow &row : rows) {
    const TExchangeEvent &exchange = *row.Exchange;
    const TExchangeTimings &t = exchange.Timings;
    const double total = std::max(0.0, t.Total);
    const double connect = std::clamp(std::max(t.Connect, t.NameLookup), 0.0, total);
    const double firstByte = t.FirstByte < 0 ? total : std::clamp(t.FirstByte, connect, total);
    const QString label = Clip((row.TestNumber.isEmpty() ? QString() : row.TestNumber + u' ') +
                                   exchange.Method + u' ' + ShortUrl(exchange.Url),
                               46);
    AHtml += u"<g><title>%1</title>"_s.arg(
        HtmlEscape(u"%1 %2 — connect %3, first byte %4, total %5, %6 bytes"_s.arg(
            exchange.Method, exchange.Url, Milliseconds(t.Connect), Milliseconds(t.FirstByte),
            Milliseconds(t.Total), QString::number(exchange.BodyBytes))));
    AHtml += u"<text x=\"0\" y=\"%1\">%2</text>"_s.arg(y + 12).arg(HtmlEscape(label));
    for (const auto &[cls, from, to] :
         {std::tuple{u"connect"_s, 0.0, connect}, std::tuple{u"wait"_s, connect, firstByte},
          std::tuple{u"transfer"_s, firstByte, total}}) {
      if (to <= from)
        continue;
      AHtml += u"<rect class=\"%1\" x=\"%2\" y=\"%3\" width=\"%4\" height=\"%5\"/>"_s.arg(cls)
                   .arg(number(x(from)))
                   .arg(y + 3)
                   .arg(number(std::max(0.5, x(to) - x(from))))
                   .arg(rowHeight - 6);
    }
    AHtml += u"<text x=\"%1\" y=\"%2\">%3</text></g>\n"_s.arg(labelWidth + barWidth + 6)
                 .arg(y + 12)
                 .arg(t.Total < 0 ? u"–"_s : ShortTime(t.Total));
    y += rowHeight;
  }
  AHtml += u"</svg>\n"_s;
  if (allRows > rows.size())
    AHtml +=
        u"<p>The chart shows the first %1 of %2 requests.</p>\n"_s.arg(rows.size()).arg(allRows);
}

void AppendExchange(QString &AHtml, const TExchangeEvent &AExchange) {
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
  AHtml += u"<details><summary>"_s + HtmlEscape(summary) + u"</summary>\n"_s;
  AHtml += u"<p>Connect %1 · first byte %2 · total %3 · %4 body bytes</p>\n"_s.arg(
      Milliseconds(AExchange.Timings.Connect), Milliseconds(AExchange.Timings.FirstByte),
      Milliseconds(AExchange.Timings.Total), QString::number(AExchange.BodyBytes));
  AHtml +=
      u"<pre class=\"request\">"_s + HtmlEscape(HeadText(AExchange.RequestHead)) + u"</pre>\n"_s;
  if (!AExchange.ResponseHead.isEmpty())
    AHtml += u"<pre class=\"response\">"_s + HtmlEscape(HeadText(AExchange.ResponseHead)) +
             u"</pre>\n"_s;
  AHtml += u"</details>\n"_s;
}

void AppendVerdicts(QString &AHtml, const QList<TVerdictEvent> &AVerdicts) {
  if (AVerdicts.isEmpty())
    return;
  AHtml += u"<ul class=\"verdicts\">\n"_s;
  for (const TVerdictEvent &verdict : AVerdicts)
    AHtml += u"<li class=\"%1\"><b>%2</b> %3</li>\n"_s.arg(VerdictClass(verdict.Kind),
                                                           TLogTextRenderer::KindText(verdict.Kind),
                                                           HtmlEscape(verdict.Text));
  AHtml += u"</ul>\n"_s;
}

} // namespace

QString HtmlEscape(QStringView AText) {
  QString out;
  out.reserve(AText.size() + AText.size() / 8);
  for (qsizetype i = 0; i < AText.size(); ++i) {
    const QChar c = AText[i];
    const char16_t u = c.unicode();
    if (c.isHighSurrogate() && i + 1 < AText.size() && AText[i + 1].isLowSurrogate()) {
      const char32_t code = QChar::surrogateToUcs4(c, AText[++i]);
      if (ShownAsIs(code))
        out += QStringView(QChar::fromUcs4(code));
      else
        AppendVisible(out, code);
      continue;
    }
    switch (u) {
    case u'&':
      out += u"&amp;"_s;
      continue;
    case u'<':
      out += u"&lt;"_s;
      continue;
    case u'>':
      out += u"&gt;"_s;
      continue;
    case u'"':
      out += u"&quot;"_s;
      continue;
    case u'\'':
      out += u"&#39;"_s;
      continue;
    case u'\t':
    case u'\n':
      out += c;
      continue;
    default:
      break;
    }
    if (u < 0x20)
      out += QChar(char16_t(0x2400 + u));
    else if (u == 0x7F)
      out += QChar(char16_t(0x2421));
    else if (c.isSurrogate())
      out += QChar::ReplacementCharacter;
    else if (!ShownAsIs(u)) // a C1 control, a bidirectional override: as a visible escape
      AppendVisible(out, u);
    else
      out += c;
  }
  return out;
}

QByteArray HtmlReport(const QList<TResultEvent> &AEvents, const QStringList &ALogLines,
                      const THtmlReportInfo &AInfo) {
  const TRunDigest run = DigestRun(AEvents);
  const QString target = run.Started ? run.Started->Url : QString();
  const QDateTime when =
      run.Started && run.Started->Started.isValid() ? run.Started->Started : AInfo.Generated;

  QString html;
  html.reserve(64 * 1024 + int(ALogLines.size()) * 100);
  html += u"<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"_s;
  html += u"<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"_s;
  // No script, style or image may come from anywhere else.
  html += u"<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
          "style-src 'unsafe-inline'; img-src data:\">\n"_s;
  html += u"<title>Seek test report — "_s + HtmlEscape(target) + u"</title>\n"_s;
  html += u"<style>"_s + kStyle + u"</style>\n</head>\n<body>\n"_s;

  html += u"<header>\n<h1>Seek test report</h1>\n<dl class=\"facts\">\n"_s;
  html += u"<dt>Target</dt><dd id=\"target\">"_s + HtmlEscape(target) + u"</dd>\n"_s;
  if (!AInfo.TrackName.isEmpty())
    html += u"<dt>Track</dt><dd id=\"track\">"_s + HtmlEscape(AInfo.TrackName) + u"</dd>\n"_s;
  if (run.Started) {
    // A directory resource: the device, the item and the resource tested.
    for (const auto &[name, value] : DirectoryTargetFacts(run.Started->Target))
      html += u"<dt>"_s + name + u"</dt><dd class=\"target-fact\">"_s + HtmlEscape(value) +
              u"</dd>\n"_s;
  }
  if (run.Started && !run.Started->DurationText.isEmpty())
    html += u"<dt>Track duration</dt><dd>"_s + HtmlEscape(run.Started->DurationText) + u"</dd>\n"_s;
  html += u"<dt>Date</dt><dd id=\"date\">"_s +
          (when.isValid() ? when.toUTC().toString(u"yyyy-MM-dd HH:mm:ss 'UTC'"_s) : u"–"_s) +
          u"</dd>\n"_s;
  html += u"<dt>Program</dt><dd id=\"program\">"_s +
          HtmlEscape(AInfo.ProgramName + u' ' + AInfo.ProgramVersion) + u"</dd>\n"_s;
  if (run.Finished && run.Finished->DeadlineReached)
    html += u"<dt>Run</dt><dd>ended at the run deadline: the tests after it were not run</dd>\n"_s;
  else if (run.Finished && !run.Finished->Completed)
    html += u"<dt>Run</dt><dd>ended before every section ran</dd>\n"_s;
  else if (!run.Finished)
    html += u"<dt>Run</dt><dd>not finished</dd>\n"_s;
  html += u"</dl>\n<ul class=\"counts\">\n"_s;
  for (const auto &[kind, id] : {std::pair{TVerdictKind::Pass, u"count-pass"_s},
                                 std::pair{TVerdictKind::Warning, u"count-warning"_s},
                                 std::pair{TVerdictKind::Fail, u"count-fail"_s},
                                 std::pair{TVerdictKind::Information, u"count-information"_s}})
    html += u"<li class=\"%1\"><span class=\"n\" id=\"%2\">%3</span>%4</li>\n"_s.arg(
        VerdictClass(kind), id, QString::number(run.Count(kind)), TLogTextRenderer::KindText(kind));
  html += u"</ul>\n</header>\n"_s;

  html += u"<section id=\"tests\">\n<h2>Tests</h2>\n<table>\n<thead><tr><th>Test</th>"
          "<th>Title</th><th>Status</th><th>Duration</th><th>First FAIL or Warning</th>"
          "</tr></thead>\n<tbody>\n"_s;
  for (qsizetype i = 0; i < run.Tests.size(); ++i) {
    const TTestDigest &test = run.Tests[i];
    html += u"<tr><td class=\"num\"><a href=\"#test-%1\">%2</a></td><td>%3</td>"
            "<td><span class=\"chip %4\">%5</span></td><td class=\"dur\">%6</td>"
            "<td class=\"problem\">%7</td></tr>\n"_s.arg(
                QString::number(i + 1), HtmlEscape(test.Number), HtmlEscape(test.Title),
                OutcomeClass(test.Outcome), OutcomeWord(test.Outcome), Seconds(test.Seconds()),
                HtmlEscape(test.FirstProblem()));
  }
  html += u"</tbody>\n</table>\n</section>\n"_s;

  html += u"<section id=\"timing\">\n<h2>Request timings</h2>\n"_s;
  AppendChart(html, run);
  html += u"</section>\n"_s;

  html += u"<section id=\"details\">\n<h2>Test details</h2>\n"_s;
  if (!run.OutsideVerdicts.isEmpty() || !run.OutsideExchanges.isEmpty()) {
    html += u"<article id=\"outside\">\n<h3>Outside the tests</h3>\n"_s;
    AppendVerdicts(html, run.OutsideVerdicts);
    for (const TExchangeEvent &exchange : run.OutsideExchanges)
      AppendExchange(html, exchange);
    html += u"</article>\n"_s;
  }
  for (qsizetype i = 0; i < run.Tests.size(); ++i) {
    const TTestDigest &test = run.Tests[i];
    html += u"<article id=\"test-%1\">\n<h3>%2 %3 <span class=\"chip %4\">%5</span></h3>\n"_s.arg(
        QString::number(i + 1), HtmlEscape(test.Number), HtmlEscape(test.Title),
        OutcomeClass(test.Outcome), OutcomeWord(test.Outcome));
    for (const QString &line : test.Description)
      html += u"<p class=\"desc\">"_s + HtmlEscape(line) + u"</p>\n"_s;
    if (!test.SkipReason.isEmpty())
      html += u"<p class=\"desc\">Skipped: "_s + HtmlEscape(test.SkipReason) + u"</p>\n"_s;
    AppendVerdicts(html, test.Verdicts);
    for (const TMeasurementEvent &measurement : test.Measurements)
      html += u"<p class=\"desc\">"_s + HtmlEscape(measurement.Name) + u": "_s +
              HtmlEscape(measurement.Value) + u"</p>\n"_s;
    for (const TExchangeEvent &exchange : test.Exchanges)
      AppendExchange(html, exchange);
    html += u"</article>\n"_s;
  }
  html += u"</section>\n"_s;

  html +=
      u"<section id=\"log\">\n<h2>Results log</h2>\n<pre id=\"results-log\">\n"_s; // the parser
                                                                                   // drops this
                                                                                   // first line end
  for (const QString &line : ALogLines) {
    html += HtmlEscape(line);
    html += u'\n';
  }
  html += u"</pre>\n</section>\n</body>\n</html>\n"_s;
  return html.toUtf8();
}
