// The main of every test program: a QCoreApplication (some code posts to the
// main thread), or for widget tests (OVT_TEST_GUI) a QApplication on the
// offscreen platform with the window's remembered choices kept apart.
#include "NetNamespace.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#ifdef OVT_TEST_GUI
#include <QApplication>
#include <QSettings>
#else
#include <QCoreApplication>
#endif

#include <cstdio>

int main(int argc, char **argv) {
#ifdef OVT_TEST_NETNS
  if (const auto error = EnterPrivateNetworkNamespace(); !error.empty()) {
    std::fprintf(stderr, "cannot enter a private network namespace: %s\n", error.c_str());
    return 1;
  }
#endif
  // A temporary folder of this process's own (and of the programs it starts):
  // tests that count the body store's files then see only their own, however
  // many test processes run beside them.
  QTemporaryDir temp(QDir::tempPath() + QStringLiteral("/test-XXXXXX"));
  if (temp.isValid())
    qputenv("TMPDIR", QFile::encodeName(temp.path()));
  // Nothing of the machine decides a result: one time zone, one locale, and
  // settings (of this process and of the programs it starts) in a folder of
  // this run, never the user's. Tests of another locale set it themselves.
  qputenv("TZ", "UTC");
  qputenv("LC_ALL", "C.UTF-8");
  qunsetenv("LANGUAGE");
  QTemporaryDir config(QDir::tempPath() + QStringLiteral("/config-XXXXXX"));
  if (config.isValid())
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
  testing::InitGoogleTest(&argc, argv);
#ifdef OVT_TEST_GUI
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // Remembered choices of the window go to a folder of this run, never the user's.
  QTemporaryDir settings;
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings.path());
#else
  QCoreApplication app(argc, argv);
#endif
  return RUN_ALL_TESTS();
}
