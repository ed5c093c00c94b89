#include "DeviceFinder.h"

#include "HttpClient.h"
#include "UPnP_XmlStreamer.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHash>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QSet>
#include <QTimer>
#include <QUdpSocket>
#include <QUrl>
#include <QVariant>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

const QHostAddress SsdpGroup(u"239.255.255.250"_s);
constexpr quint16 SsdpPort = 1900;
// Larger datagrams are no search answers of any device we want; they are dropped unread.
constexpr qint64 MaxAnswerSize = 8192;
constexpr int MaxAnswerLines = 64;
constexpr int MaxLocationLength = 2048;
// Device elements examined per description, so that a hostile document cannot
// make the reader scan its megabyte over and over.
constexpr int MaxDeviceElements = 32;

bool Cancelled(const std::atomic<bool> *AFlag) {
  return AFlag && AFlag->load();
}

// The header fields of an answer, names upper-cased; empty when the datagram is
// no "HTTP/1.x 200" answer.
QHash<QByteArray, QByteArray> ParseAnswerHead(const QByteArray &ADatagram) {
  QHash<QByteArray, QByteArray> fields;
  const QList<QByteArray> lines = ADatagram.split('\n');
  if (lines.isEmpty() || lines.size() > MaxAnswerLines + 2)
    return fields;
  const QList<QByteArray> status = lines.first().trimmed().split(' ');
  if (status.size() < 2 || !status[0].toUpper().startsWith("HTTP/1.") || status[1] != "200")
    return fields;
  fields.insert(QByteArrayLiteral(":STATUS"), "200");
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QByteArray line = lines[i].trimmed();
    if (line.isEmpty())
      break;
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0)
      continue;
    const QByteArray name = line.left(colon).trimmed().toUpper();
    if (!fields.contains(name))
      fields.insert(name, line.mid(colon + 1).trimmed());
  }
  return fields;
}

// "Linux/6.1 UPnP/1.0 Orvane/1.0" gives "Orvane": the product token after the UPnP one.
QString ServerProduct(const QByteArray &AServer) {
  const QList<QByteArray> tokens = AServer.simplified().split(' ');
  for (qsizetype i = 0; i + 1 < tokens.size(); ++i) {
    if (tokens[i].toUpper().startsWith("UPNP/")) {
      const QByteArray product = tokens[i + 1];
      const qsizetype slash = product.indexOf('/');
      return QString::fromUtf8(slash < 0 ? product : product.left(slash));
    }
  }
  return {};
}

// A location we are willing to fetch: an absolute "http" URL with a host, of sane length.
bool AcceptableLocation(const QByteArray &ALocation) {
  if (ALocation.isEmpty() || ALocation.size() > MaxLocationLength)
    return false;
  const QUrl url(QString::fromUtf8(ALocation), QUrl::StrictMode);
  return url.isValid() && url.scheme() == u"http"_s && !url.host().isEmpty();
}

} // namespace

std::optional<TSsdpAnswer> ParseSsdpAnswer(const QByteArray &ADatagram, const QByteArray &AType) {
  const auto fields = ParseAnswerHead(ADatagram);
  if (fields.isEmpty())
    return std::nullopt;
  // An answer for another type (a device that answers every search) is not ours.
  const auto st = fields.find(QByteArrayLiteral("ST"));
  if (st != fields.end() && *st != AType)
    return std::nullopt;
  const QByteArray location = fields.value(QByteArrayLiteral("LOCATION"));
  if (!AcceptableLocation(location))
    return std::nullopt;
  return TSsdpAnswer{QString::fromUtf8(location),
                     ServerProduct(fields.value(QByteArrayLiteral("SERVER")))};
}

namespace {

QByteArray SearchRequest(const QString &AType) {
  return "M-SEARCH * HTTP/1.1\r\n"
         "HOST: 239.255.255.250:1900\r\n"
         "MAN: \"ssdp:discover\"\r\n"
         "MX: 2\r\n"
         "ST: " +
         AType.toUtf8() + "\r\n\r\n";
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

// Sends the M-SEARCH from every interface that is up and multicast-capable and
// collects the answers' locations for the search window.
class TSsdpListener {
public:
  TSsdpListener(const TDeviceFinder::TSettings &ASettings, const std::atomic<bool> *ACancel,
                const QString &AType)
      : FSettings(ASettings), FCancel(ACancel), FType(AType.toUtf8()),
        FRequest(SearchRequest(AType)) {}

  TCollectedAnswers Run() {
    OpenSockets();
    if (FSockets.empty())
      return {};
    QEventLoop loop;
    QTimer resend, window, poll;
    resend.setSingleShot(true);
    window.setSingleShot(true);
    // A coarse timer may fire up to 5 % early; the window is meant to be fixed.
    resend.setTimerType(Qt::PreciseTimer);
    window.setTimerType(Qt::PreciseTimer);
    QObject::connect(&resend, &QTimer::timeout, &loop, [this] { SendAll(); });
    QObject::connect(&window, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(&poll, &QTimer::timeout, &loop, [this, &loop] {
      if (Cancelled(FCancel))
        loop.quit();
    });
    for (const auto &socket : FSockets)
      QObject::connect(socket.get(), &QUdpSocket::readyRead, &loop,
                       [this, s = socket.get()] { Drain(*s); });
    SendAll();
    resend.start(FSettings.ResendDelayMs);
    window.start(FSettings.SearchWindowMs);
    poll.start(50);
    loop.exec();
    for (const auto &socket : FSockets)
      Drain(*socket);
    return {std::move(FSenders), FDropped};
  }

private:
  void OpenSockets() {
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const auto &iface : interfaces) {
      const auto flags = iface.flags();
      if (!flags.testFlag(QNetworkInterface::IsUp) ||
          !flags.testFlag(QNetworkInterface::CanMulticast))
        continue;
      const auto entries = iface.addressEntries();
      for (const auto &entry : entries) {
        const QHostAddress address = entry.ip();
        if (address.protocol() != QAbstractSocket::IPv4Protocol)
          continue;
        auto socket = std::make_unique<QUdpSocket>();
        if (!socket->bind(address, 0))
          continue;
        socket->setMulticastInterface(iface);
        socket->setSocketOption(QAbstractSocket::MulticastTtlOption, QVariant(2));
        socket->setSocketOption(QAbstractSocket::MulticastLoopbackOption, QVariant(1));
        // Room for a burst of answers while the loop is busy elsewhere.
        socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption,
                                QVariant(1024 * 1024));
        FSockets.push_back(std::move(socket));
      }
    }
  }

  void SendAll() {
    for (const auto &socket : FSockets)
      socket->writeDatagram(FRequest, SsdpGroup, SsdpPort);
  }

  void Drain(QUdpSocket &ASocket) {
    while (ASocket.hasPendingDatagrams()) {
      const qint64 size = ASocket.pendingDatagramSize();
      if (size < 0 || size > MaxAnswerSize) {
        ASocket.readDatagram(nullptr, 0); // drops it
        continue;
      }
      const QNetworkDatagram datagram = ASocket.receiveDatagram(MaxAnswerSize);
      Take(datagram.data(), datagram.senderAddress());
    }
  }

  void Take(const QByteArray &ADatagram, const QHostAddress &ASender) {
    std::optional<TSsdpAnswer> answer = ParseSsdpAnswer(ADatagram, FType);
    if (!answer || FSeen.contains(answer->Location))
      return;
    // One host that floods the search must not crowd out the others: a cap per
    // address, and the overall cap shared fairly (below).
    const QString sender = ASender.toString();
    const auto known = FSenderIndex.constFind(sender);
    const size_t own = known == FSenderIndex.cend() ? 0 : FSenders[*known].Answers.size();
    if (own >= static_cast<size_t>(std::max(0, FSettings.MaxLocationsPerSender))) {
      ++FDropped;
      return;
    }
    if (FKept >= FSettings.MaxLocations && !DisplaceFor(own)) {
      ++FDropped;
      return;
    }
    size_t index;
    if (known == FSenderIndex.cend()) {
      index = FSenders.size();
      FSenderIndex.insert(sender, index);
      FSenders.push_back({sender, {}});
    } else {
      index = *known;
    }
    FSeen.insert(answer->Location);
    FSenders[index].Answers.emplace_back(FArrivals++, std::move(*answer));
    ++FKept;
  }

  // The overall cap is full: the address holding the most locations gives up
  // its newest one, when it holds more than the newcomer would after taking
  // it (so the shares even out instead of going to whoever answered first).
  bool DisplaceFor(size_t AOwn) {
    const auto largest =
        std::max_element(FSenders.begin(), FSenders.end(), [](const auto &A, const auto &B) {
          return A.Answers.size() < B.Answers.size();
        });
    if (largest == FSenders.end() || largest->Answers.size() <= AOwn + 1)
      return false;
    FSeen.remove(largest->Answers.back().second.Location);
    largest->Answers.pop_back();
    --FKept;
    ++FDropped;
    return true;
  }

  const TDeviceFinder::TSettings &FSettings;
  const std::atomic<bool> *FCancel;
  const QByteArray FType;
  const QByteArray FRequest;
  std::vector<std::unique_ptr<QUdpSocket>> FSockets;
  QSet<QString> FSeen;
  QHash<QString, size_t> FSenderIndex;
  std::vector<TSenderAnswers> FSenders;
  int FKept = 0;
  int FDropped = 0;
  qint64 FArrivals = 0;
};

// Turns the character and entity references of an element's text into characters.
QString DecodeText(const QByteArray &ARaw) {
  const QString raw = QString::fromUtf8(ARaw);
  if (!raw.contains(u'&'))
    return raw;
  QString text;
  text.reserve(raw.size());
  for (qsizetype i = 0; i < raw.size(); ++i) {
    const qsizetype semi = raw[i] == u'&' ? raw.indexOf(u';', i + 1) : -1;
    if (semi < 0 || semi - i > 12) {
      text += raw[i];
      continue;
    }
    const QStringView name = QStringView(raw).mid(i + 1, semi - i - 1);
    char32_t code = 0;
    if (name == u"lt")
      code = u'<';
    else if (name == u"gt")
      code = u'>';
    else if (name == u"amp")
      code = u'&';
    else if (name == u"quot")
      code = u'"';
    else if (name == u"apos")
      code = u'\'';
    else if (name.startsWith(u'#')) {
      bool ok = false;
      const uint value = name.size() > 1 && (name[1] == u'x' || name[1] == u'X')
                             ? name.mid(2).toUInt(&ok, 16)
                             : name.mid(1).toUInt(&ok, 10);
      if (ok && value > 0 && value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF))
        code = value;
    }
    if (code == 0) {
      text += raw[i];
      continue;
    }
    text += QString::fromUcs4(&code, 1);
    i = semi;
  }
  return text;
}

} // namespace

// The reader sees start tags only, so a field belongs to the device element
// whose start tag came last before it; a nested deviceList ends the fields of
// the device that holds it. Device descriptions list a device's own fields
// before its embedded devices, so this finds them.
bool ReadDeviceDescription(TUPnP_XmlStream &AStream, const QByteArray &AType,
                           TUPnPDevice &ADevice) {
  struct TFields {
    QByteArray Type, Model, Description;
    bool HasType = false, HasModel = false, HasDescription = false;
  } current;
  bool inDevice = false;
  int devices = 0;
  const auto matches = [&] { return inDevice && current.Type.trimmed() == AType; };
  const auto take = [&] {
    ADevice.ModelName = DecodeText(current.Model);
    ADevice.Description = DecodeText(current.Description);
    return true;
  };

  AStream.ResetParser();
  while (!AStream.Eof()) {
    const QByteArray name = AStream.TagName();
    if (name == "device" || name == "deviceList") {
      if (matches())
        return take();
      inDevice = name == "device";
      current = {};
      if (inDevice && ++devices > MaxDeviceElements)
        return false;
    } else if (inDevice) {
      if (name == "deviceType" && !current.HasType) {
        current.Type = AStream.TagValue();
        current.HasType = true;
      } else if (name == "modelName" && !current.HasModel) {
        current.Model = AStream.TagValue();
        current.HasModel = true;
      } else if (name == "modelDescription" && !current.HasDescription) {
        current.Description = AStream.TagValue();
        current.HasDescription = true;
      }
    }
    AStream.NextTag();
  }
  return matches() && take();
}

namespace {

// The outcome of one location's fetch.
enum class TFetchResult { frNotDone, frUnreadable, frNoSuchDevice, frDevice };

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
        if (!FAnswers[i].Answer.ServerProduct.isEmpty())
          devices.append({FAnswers[i].Answer.ServerProduct, QString(), QString()});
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
    THttpClient client({}, std::min(FSettings.ConnectTimeoutMs, remaining),
                       std::min(FSettings.ReadTimeoutMs, remaining));
    client.SetMaxBodySize(FSettings.MaxDescriptionSize);
    client.SetCancelFlag(&FStop);
    TUPnP_XmlStream stream(FSettings.MaxDescriptionSize);
    if (!client.Get(ALocation, stream))
      return TFetchResult::frUnreadable;
    if (!ReadDeviceDescription(stream, FType, ADevice))
      return TFetchResult::frNoSuchDevice;
    ADevice.DocumentUrl = ALocation;
    return TFetchResult::frDevice;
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

bool AcceptableType(const QString &AType) {
  return !AType.isEmpty() && AType.size() <= 256 &&
         std::none_of(AType.cbegin(), AType.cend(),
                      [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F; });
}

} // namespace

QList<TUPnPDevice> TDeviceFinder::FindByType(const QString &AType, TSearchCounts *ACounts) const {
  TSearchCounts counts;
  QList<TUPnPDevice> devices;
  if (AcceptableType(AType) && !Cancelled(FCancel)) {
    const TCollectedAnswers collected = TSsdpListener(FSettings, FCancel, AType).Run();
    counts.Dropped = collected.Dropped;
    for (const TSenderAnswers &sender : collected.Senders)
      counts.Locations += static_cast<int>(sender.Answers.size());
    if (counts.Locations > 0 && !Cancelled(FCancel))
      devices = TDescriptionFetcher(FSettings, FCancel, FBeforeFetch, AType.toUtf8(), collected)
                    .Run(counts);
  }
  if (ACounts)
    *ACounts = counts;
  return devices;
}
