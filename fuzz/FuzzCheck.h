#pragma once

// CHECK for the fuzz targets: a failed check names its line and aborts, which
// libFuzzer reports as a crash and keeps the input for.

#include <cstdio>
#include <cstdlib>

[[noreturn]] inline void FuzzCheckFailed(const char *ATarget, const char *AWhat, int ALine) {
  std::fprintf(stderr, "%s: check failed at line %d: %s\n", ATarget, ALine, AWhat);
  std::abort();
}

#define CHECK(condition)                                                                           \
  do {                                                                                             \
    if (!(condition))                                                                              \
      FuzzCheckFailed(FUZZ_TARGET_NAME, #condition, __LINE__);                                     \
  } while (false)
