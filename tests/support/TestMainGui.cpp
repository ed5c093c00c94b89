// Test main for widget tests: a QApplication on the offscreen platform.
#include "NetNamespace.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char **argv) {
#ifdef OVT_TEST_NETNS
  if (const auto error = EnterPrivateNetworkNamespace(); !error.empty()) {
    std::fprintf(stderr, "cannot enter a private network namespace: %s\n", error.c_str());
    return 1;
  }
#endif
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  // A temporary folder of this process's own (and of the programs it starts):
  // tests that count the body store's files then see only their own, however
  // many test processes run beside them.
  QTemporaryDir temp(QDir::tempPath() + QStringLiteral("/test-XXXXXX"));
  if (temp.isValid())
    qputenv("TMPDIR", QFile::encodeName(temp.path()));
  testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  // Remembered choices of the window go to a folder of this run, never the user's.
  QTemporaryDir settings;
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings.path());
  return RUN_ALL_TESTS();
}
