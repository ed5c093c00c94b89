#pragma once

// One group of section 7 run on its own, outside a whole run of the suite: a
// context with no facts of sections 1 to 6 (the group asks the server for
// what it needs), its heading, its events and its end, numbered "7.1". For
// tests and benchmarks that look at one group against one server.

#include "ExtendedChecks.h"
#include "ResultEvents.h"

#include <QString>

#include <functional>

struct TStandaloneGroup {
  QString Url;
  double Duration = 0; // seconds
  int Repeat = 5;
  int ConnectTimeoutMs = 5000;
  int ReadTimeoutMs = 5000;
};

// Runs AGroup (one of ExtendedGroups()) as described; every event goes to ARaise.
void RunGroupStandalone(void (*AGroup)(TExtendedRun &ARun), const TStandaloneGroup &ASettings,
                        const std::function<void(const TResultEvent &AEvent)> &ARaise);
