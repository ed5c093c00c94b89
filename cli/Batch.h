#pragma once

// Batches: many tracks of one or more servers in one run of the runner. The
// tracks of one server run one after another in this process; several servers
// run in parallel, each in a child process of its own ("--batch-part"), at
// most --jobs at a time. Every track's files go to disk when it has run; the
// summary (matrix, summary.json, index.html, junit.xml) is made of the rows of
// the servers' folders at the end, also after an interruption. --merge makes
// the same summary of the folders of several batches.

#include "RunnerOptions.h"

int RunBatch(const TRunnerOptions &AOptions);
int RunMerge(const TRunnerOptions &AOptions);
