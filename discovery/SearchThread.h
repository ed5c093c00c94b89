#pragma once

// The search for Orvane servers, on a worker thread of its own.
//
// TSearchThread holds the receiver and the result list and performs the
// hand-over; TWinApiSearchThread performs the search through the device finder
// and keeps the devices whose model name is exactly "Orvane".
//
// One thread per search: create it (new, no parent), call start(). When the run
// has ended, ThreadTerminate runs once on the thread that created it (the main
// thread) and lends FServerList to the receiver, then the thread object deletes
// itself. The receiver is guarded: when the object given as ADialog has been
// destroyed meanwhile, the hand-over is skipped. Widget-free: the receiver is
// any QObject that also implements TServerListReceiver.

#include <QPointer>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <memory>

// What a search hands its result to.
class TServerListReceiver {
public:
  // The server entries found, in the order found. Runs on the main thread.
  virtual void AddServers(const QStringList &AList) = 0;

protected:
  ~TServerListReceiver() = default;
};

class TSearchThread : public QThread {
  Q_OBJECT

public:
  // ADialog may be null: the search then runs and skips the hand-over. When not
  // null it should implement TServerListReceiver; it is not owned.
  explicit TSearchThread(QObject *ADialog);
  ~TSearchThread() override;

  // Search threads that exist (started or not, not yet deleted). For an orderly
  // shut-down and for tests.
  static int LiveCount();
  // Asks every live search to end soon (program shut-down): it then hands over
  // what it has found so far.
  static void StopAll();
  // Processes events on the calling (main) thread until every search has handed
  // over and been deleted, or AMsecs have passed. True when none is left.
  static bool WaitForAll(int AMsecs);

protected:
  // Nothing; hooks for derived searches.
  virtual void AfterCreate() {}
  virtual void BeforeDestroy() {}

  // The base run takes no part in the search; a derived Execute calls it first.
  virtual void Execute() {}
  // The hand-over, on the main thread, once Execute has returned.
  void ThreadTerminate();

  // Set when the search should end soon (program shut-down): the finder polls it.
  const std::atomic<bool> *StopFlag() const { return &FStop; }

  QPointer<QObject> FSelectServerDialog;
  std::unique_ptr<QStringList> FServerList;

private:
  void run() final;

  std::atomic<bool> FStop{false};
};

class TWinApiSearchThread : public TSearchThread {
  Q_OBJECT

public:
  using TSearchThread::TSearchThread;

  // The UPnP type searched for.
  static QString MediaServerType();
  // The model name a device needs to be listed.
  static QString OrvaneModelName();
  // "  %s on%s%s": two spaces, the description, " on", U+00A0 and the host of
  // the description document URL (empty when the URL is empty or has no host).
  static QString ServerEntry(const QString &ADescription, const QString &ADocumentUrl);

protected:
  void Execute() override;
};
