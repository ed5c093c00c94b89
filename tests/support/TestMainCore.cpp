// Test main for core libraries: a QCoreApplication (some code posts to the
// main thread), no widgets.
#include "NetNamespace.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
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
  // A temporary folder of this process's own (and of the programs it starts):
  // tests that count the body store's files then see only their own, however
  // many test processes run beside them.
  QTemporaryDir temp(QDir::tempPath() + QStringLiteral("/test-XXXXXX"));
  if (temp.isValid())
    qputenv("TMPDIR", QFile::encodeName(temp.path()));
  testing::InitGoogleTest(&argc, argv);
  QCoreApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
