#pragma once

// A target as the runner runs it: what the suite is pointed at (and judged
// against), and how the result files name it.

#include "MediaTarget.h"
#include "ResultFiles.h"

struct TRunnerTarget {
  TMediaTarget Media;
  TRunTarget Files;
};
