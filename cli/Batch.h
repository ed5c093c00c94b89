#pragma once

// Batches: many tracks of one or more servers in one run of the runner. The
// tracks of one server run one after another in this process; several servers
// run in parallel, each in a child process of its own ("--batch-part"), at
// most --jobs at a time. Every track's files go to disk when it has run; the
// summary (matrix, summary.json, index.html, junit.xml) is made of the rows of
// the servers' folders at the end, also after an interruption. --merge makes
// the same summary of the folders of several batches.

#include "RunnerOptions.h"
#include "RunnerTarget.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

// One target of a batch: its key and name in the matrix and the file names,
// and how its target is made when its turn comes (empty, with the reason, when
// it cannot be run).
struct TBatchEntry {
  QString Key;
  QString Name;
  std::function<std::optional<TRunnerTarget>(QString &AProblem)> Target;
};

int RunBatch(const TRunnerOptions &AOptions);
// The entries of one server (AHost names its folder and its rows) one after
// another in this process, with the same files and summary as RunBatch;
// ADirectoryChecks go into the summary (TBatchSummary::DirectoryChecks).
int RunEntryBatch(const TRunnerOptions &AOptions, const QString &AHost,
                  const QList<TBatchEntry> &AEntries,
                  const QList<TVerdictEvent> &ADirectoryChecks = {});
int RunMerge(const TRunnerOptions &AOptions);
