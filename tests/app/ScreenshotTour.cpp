// Makes the README's picture of the main window: starts the window as the
// program does, confirms the first server the selection dialog finds, starts
// a run on the first track and, when the run has ended, grabs the whole screen
// into the PNG file given as the only argument.
//
// Not a test. Run it under a virtual X server, inside a private network
// namespace with a simulated server, e.g. (one command line)
//   xvfb-run -s "-screen 0 1100x730x24" unshare --net sh -c "ip link set lo up;
//     ip link set lo multicast on; ovsim & sleep 1; app_screenshot shot.png"

#include "AppTestSupport.h"
#include "MainForm.h"
#include "SelectServerForm.h"

#include <QApplication>
#include <QComboBox>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>

#include <cstdio>

using namespace Qt::StringLiterals;

int main(int argc, char *argv[]) {
  QApplication application(argc, argv);
  const QStringList args = QApplication::arguments();
  if (args.size() != 2) {
    std::fprintf(stderr, "usage: app_screenshot FILE.png\n");
    return 2;
  }

  TModalDriver confirm([](QWidget *w) { return qobject_cast<TSelectServerDialog *>(w) != nullptr; },
                       [](QWidget *w) {
                         auto *dialog = qobject_cast<TSelectServerDialog *>(w);
                         auto *ok = dialog->findChild<QPushButton *>(u"OkBtn"_s);
                         if (dialog->IsSearching() || !ok || !ok->isEnabled())
                           return false;
                         ok->click();
                         return true;
                       });
  TMainFormClass MainFormClass;
  MainFormClass.move(20, 20);
  MainFormClass.show();
  // A bare X server has no window manager to give the new window the focus.
  MainFormClass.activateWindow();
  if (!WaitUntil(
          [&] {
            return confirm.Done() && !MainFormClass.IpAddress().isEmpty() &&
                   !MainFormClass.WebServiceBusy();
          },
          30000)) {
    std::fprintf(stderr, "no server was found\n");
    return 1;
  }
  MainFormClass.StartTestBtn->click();
  if (!WaitUntil([&] { return MainFormClass.StartTestBtn->isEnabled(); }, 600000)) {
    std::fprintf(stderr, "the run did not end\n");
    return 1;
  }
  // Scroll the log back to the start of the run: its head is the best picture.
  MainFormClass.LogLines();
  MainFormClass.LogMemo->moveCursor(QTextCursor::Start);
  WaitUntil([] { return false; }, 500);
  const QPixmap shot = MainFormClass.screen()->grabWindow(0);
  if (!shot.save(args[1], "PNG")) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(args[1]));
    return 1;
  }
  return 0;
}
