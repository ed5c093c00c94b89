// Test main for core libraries: a QCoreApplication (some code posts to the
// main thread), no widgets.
#include "NetNamespace.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char **argv) {
#ifdef OVT_TEST_NETNS
  if (const auto error = EnterPrivateNetworkNamespace(); !error.empty()) {
    std::fprintf(stderr, "cannot enter a private network namespace: %s\n", error.c_str());
    return 1;
  }
#endif
  testing::InitGoogleTest(&argc, argv);
  QCoreApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
