#pragma once

// One way to run a target and write its files, for the single run and for
// every track of a batch (and of a directory container): the suite on the
// target through one sink on an event loop, interruption, the comparison with
// a baseline run, and the result files of the one run model. Also the one
// search for servers of the runner.

#include "ExtendedChecks.h" // TSuiteOptions
#include "RunModel.h"
#include "RunnerTarget.h"
#include "SearchThread.h"

#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <cstdio>

class TInterruption;
class TTerminalProgress;
class TTestingThread;

// What a run needs besides its target.
struct TRunSettings {
  TSuiteOptions Suite;
  std::FILE *Log = nullptr; // the log lines as they come; null: not copied
};

// Runs the suite on ATarget until it ends or AInterruption arrives (its
// handler detaches ACurrent, the run's thread while it runs). The run's end
// is in the model either way; AProgress shows the run's status line.
TRunModel RunTarget(const TMediaTarget &ATarget, const TRunSettings &ASettings,
                    TTerminalProgress &AProgress, TInterruption &AInterruption,
                    QPointer<TTestingThread> &ACurrent);

// The files of a run, by name; an empty name is not written.
struct TRunFiles {
  QString Report, JUnit, Json, Html, Har;
};

// What the files say besides the run: the target, the exit status (the JSON
// holds it), when the run started and the track's name as shown.
struct TRunFileInfo {
  TRunTarget Target;
  bool Strict = false;
  int ExitCode = ExitPassed;
  QDateTime Started;
  QString TrackName;
};

// Writes each named file of ARun; returns the names written. A file that
// cannot be written leaves its error in AErrors and the others are written.
TRunFiles WriteRunFiles(const TRunModel &ARun, const TRunFileInfo &AInfo, const TRunFiles &ANames,
                        QStringList &AErrors);

// ANew compared with AOld (--baseline, --compare): the lines to show, as
// they are (whoever prints them escapes them, once) and whether the new run
// is worse.
struct TBaselineComparison {
  QStringList Lines;
  bool Worse = false;
};
TBaselineComparison CompareWithBaseline(const TRunModel &AOld, const TRunModel &ANew,
                                        double AThreshold);

// Searches the local network for servers of AScope, about six seconds, on an
// event loop of its own.
TSearchResult SearchServers(TServerScope AScope);
