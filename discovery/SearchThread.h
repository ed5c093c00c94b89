#pragma once

// The search for Orvane servers (or every media server), on a worker thread of its own.
//
// TSearchThread holds the receiver and the result and performs the hand-over;
// TWinApiSearchThread performs the search through the device finder and keeps
// the devices whose model name is exactly "Orvane" (or, with the scope
// AllMediaServers, every media server it found).
//
// One thread per search: create it (new, no parent), call start(). When the run
// has ended, ThreadTerminate runs once on the thread that created it (the main
// thread) and lends the result to the receiver, then the thread object deletes
// itself. The receiver is guarded: when it has been destroyed meanwhile, the
// hand-over is skipped. Widget-free: the receiver is any QObject that also
// implements ISearchReceiver, and the result is data (records), which each
// receiver formats as it needs.

#include "DeviceFinder.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QThread>

#include <atomic>
#include <concepts>
#include <cstddef>

// One server the search found.
struct TServerRecord {
  // The device's description (its modelDescription) and model name, as written.
  QString Description;
  QString ModelName;
  // Where its description document was read; empty when it could not be read
  // (the server is then known from its search answer alone).
  QString DocumentUrl;
  // The host of DocumentUrl as the URL parser gives it (no scheme, port or
  // path); empty with DocumentUrl.
  QString Host;
  // The rest of the device's description: its type (any version of the media
  // server type), friendly name, UDN and ContentDirectory service.
  QString DeviceType{};
  QString FriendlyName{};
  QString Udn{};
  TUPnPService ContentDirectory{};

  bool DescriptionRead() const { return !DocumentUrl.isEmpty(); }
  // An Orvane server: its model name is exactly "Orvane" (as written, not trimmed).
  bool IsOrvane() const;
  bool operator==(const TServerRecord &) const = default;
};

// What a search hands over: the servers in the order found, and how the search went.
struct TSearchResult {
  QList<TServerRecord> Servers;
  TSearchCounts Counts;
};

// What a search hands its result to.
class ISearchReceiver {
public:
  // Runs once, on the main thread, at the end of the search. The result is lent.
  virtual void AddServers(const TSearchResult &AResult) = 0;

protected:
  ~ISearchReceiver() = default;
};

class TSearchThread : public QThread {
  Q_OBJECT

public:
  // The receiver is not owned; it is a QObject, so that the hand-over can see
  // whether it still exists.
  template <typename TReceiver>
  requires std::derived_from<TReceiver, QObject> && std::derived_from<TReceiver, ISearchReceiver>
  explicit TSearchThread(TReceiver *AReceiver) : TSearchThread(AReceiver, AReceiver) {}
  // Without a receiver: the search runs and skips the hand-over.
  explicit TSearchThread(std::nullptr_t) : TSearchThread(nullptr, nullptr) {}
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
  // The base run takes no part in the search; a derived Execute calls it first.
  virtual void Execute() {}
  // The hand-over, on the main thread, once Execute has returned.
  void ThreadTerminate();

  // Set when the search should end soon (program shut-down): the finder polls it.
  const std::atomic<bool> *StopFlag() const { return &FStop; }

  // The receiver's guard and the receiver (the same object).
  QPointer<QObject> FSelectServerDialog;
  ISearchReceiver *FReceiver = nullptr;
  // Written by Execute only, read by the hand-over after it.
  QList<TServerRecord> FServerList;
  TSearchCounts FCounts;

private:
  TSearchThread(QObject *AGuard, ISearchReceiver *AReceiver);
  void run() final;

  std::atomic<bool> FStop{false};
};

// Which servers a search keeps.
enum class TServerScope {
  Orvane,          // model name exactly "Orvane"
  AllMediaServers, // every media server, of any version
};

class TWinApiSearchThread : public TSearchThread {
  Q_OBJECT

public:
  using TSearchThread::TSearchThread;

  // Before start(): which servers the search keeps (Orvane ones unless set).
  void SetScope(TServerScope AScope) { FScope = AScope; }

  // The UPnP type searched for.
  static QString MediaServerType();
  // The model name a device needs to be listed.
  static QString OrvaneModelName();
  // The record of a device found: its texts, its document URL and that URL's host.
  static TServerRecord ServerRecord(const TUPnPDevice &ADevice);

protected:
  void Execute() override;

private:
  TServerScope FScope = TServerScope::Orvane;
};
