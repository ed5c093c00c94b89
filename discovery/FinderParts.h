#pragma once

// The parts of TDeviceFinder's search, one file each:
//   SsdpAnswer.cpp          reading one search answer (ParseSsdpAnswer)
//   SsdpListener.cpp        sending the search and collecting the answers
//   DeviceDescription.cpp   reading a device description (ReadDeviceDescription)
//   DescriptionFetcher.cpp  fetching the descriptions with a pool of workers
//   DeviceFinder.cpp        the search as a whole (TDeviceFinder::FindByType)
// Internal to this folder.

#include "DeviceFinder.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <utility>
#include <vector>

inline bool Cancelled(const std::atomic<bool> *AFlag) {
  return AFlag && AFlag->load();
}

// The locations one address announced, in the order they arrived.
struct TSenderAnswers {
  QString Address;
  std::vector<std::pair<qint64, TSsdpAnswer>> Answers; // (arrival number, answer)
};

// What the listening phase hands to the fetching one.
struct TCollectedAnswers {
  std::vector<TSenderAnswers> Senders; // in the order of their first kept answer
  int Dropped = 0;
};

// ALocation with a host of 0.0.0.0 (a server that answered before it knew its
// address) replaced by the address that sent the answer; otherwise unchanged.
QString WithAnsweringHost(const QString &ALocation, const QHostAddress &ASender);

// Sends the M-SEARCH for AType and collects the answers' locations for the
// search window (TSsdpListener in SsdpListener.cpp).
TCollectedAnswers ListenForAnswers(const TDeviceFinder::TSettings &ASettings,
                                   const std::atomic<bool> *ACancel, const QString &AType);

// Fetches and reads the description documents of every collected answer
// (TDescriptionFetcher in DescriptionFetcher.cpp); the devices in the order
// their answers arrived. ACounts receives the fetch counts.
QList<TUPnPDevice> FetchDescriptions(const TDeviceFinder::TSettings &ASettings,
                                     const std::atomic<bool> *ACancel,
                                     const std::function<void(const QString &)> &ABeforeFetch,
                                     const QByteArray &AType, const TCollectedAnswers &ACollected,
                                     TSearchCounts &ACounts);
