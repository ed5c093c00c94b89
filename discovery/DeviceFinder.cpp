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

// Sends the M-SEARCH from every interface that is up and multicast-capable and
// collects the answers' locations for the search window.
class TSsdpListener {
public:
  TSsdpListener(const TDeviceFinder::TSettings &ASettings, const std::atomic<bool> *ACancel,
                const QString &AType)
      : FSettings(ASettings), FCancel(ACancel), FType(AType.toUtf8()),
        FRequest(SearchRequest(AType)) {}

  QList<TSsdpAnswer> Run() {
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
    return FAnswers;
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
    if (FAnswers.size() >= FSettings.MaxLocations)
      return;
    std::optional<TSsdpAnswer> answer = ParseSsdpAnswer(ADatagram, FType);
    if (!answer || FSeen.contains(answer->Location))
      return;
    // One host that floods the search must not crowd out the others.
    int &fromSender = FPerSender[ASender.toString()];
    if (fromSender >= FSettings.MaxLocationsPerSender)
      return;
    ++fromSender;
    FSeen.insert(answer->Location);
    FAnswers.append(std::move(*answer));
  }

  const TDeviceFinder::TSettings &FSettings;
  const std::atomic<bool> *FCancel;
  const QByteArray FType;
  const QByteArray FRequest;
  std::vector<std::unique_ptr<QUdpSocket>> FSockets;
  QSet<QString> FSeen;
  QHash<QString, int> FPerSender;
  QList<TSsdpAnswer> FAnswers;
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
class TDescriptionFetcher {
public:
  TDescriptionFetcher(const TDeviceFinder::TSettings &ASettings, const std::atomic<bool> *ACancel,
                      const QByteArray &AType, const QList<TSsdpAnswer> &AAnswers)
      : FSettings(ASettings), FCancel(ACancel), FType(AType), FAnswers(AAnswers),
        FResults(static_cast<size_t>(AAnswers.size()), TFetchResult::frNotDone),
        FDevices(static_cast<size_t>(AAnswers.size())),
        FDeadline(std::max(0, ASettings.FetchBudgetMs)) {}

  QList<TUPnPDevice> Run() {
    const int workers = std::clamp(
        std::min(FSettings.MaxParallelFetches, static_cast<int>(FAnswers.size())), 0, 64);
    std::vector<std::thread> pool;
    pool.reserve(static_cast<size_t>(workers));
    for (int i = 0; i < workers; ++i)
      pool.emplace_back([this] { Work(); });
    {
      std::unique_lock lock(FMutex);
      while (FRunning + FPending() > 0 && !FDeadline.hasExpired() && !Cancelled(FCancel))
        FDone.wait_for(lock, std::chrono::milliseconds(50));
      FStop = true;
    }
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
        // The answer said what it is, but its document cannot be read: the device
        // is still listed, without a document URL.
        if (!FAnswers[static_cast<qsizetype>(i)].ServerProduct.isEmpty())
          devices.append({FAnswers[static_cast<qsizetype>(i)].ServerProduct, QString(), QString()});
        break;
      case TFetchResult::frNoSuchDevice:
        break;
      }
    }
    return devices;
  }

private:
  qsizetype FPending() const { return FAnswers.size() - FNext; }

  void Work() {
    for (;;) {
      qsizetype index;
      {
        std::lock_guard lock(FMutex);
        if (FStop || FNext >= FAnswers.size())
          return;
        index = FNext++;
        ++FRunning;
      }
      TUPnPDevice device;
      const TFetchResult result = Fetch(FAnswers[index].Location, device);
      {
        std::lock_guard lock(FMutex);
        FResults[static_cast<size_t>(index)] = result;
        FDevices[static_cast<size_t>(index)] = device;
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
  const QByteArray FType;
  const QList<TSsdpAnswer> &FAnswers;

  std::mutex FMutex;
  std::condition_variable FDone;
  qsizetype FNext = 0;
  int FRunning = 0;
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

QList<TUPnPDevice> TDeviceFinder::FindByType(const QString &AType) const {
  if (!AcceptableType(AType) || Cancelled(FCancel))
    return {};
  const QList<TSsdpAnswer> answers = TSsdpListener(FSettings, FCancel, AType).Run();
  if (answers.isEmpty() || Cancelled(FCancel))
    return {};
  return TDescriptionFetcher(FSettings, FCancel, AType.toUtf8(), answers).Run();
}
