// Takes the README's pictures and report excerpt: the server selection as it
// lists the simulated server it found, and the main window after a run of the
// whole suite on the first track of the simulator's demo playlist; the run's
// report is saved as the Save button saves it.
//
// Not a test. It goes through the program's start-up like the end-to-end
// tests: it enters a private network namespace of its own, starts the
// simulated server there on 127.0.0.1, and draws the windows itself
// (QWidget::grab), so it needs no display: the offscreen platform is the
// default. scripts/screenshots.sh runs it.

#include "HttpClient.h"
#include "MainForm.h"
#include "NetNamespace.h"
#include "ProgramDriver.h"
#include "SelectServerForm.h"
#include "SimServer.h"

#include <QApplication>
#include <QComboBox>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

int Fail(const char *AWhat) {
  std::fprintf(stderr, "e2e_screenshots: %s\n", AWhat);
  return 1;
}

} // namespace

int main(int argc, char *argv[]) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: e2e_screenshots DIALOG.png MAIN.png REPORT.txt\n");
    return 2;
  }
  // Before any thread exists: the search and the server stay in here.
  if (const auto error = EnterPrivateNetworkNamespace(); !error.empty()) {
    std::fprintf(stderr, "cannot enter a private network namespace: %s\n", error.c_str());
    return 1;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  THttpClient::GlobalInit(); // as the program does, before any worker exists
  const QStringList args = QApplication::arguments();

  TSimServer sim(u"127.0.0.1"_s); // the demo playlist
  if (!sim.IsRunning())
    return Fail(qPrintable(sim.Error()));

  QPixmap dialogShot;
  TServerConfirmer confirmer([&](TSelectServerDialog &ADialog) { dialogShot = ADialog.grab(); });
  TMainFormClass MainFormClass;
  MainFormClass.show();
  // A bare X server has no window manager to give the new window the focus,
  // and the server selection waits for the window's first activation.
  MainFormClass.activateWindow();
  if (!WaitUntil(
          [&] {
            return confirmer.Done() && !MainFormClass.IpAddress().isEmpty() &&
                   !MainFormClass.WebServiceBusy();
          },
          60000))
    return Fail("no server was found");
  if (!dialogShot.save(args[1], "PNG"))
    return Fail("cannot write the dialog's picture");

  if (!RunWholeSuite(MainFormClass, 600000))
    return Fail("the run did not end");
  // The head of the log (the track, the first requests and verdicts) says
  // more than its last lines.
  MainFormClass.LogLines();
  MainFormClass.LogMemo->moveCursor(QTextCursor::Start);
  MainFormClass.LogMemo->ensureCursorVisible();
  WaitUntil([] { return false; }, 300);
  if (!MainFormClass.grab().save(args[2], "PNG"))
    return Fail("cannot write the main window's picture");
  if (!MainFormClass.SaveReportTo(args[3]))
    return Fail("cannot write the report");
  return 0;
}
