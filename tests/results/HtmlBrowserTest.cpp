// The HTML report as a browser sees it: headless Chromium loads the file from
// a file:// URL (this test program runs in a private network namespace, and
// the browser's own background traffic is switched off) and dumps the DOM
// after loading, scripts run. The counts must be in it, and nothing the
// hostile server sent may have become an element.
#include "EventFixtures.h"
#include "HtmlReport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

QString Chromium() {
  for (const QString &name : {u"chromium"_s, u"chromium-browser"_s})
    if (const QString path = QStandardPaths::findExecutable(name); !path.isEmpty())
      return path;
  return {};
}

// The DOM of the page after loading, or an empty string (with a failure).
QString DumpDom(const QString &AChromium, const QTemporaryDir &ADir, const QString &AFile) {
  QProcess browser;
  browser.setProgram(AChromium);
  browser.setArguments({u"--headless"_s, u"--no-sandbox"_s, u"--disable-gpu"_s,
                        u"--disable-background-networking"_s, u"--disable-component-update"_s,
                        u"--disable-sync"_s, u"--no-first-run"_s,
                        u"--user-data-dir="_s + ADir.filePath(u"profile"_s), u"--dump-dom"_s,
                        QUrl::fromLocalFile(AFile).toString()});
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(u"HOME"_s, ADir.path()); // nothing lands in the real home
  browser.setProcessEnvironment(environment);
  browser.start();
  if (!browser.waitForStarted(30000)) {
    ADD_FAILURE() << "chromium did not start";
    return {};
  }
  // Bounded: a browser that hangs is killed and the test fails.
  if (!browser.waitForFinished(120000)) {
    browser.kill();
    browser.waitForFinished(10000);
    ADD_FAILURE() << "chromium did not finish";
    return {};
  }
  EXPECT_EQ(browser.exitStatus(), QProcess::NormalExit);
  return QString::fromUtf8(browser.readAllStandardOutput());
}

} // namespace

TEST(HtmlBrowser, CountsShowAndServerTextStaysText) {
  const QString chromium = Chromium();
  if (chromium.isEmpty())
    GTEST_SKIP() << "chromium is not installed (scripts/setup.sh installs it)";

  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const TSampleRun run = SampleRun(true);
  const QString file = dir.filePath(u"report.html"_s);
  {
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(HtmlReport(run.Events, run.LogLines, {u"ovseektest"_s, u"1.0.0"_s, {}}));
  }

  const QString dom = DumpDom(chromium, dir, file);
  ASSERT_FALSE(dom.isEmpty());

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
  static const QStringList ours = {
      u"html"_s, u"head"_s, u"meta"_s,    u"title"_s,   u"style"_s,   u"body"_s,    u"header"_s,
      u"h1"_s,   u"h2"_s,   u"h3"_s,      u"dl"_s,      u"dt"_s,      u"dd"_s,      u"ul"_s,
      u"li"_s,   u"span"_s, u"b"_s,       u"section"_s, u"table"_s,   u"thead"_s,   u"tbody"_s,
      u"tr"_s,   u"th"_s,   u"td"_s,      u"a"_s,       u"svg"_s,     u"g"_s,       u"rect"_s,
      u"line"_s, u"text"_s, u"article"_s, u"p"_s,       u"details"_s, u"summary"_s, u"pre"_s};
  const QRegularExpression tag(u"<([A-Za-z][A-Za-z0-9]*)"_s);
  for (auto it = tag.globalMatch(dom); it.hasNext();) {
    const QString name = it.next().captured(1);
    EXPECT_TRUE(ours.contains(name)) << name.toStdString();
  }
}
