// The HTML report as a browser sees it: headless Chromium loads the file from
// a file:// URL (this test program runs in a private network namespace, and
// the browser's own background traffic is switched off) and dumps the DOM
// after loading, scripts run. The counts must be in it, and nothing the
// hostile server sent may have become an element.
#include "EventFixtures.h"
#include "HeadlessBrowser.h"
#include "HtmlReport.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

TEST(HtmlBrowser, CountsShowAndServerTextStaysText) {
  const QString chromium = ChromiumProgram();
  if (chromium.isEmpty())
    GTEST_SKIP() << "chromium is not installed (scripts/setup.sh installs it)";

  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const TSampleRun run = SampleRun(true);
  const QString file = dir.filePath(u"report.html"_s);
  {
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(HtmlReport(ModelOf(run.Events), run.LogLines, {u"ovseektest"_s, u"1.0.0"_s, {}, {}}));
  }

  const TDumpedDom dumped = DumpDom(chromium, dir.path(), file);
  EXPECT_FALSE(dumped.Crashed);
  const QString &dom = dumped.Dom;
  ASSERT_FALSE(dom.isEmpty()) << dumped.Error.toStdString();

  // The counts as the page shows them.
  for (const auto &[id, count] :
       {std::pair{u"count-pass"_s, run.Pass}, std::pair{u"count-warning"_s, run.Warning},
        std::pair{u"count-fail"_s, run.Fail}, std::pair{u"count-information"_s, run.Information}}) {
    const QRegularExpression element(u"<span class=\"n\" id=\"%1\">(\\d+)</span>"_s.arg(id));
    const QRegularExpressionMatch match = element.match(dom);
    ASSERT_TRUE(match.hasMatch()) << id.toStdString();
    EXPECT_EQ(match.captured(1).toInt(), count) << id.toStdString();
  }
  EXPECT_EQ(dom.count(u"<tr><td class=\"num\">"_s), 5);

  // No element came from the server's texts: no script ran (the title is
  // still ours), no img or script element exists, and the texts are there as
  // escaped characters.
  EXPECT_FALSE(dom.contains(u"<script"_s, Qt::CaseInsensitive));
  EXPECT_FALSE(dom.contains(u"<img"_s, Qt::CaseInsensitive));
  EXPECT_FALSE(dom.contains(u"owned</title>"_s));
  EXPECT_TRUE(dom.contains(u"<title>Seek test report"_s));
  EXPECT_GE(dom.count(u"&lt;script&gt;document.title='owned'&lt;/script&gt;"_s), 3);
  EXPECT_GE(dom.count(u"\"&gt;&lt;img src=x onerror=\"document.title='owned'\"&gt;"_s), 3);

  // Every element in the DOM is one the report writes itself.
  EXPECT_EQ(ForeignElements(dom).join(u' ').toStdString(), "");
}
