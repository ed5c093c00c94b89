// The program: one main window and the message loop until it is closed.

#include "MainForm.h"

#include <QApplication>

int main(int argc, char *argv[]) {
  QApplication application(argc, argv);
  TMainFormClass MainFormClass;
  MainFormClass.show();
  return application.exec();
}
