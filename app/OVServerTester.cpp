// The program: one main window and the message loop until it is closed.

#include "HttpClient.h"
#include "MainForm.h"
#include "SearchThread.h"

#include <QApplication>

int main(int argc, char *argv[]) {
  QApplication application(argc, argv);
  // The HTTP library's set-up belongs to this thread, before any worker
  // (searches, description fetches, test runs) exists.
  THttpClient::GlobalInit();
  TMainFormClass MainFormClass;
  MainFormClass.show();
  // Asks for the focus too: without a window manager (a bare X server) the
  // window would otherwise never be activated, and its first activation is
  // what opens the server selection.
  MainFormClass.activateWindow();
  const int result = application.exec();
  // A search still running (its dialog is gone) must not outlive the
  // application object it hands its list over through.
  TSearchThread::StopAll();
  TSearchThread::WaitForAll(5000);
  return result;
}
