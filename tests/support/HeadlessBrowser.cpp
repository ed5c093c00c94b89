/*
 * Finds a Chromium program on PATH and runs it headless on a local file to capture the DOM it
 * prints after loading. DumpDom reports a start failure, a timeout and a crash separately, and
 * only standard output becomes the DOM.
 */
#include "HeadlessBrowser.h"

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QUrl>

using namespace Qt::StringLiterals;

QString ChromiumProgram() {
  // Tried in this order, so "chromium" is chosen when both names are installed.
  for (const QString &name : {u"chromium"_s, u"chromium-browser"_s})
    if (const QString path = QStandardPaths::findExecutable(name); !path.isEmpty())
      return path;
  return {};
}

TDumpedDom DumpDom(const QString &AChromium, const QString &AScratchDir, const QString &AFile) {
  TDumpedDom result;
  QProcess browser;
  browser.setProgram(AChromium);
  browser.setArguments({u"--headless"_s, u"--no-sandbox"_s, u"--disable-gpu"_s,
                        u"--disable-background-networking"_s, u"--disable-component-update"_s,
                        u"--disable-sync"_s, u"--no-first-run"_s,
                        u"--user-data-dir="_s + QDir(AScratchDir).filePath(u"profile"_s),
                        u"--dump-dom"_s, QUrl::fromLocalFile(AFile).toString()});
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(u"HOME"_s, AScratchDir); // nothing lands in the real home
  browser.setProcessEnvironment(environment);
  browser.start();
  if (!browser.waitForStarted(30000)) {
    result.Error = u"chromium did not start"_s;
    return result;
  }
  // Bounded: a browser that hangs is killed and the test fails.
  if (!browser.waitForFinished(120000)) {
    browser.kill();
    browser.waitForFinished(10000);
    result.Error = u"chromium did not finish"_s;
    return result;
  }
  // Checked only after a finish within the bound: even after a crash, whatever DOM was printed
  // before it is still returned.
  result.Crashed = browser.exitStatus() != QProcess::NormalExit;
  result.Dom = QString::fromUtf8(browser.readAllStandardOutput());
  return result;
}
