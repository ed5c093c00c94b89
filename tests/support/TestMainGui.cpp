// Test main for widget tests: a QApplication on the offscreen platform.
#include "NetNamespace.h"

#include <QApplication>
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
  testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
