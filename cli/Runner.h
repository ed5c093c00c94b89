#pragma once

// The headless runner's program logic, apart from main() so that it can be
// read in one place: check the command line, read the target, run the suite
// through TRunnerSink on the main thread's event loop, write the result files
// and decide the exit status. Needs a QCoreApplication.

#include "RunModel.h" // the exit statuses

#include <QStringList>

int RunRunner(const QStringList &AArguments);
