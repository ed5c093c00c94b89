// Sending the search and collecting the answers' locations.

#include "FinderParts.h"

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
#include <memory>

using namespace Qt::StringLiterals;

namespace {

const QHostAddress SsdpGroup(u"239.255.255.250"_s);
constexpr quint16 SsdpPort = 1900;
// Larger datagrams are no search answers of any device we want; they are dropped unread.
constexpr qint64 MaxAnswerSize = 8192;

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
    if (!answer)
      return;
    answer->Location = WithAnsweringHost(answer->Location, ASender);
    if (FSeen.contains(answer->Location))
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

} // namespace

QString WithAnsweringHost(const QString &ALocation, const QHostAddress &ASender) {
  QUrl url(ALocation);
  if (url.host() != u"0.0.0.0"_s || ASender.protocol() != QAbstractSocket::IPv4Protocol)
    return ALocation;
  url.setHost(ASender.toString());
  return url.toString(QUrl::FullyEncoded);
}

TCollectedAnswers ListenForAnswers(const TDeviceFinder::TSettings &ASettings,
                                   const std::atomic<bool> *ACancel, const QString &AType) {
  return TSsdpListener(ASettings, ACancel, AType).Run();
}
