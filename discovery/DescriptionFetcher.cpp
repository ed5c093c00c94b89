// Fetching the description documents with a pool of workers.

#include "FinderParts.h"

#include "HttpClient.h"
#include "UPnP_XmlStreamer.h"

#include <QDeadlineTimer>
#include <QUrl>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>

using namespace Qt::StringLiterals;

namespace {

// The outcome of one location's fetch.
enum class TFetchResult { frNotDone, frUnreadable, frNoSuchDevice, frDevice };

// Fetches one description document and reads the device of type AType from it.
TFetchResult FetchDescription(const QString &ALocation, const QByteArray &AType,
                              const TDeviceFinder::TSettings &ASettings,
                              const std::atomic<bool> *ACancel, TUPnPDevice &ADevice,
                              QString *AError, qint64 ATotalMs = 0) {
  THttpClient client({}, ASettings.ConnectTimeoutMs, ASettings.ReadTimeoutMs);
  client.SetMaxBodySize(ASettings.MaxDescriptionSize);
  // A description is small: bounded by a total deadline (the search's, when
  // it has one), not by a rate.
  client.SetMinBodyRate(0);
  client.SetTotalDeadline(
      ATotalMs > 0 ? ATotalMs : qint64{ASettings.ConnectTimeoutMs} + ASettings.ReadTimeoutMs);
  client.SetCancelFlag(ACancel);
  TUPnP_XmlStream stream(ASettings.MaxDescriptionSize);
  if (!client.Get(ALocation, stream)) {
    if (AError)
      *AError = client.ErrorMessage();
    return TFetchResult::frUnreadable;
  }
  // The document's own URL is the base of its relative URLs.
  ADevice.DocumentUrl = ALocation;
  if (!ReadDeviceDescription(stream, AType, ADevice)) {
    if (AError)
      *AError = u"the description names no device of type %1"_s.arg(QString::fromLatin1(AType));
    return TFetchResult::frNoSuchDevice;
  }
  return TFetchResult::frDevice;
}

// Fetches the description documents of all answers with a small pool of worker
// threads, within one overall budget. Fetches still running at the end of the
// budget are cancelled; those not started by then count as unreadable.
//
// The order is fair across answering addresses: round robin, one location of
// every address per round, addresses with fewer locations first (a device
// announces a few, a flood many); and no address runs more than its share of
// the parallel fetches while others wait.
class TDescriptionFetcher {
public:
  TDescriptionFetcher(const TDeviceFinder::TSettings &ASettings, const std::atomic<bool> *ACancel,
                      const std::function<void(const QString &)> &ABeforeFetch,
                      const QByteArray &AType, const TCollectedAnswers &ACollected)
      : FSettings(ASettings), FCancel(ACancel), FBeforeFetch(ABeforeFetch), FType(AType),
        FSenderCount(ACollected.Senders.size()), FDeadline(std::max(0, ASettings.FetchBudgetMs)) {
    // Every answer in the order of arrival (the order of the result).
    std::vector<std::tuple<qint64, size_t, const TSsdpAnswer *>> arrived;
    for (size_t sender = 0; sender < ACollected.Senders.size(); ++sender)
      for (const auto &[arrival, answer] : ACollected.Senders[sender].Answers)
        arrived.emplace_back(arrival, sender, &answer);
    std::sort(arrived.begin(), arrived.end(),
              [](const auto &A, const auto &B) { return std::get<0>(A) < std::get<0>(B); });
    std::vector<std::vector<size_t>> bySender(FSenderCount);
    for (const auto &[arrival, sender, answer] : arrived) {
      bySender[sender].push_back(FAnswers.size());
      FAnswers.push_back({*answer, sender});
    }
    FResults.assign(FAnswers.size(), TFetchResult::frNotDone);
    FDevices.resize(FAnswers.size());
    FRunningPerSender.assign(FSenderCount, 0);
    FPendingPerSender.resize(FSenderCount);
    for (size_t sender = 0; sender < FSenderCount; ++sender)
      FPendingPerSender[sender] = bySender[sender].size();

    std::vector<size_t> senders(FSenderCount);
    for (size_t i = 0; i < FSenderCount; ++i)
      senders[i] = i;
    std::stable_sort(senders.begin(), senders.end(),
                     [&](size_t A, size_t B) { return bySender[A].size() < bySender[B].size(); });
    for (size_t round = 0; FPending.size() < FAnswers.size(); ++round)
      for (const size_t sender : senders)
        if (round < bySender[sender].size())
          FPending.push_back(bySender[sender][round]);
  }

  QList<TUPnPDevice> Run(TSearchCounts &ACounts) {
    const int workers = std::clamp(
        std::min(FSettings.MaxParallelFetches, static_cast<int>(FAnswers.size())), 0, 64);
    std::vector<std::thread> pool;
    pool.reserve(static_cast<size_t>(workers));
    // A thread that cannot be made leaves the work to the others (or, with
    // none, every location unread); nothing thrown by a worker escapes it.
    try {
      for (int i = 0; i < workers; ++i)
        pool.emplace_back([this] {
          try {
            Work();
          } catch (...) {
          }
        });
    } catch (...) {
    }
    {
      std::unique_lock lock(FMutex);
      while (FRunning + FPending.size() > 0 && !pool.empty() && !FDeadline.hasExpired() &&
             !Cancelled(FCancel))
        FDone.wait_for(lock, std::chrono::milliseconds(50));
      FStop = true;
    }
    FDone.notify_all();
    for (auto &thread : pool)
      thread.join();

    QList<TUPnPDevice> devices;
    for (size_t i = 0; i < FDevices.size(); ++i) {
      switch (FResults[i]) {
      case TFetchResult::frDevice:
        devices.append(FDevices[i]);
        break;
      case TFetchResult::frNotDone:
      case TFetchResult::frUnreadable:
        ++ACounts.Unread;
        // The answer said what it is, but its document cannot be read: the device
        // is still listed, without a document URL.
        if (!FAnswers[i].Answer.ServerProduct.isEmpty()) {
          TUPnPDevice known;
          known.ModelName = FAnswers[i].Answer.ServerProduct;
          devices.append(known);
        }
        break;
      case TFetchResult::frNoSuchDevice:
        break;
      }
    }
    return devices;
  }

private:
  struct TQueuedAnswer {
    TSsdpAnswer Answer;
    size_t Sender;
  };

  // The next location a worker may fetch: the first pending one whose address
  // is below its share of the running fetches. Called under the lock.
  std::optional<size_t> TakeNext() {
    size_t active = 0;
    for (size_t sender = 0; sender < FSenderCount; ++sender)
      active += FPendingPerSender[sender] + FRunningPerSender[sender] > 0;
    const size_t parallel = static_cast<size_t>(std::max(1, FSettings.MaxParallelFetches));
    const size_t share = std::max<size_t>(1, (parallel + active - 1) / std::max<size_t>(1, active));
    for (auto it = FPending.begin(); it != FPending.end(); ++it) {
      const size_t sender = FAnswers[*it].Sender;
      if (FRunningPerSender[sender] >= share)
        continue;
      const size_t index = *it;
      FPending.erase(it);
      --FPendingPerSender[sender];
      ++FRunningPerSender[sender];
      ++FRunning;
      return index;
    }
    return std::nullopt;
  }

  void Work() {
    for (;;) {
      size_t index;
      {
        std::unique_lock lock(FMutex);
        std::optional<size_t> next;
        while (!FStop && !FPending.empty() && !(next = TakeNext()))
          FDone.wait_for(lock, std::chrono::milliseconds(50));
        if (!next)
          return;
        index = *next;
      }
      TUPnPDevice device;
      TFetchResult result = TFetchResult::frUnreadable;
      // Whatever goes wrong with one location (a throw from below included)
      // makes that location unreadable and nothing more.
      try {
        const QString &location = FAnswers[index].Answer.Location;
        if (FBeforeFetch)
          FBeforeFetch(location);
        result = Fetch(location, device);
      } catch (...) {
        result = TFetchResult::frUnreadable;
        device = {};
      }
      {
        std::lock_guard lock(FMutex);
        FResults[index] = result;
        FDevices[index] = std::move(device);
        --FRunningPerSender[FAnswers[index].Sender];
        --FRunning;
      }
      FDone.notify_all();
    }
  }

  TFetchResult Fetch(const QString &ALocation, TUPnPDevice &ADevice) {
    const auto remaining = static_cast<int>(std::max<qint64>(1, FDeadline.remainingTime()));
    TDeviceFinder::TSettings settings = FSettings;
    settings.ConnectTimeoutMs = std::min(FSettings.ConnectTimeoutMs, remaining);
    settings.ReadTimeoutMs = std::min(FSettings.ReadTimeoutMs, remaining);
    return FetchDescription(ALocation, FType, settings, &FStop, ADevice, nullptr, remaining);
  }

  const TDeviceFinder::TSettings &FSettings;
  const std::atomic<bool> *FCancel;
  const std::function<void(const QString &)> &FBeforeFetch;
  const QByteArray FType;
  const size_t FSenderCount;
  std::vector<TQueuedAnswer> FAnswers; // in the order of arrival

  std::mutex FMutex;
  std::condition_variable FDone;
  std::vector<size_t> FPending; // indices into FAnswers, in the fair order
  std::vector<size_t> FPendingPerSender;
  std::vector<size_t> FRunningPerSender;
  size_t FRunning = 0;
  // Read by the clients of running fetches as their cancel flag.
  std::atomic<bool> FStop{false};
  std::vector<TFetchResult> FResults;
  std::vector<TUPnPDevice> FDevices;
  const QDeadlineTimer FDeadline;
};

} // namespace

QList<TUPnPDevice> FetchDescriptions(const TDeviceFinder::TSettings &ASettings,
                                     const std::atomic<bool> *ACancel,
                                     const std::function<void(const QString &)> &ABeforeFetch,
                                     const QByteArray &AType, const TCollectedAnswers &ACollected,
                                     TSearchCounts &ACounts) {
  return TDescriptionFetcher(ASettings, ACancel, ABeforeFetch, AType, ACollected).Run(ACounts);
}

std::optional<TUPnPDevice> ReadDeviceAt(const QString &ALocation, const QByteArray &AType,
                                        const TDeviceFinder::TSettings &ASettings,
                                        const std::atomic<bool> *ACancel, QString &AError) {
  const QUrl url(ALocation, QUrl::StrictMode);
  if (!url.isValid() || url.scheme() != u"http"_s || url.host().isEmpty()) {
    AError = u"not an http URL with a host"_s;
    return std::nullopt;
  }
  TUPnPDevice device;
  if (FetchDescription(ALocation, AType, ASettings, ACancel, device, &AError) !=
      TFetchResult::frDevice)
    return std::nullopt;
  return device;
}
