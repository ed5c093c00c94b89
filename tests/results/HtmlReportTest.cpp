// The HTML report as text: the escaping function, the parts of the page, and
// that nothing a server sent becomes markup or reaches outside the file.
#include "HtmlReport.h"
#include "EventFixtures.h"
#include "HtmlText.h"
#include "VisibleText.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

QString Report(const TSampleRun &ARun) {
  return QString::fromUtf8(
      HtmlReport(ModelOf(ARun.Events), ARun.LogLines, {u"ovseektest"_s, u"1.0.0"_s, {}, {}}));
}

int Occurrences(const QString &AText, const QString &APattern) {
  return int(AText.count(QRegularExpression(APattern)));
}

} // namespace

TEST(HtmlEscape, TableOfTexts) {
  const struct {
    QString In;
    QString Out;
  } cases[] = {
      {u"plain text 123"_s, u"plain text 123"_s},
      {u"<script>alert(1)</script>"_s, u"&lt;script&gt;alert(1)&lt;/script&gt;"_s},
      {u"\"><img src=x onerror=alert(1)>"_s, u"&quot;&gt;&lt;img src=x onerror=alert(1)&gt;"_s},
      {u"a & b &amp;"_s, u"a &amp; b &amp;amp;"_s},
      {u"it's \"quoted\""_s, u"it&#39;s &quot;quoted&quot;"_s},
      {u"tab\tand\nline"_s, u"tab\tand\nline"_s},
      {u"cr\rnul"_s + QChar(u'\0') +
           u"esc\x1b"
           u"del\x7f"_s,
       u"cr\u240Dnul\u2400esc\u241Bdel\u2421"_s},
      {u"pair \U0001F3B5 lone "_s + QChar(char16_t(0xD800)) + u"x"_s,
       u"pair \U0001F3B5 lone \uFFFDx"_s},
      {u"non-ASCII ÄÖü — ok"_s, u"non-ASCII ÄÖü — ok"_s},
      // What would reorder or hide the text after it is shown, not obeyed.
      {u"\u202Egnp.exe \u2066x\u2069 \u200Fy\u061C \u200Bz"_s,
       u"\\u202egnp.exe \\u2066x\\u2069 \\u200fy\\u061c \\u200bz"_s},
      {u"c1 "_s + QChar(char16_t(0x9B)) + u"1m"_s, u"c1 \\x9b1m"_s},
      {u"private \U000F0000"_s, u"private \\U000f0000"_s},
  };
  for (const auto &c : cases)
    EXPECT_EQ(HtmlEscape(c.In), c.Out) << c.In.toStdString();
}

TEST(HtmlReport, HeaderCountsTableChartAndLog) {
  const TSampleRun run = SampleRun();
  const QString html = Report(run);

  EXPECT_TRUE(html.startsWith(u"<!DOCTYPE html>"_s));
  EXPECT_TRUE(html.contains(u"<dd id=\"target\">http://127.0.0.1:52100/MediaItems/1.mp3</dd>"_s));
  EXPECT_TRUE(html.contains(u"<dd id=\"date\">2026-03-14 09:26:53 UTC</dd>"_s));
  EXPECT_TRUE(html.contains(u"<dd id=\"program\">ovseektest 1.0.0</dd>"_s));
  EXPECT_TRUE(html.contains(u"id=\"count-pass\">%1<"_s.arg(run.Pass)));
  EXPECT_TRUE(html.contains(u"id=\"count-warning\">%1<"_s.arg(run.Warning)));
  EXPECT_TRUE(html.contains(u"id=\"count-fail\">%1<"_s.arg(run.Fail)));
  EXPECT_TRUE(html.contains(u"id=\"count-information\">%1<"_s.arg(run.Information)));
  ASSERT_EQ(run.Fail, 2);

  // One row per test, with its status chip and first problem (a FAIL wins
  // over a Warning; 3.1 has two FAILs, the first is shown).
  EXPECT_EQ(Occurrences(html, u"<tr><td class=\"num\">"_s), 5);
  EXPECT_TRUE(html.contains(
      u"<a href=\"#test-3.1\">3.1</a></td><td>Seek to the middle</td><td><span class=\"chip "
      "s-F\">failed</span></td><td class=\"dur\">0.040 s</td><td class=\"problem\">"
      "Content-Range start 1000 instead of 5420000<span class=\"eg\">Content-Range-Start: "
      "expected <span class=\"expected\">5420000</span>, got <span class=\"got\">1000</span> "
      "(−5419000)</span></td>"_s));
  EXPECT_TRUE(html.contains(u"<article id=\"test-3.1\">"_s));
  EXPECT_TRUE(html.contains(u"<span class=\"chip s-W\">warning</span>"_s));
  EXPECT_TRUE(html.contains(u"<span class=\"chip s-S\">skipped</span>"_s));
  EXPECT_TRUE(html.contains(u"<td class=\"problem\">Time seek not supported</td>"_s));

  // The chart: one row per request, and the bars the timings allow (the
  // failed request has no first byte: connect and wait only).
  EXPECT_EQ(Occurrences(html, u"<a class=\"row( failed)?\" href=\"#request-\\d+\"><title>"_s),
            run.Exchanges);
  EXPECT_EQ(Occurrences(html, u"<rect class=\"transfer\" x="_s), 3 + 1); // + the legend
  EXPECT_EQ(Occurrences(html, u"<rect class=\"connect\" x="_s), 4 + 1);
  EXPECT_EQ(Occurrences(html, u"<rect class=\"wait\" x="_s), 4 + 1);

  // Verdicts coloured, heads folded.
  EXPECT_TRUE(html.contains(u"<li class=\"fail\"><b>FAIL</b> Second failure</li>"_s));
  EXPECT_TRUE(html.contains(u"<li class=\"fail\"><b>FAIL</b> Content-Range start 1000 instead of "
                            u"5420000<span class=\"eg\">Content-Range-Start: expected "_s));
  EXPECT_TRUE(html.contains(u"<li class=\"pass\"><b>Pass</b> Content-Length present</li>"_s));
  EXPECT_EQ(Occurrences(html, u"<details id=\"request-\\d+\">"_s), run.Exchanges);
  EXPECT_TRUE(
      html.contains(u"<pre class=\"response\">HTTP/1.1 206 Partial Content\nContent-Type"_s));

  // The log at the end, line for line.
  const qsizetype log = html.indexOf(u"<pre id=\"results-log\">\n"_s);
  ASSERT_GE(log, 0);
  EXPECT_TRUE(html.mid(log).contains(run.LogLines.join(u'\n') + u"\n</pre>"_s));
}

TEST(HtmlReport, NeedsNothingOutsideTheFile) {
  const QString html = Report(SampleRun(true));
  for (const QString &pattern :
       {u"<script"_s, u"<link"_s, u"<img"_s, u"<iframe"_s, u"<object"_s, u"<embed"_s, u"@import"_s,
        u"url\\("_s, u"<[^>]*\\ssrc="_s, u"<[^>]*\\shref=\"(?!#)"_s, u"@font-face"_s})
    EXPECT_EQ(Occurrences(html, pattern), 0) << pattern.toStdString();
}

TEST(HtmlReport, ServerTextNeverBecomesMarkup) {
  const TSampleRun run = SampleRun(true);
  const QString html = Report(run);
  // The hostile texts are there, as text.
  EXPECT_GE(html.count(HtmlEscape(ScriptText)), 5);
  EXPECT_GE(html.count(HtmlEscape(ImgText)), 5);
  EXPECT_FALSE(html.contains(ScriptText));
  EXPECT_FALSE(html.contains(ImgText));
  EXPECT_FALSE(html.contains(u"onerror=\""_s));
  // The header's control characters show as pictures; none is left raw.
  EXPECT_TRUE(html.contains(u"&amp; \u2401\u241B"_s));
  for (const QChar c : html)
    EXPECT_FALSE(c.unicode() < 0x20 && c != u'\n' && c != u'\t') << int(c.unicode());
  // Every tag in the page is one the report writes itself.
  EXPECT_EQ(ForeignElements(html).join(u' ').toStdString(), "");
}

TEST(HtmlReport, RunWithoutEventsStillMakesAPage) {
  const QString html =
      QString::fromUtf8(HtmlReport(TRunModel(), {u"only a line"_s}, {u"x"_s, u"1"_s, {}, {}}));
  EXPECT_TRUE(html.contains(u"id=\"count-fail\">0<"_s));
  EXPECT_TRUE(html.contains(u"No request has timings."_s));
  EXPECT_TRUE(html.contains(u"only a line\n</pre>"_s));
  EXPECT_TRUE(html.contains(u"<dt>Run</dt><dd id=\"run-end\">not finished</dd>"_s));
}

TEST(HtmlReport, ChartOfAVeryLongRunIsCut) {
  TSampleRun run = SampleRun();
  const TExchangeEvent exchange = std::get<TExchangeEvent>(run.Events[3]);
  for (int i = 0; i < 500; ++i)
    run.Events.insert(4, exchange);
  const QString html = Report(run);
  EXPECT_EQ(Occurrences(html, u"<a class=\"row"_s), 400);
  EXPECT_TRUE(html.contains(u"<p>The chart shows the first 400 of 504 requests.</p>"_s));
  EXPECT_EQ(Occurrences(html, u"<details id="_s), 504) << "the details keep every request";
}

TEST(HtmlEscape, AnyTextStaysText) {
  // Random UTF-16 (lone surrogates and control characters included): the
  // escaped text has no character that can open or close markup, and reading
  // the references back gives the text, save the characters shown otherwise:
  // C0 controls and DEL as their pictures, a lone surrogate as U+FFFD, and
  // what is not shown as itself (C1, bidirectional and other format
  // characters, private use) as the results log's visible escape.
  QRandomGenerator random(1234);
  for (int round = 0; round < 500; ++round) {
    QString text;
    const int length = int(random.bounded(64));
    for (int i = 0; i < length; ++i)
      text += QChar(char16_t(random.bounded(round % 2 ? 0x80 : 0x10000)));
    const QString escaped = HtmlEscape(text);
    for (const QChar c : escaped) {
      EXPECT_FALSE(c == u'<' || c == u'>' || c == u'"' || c == u'\'');
      EXPECT_FALSE((c.unicode() < 0x20 && c != u'\t' && c != u'\n') || c.unicode() == 0x7F);
      EXPECT_FALSE(c.unicode() >= 0x80 && !c.isSurrogate() && !ShownAsIs(c.unicode()));
    }
    QString back = escaped;
    back.replace(u"&lt;"_s, u"<"_s)
        .replace(u"&gt;"_s, u">"_s)
        .replace(u"&quot;"_s, u"\""_s)
        .replace(u"&#39;"_s, u"'"_s)
        .replace(u"&amp;"_s, u"&"_s);
    QString expected;
    for (qsizetype i = 0; i < text.size(); ++i) {
      const char16_t u = text[i].unicode();
      if (u < 0x20 && u != u'\t' && u != u'\n')
        expected += QChar(char16_t(0x2400 + u));
      else if (u == 0x7F)
        expected += QChar(char16_t(0x2421));
      else if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
        const char32_t code = QChar::surrogateToUcs4(text[i], text[i + 1]);
        if (ShownAsIs(code))
          expected += text.mid(i, 2);
        else
          AppendVisible(expected, code);
        ++i;
      } else if (text[i].isSurrogate())
        expected += QChar::ReplacementCharacter;
      else if (!ShownAsIs(u) && u >= 0x80)
        AppendVisible(expected, u);
      else
        expected += text[i];
    }
    EXPECT_EQ(back, expected);
  }
}
