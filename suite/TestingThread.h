#pragma once

// TTestingThread: runs one pass of the seek test suite against one media URL on
// a worker thread and writes every line through an ISuiteSink on the sink's
// (main) thread, waiting for each line to be taken so the order is exact.

#include "SuiteSink.h"

#include <QThread>

class TTestingThread : public QThread {
  Q_OBJECT
public:
  // Creates the thread and starts it at once; it deletes itself when its run has
  // ended. ASink must live on the calling (main) thread. ADuration is converted
  // with the user's regional number format (0 when it does not convert);
  // ASize is accepted and not used.
  static TTestingThread *Create(ISuiteSink *AMainForm, const QString &AUrl,
                                const QString &ADuration, const QString &ASize);

  // Main thread: stop writing to the sink at once (the window is going away),
  // cancel the request in progress and let the run end quickly. Safe to call
  // more than once; the sink is never touched afterwards.
  void Detach();

  // ... the rest of the class (fields, Log, the tests, the work handlers) is
  // declared by the suite itself.
};
