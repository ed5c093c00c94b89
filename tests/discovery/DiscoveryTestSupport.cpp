/*
 * Provides shared pieces for the discovery tests: a wait that keeps the event loop running, the
 * row text a search builds for a server, a count of description fetches, an SSDP responder that
 * answers each M-SEARCH with scripted bytes, a TCP listener that accepts connections but never
 * replies, and a set of three canned media servers. TCannedMediaServers combines the others. It
 * serves each description document through a TCannedHttpServer and has one TScriptedResponder
 * announce each document from its own loopback address. Expected() gives the devices a search
 * should read back. The responder answers only while the main thread processes events, as
 * WaitUntil does.
 */
#include "DiscoveryTestSupport.h"

#include "CannedHttpServer.h"
#include "DeviceFinder.h"
#include "SimServer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QThread>

#include <algorithm>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

bool WaitUntil(const std::function<bool()> &APredicate, int AMsecs) {
  // The deadline starts when the wait starts. After it expires the predicate is asked once more,
  // so a condition that became true during the last pass still counts.
  const QDeadlineTimer deadline(AMsecs);
  while (!APredicate()) {
    if (deadline.hasExpired())
      return APredicate();
    // processEvents does not deliver deleteLater requests, so they are sent first. This lets
    // objects scheduled for deletion actually go away while a test waits.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // A short sleep keeps the loop from spinning at full speed when no events are pending.
    QThread::msleep(2);
  }
  return true;
}

QString Addr(int ALast) {
  return u"127.0.6.%1"_s.arg(ALast);
}

QString Entry(const QString &ADescription, const QString &AHost) {
  return u"  "_s + ADescription + u" on"_s + QChar(0x00A0) + AHost;
}

int DescriptionFetches(const TSimServer &AServer) {
  int count = 0;
  for (const QByteArray &head : AServer.RecordedRequests())
    if (head.startsWith("GET /DeviceDescription.xml "))
      ++count;
  return count;
}

TScriptedResponder::TScriptedResponder(QList<QByteArray> AAnswers)
    : TScriptedResponder(QList<TSourcedAnswers>{{QString(), std::move(AAnswers)}}) {}

TScriptedResponder::TScriptedResponder(QList<TSourcedAnswers> ASources)
    : FSources(std::move(ASources)) {
  for (const TSourcedAnswers &source : FSources) {
    // One socket is pushed for each source, including an unbound one when From is empty. This
    // keeps FSourceSockets[i] lined up with FSources[i] for Answer.
    auto socket = std::make_unique<QUdpSocket>();
    // Port 0 lets the system pick the port. Only the sender address matters, because a search sees
    // each answer coming from that source's host.
    if (!source.From.isEmpty() && !socket->bind(QHostAddress(source.From), 0))
      return;
    FSourceSockets.push_back(std::move(socket));
  }
  // ShareAddress and ReuseAddressHint let this socket share port 1900 with simulated servers bound
  // to it in the same test. The multicast group is joined on loopback only.
  FListening = FSocket.bind(QHostAddress::AnyIPv4, 1900,
                            QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint) &&
               FSocket.joinMulticastGroup(QHostAddress(u"239.255.255.250"_s),
                                          QNetworkInterface::interfaceFromName(u"lo"_s));
  connect(&FSocket, &QUdpSocket::readyRead, this, &TScriptedResponder::Answer);
}

void TScriptedResponder::Answer() {
  while (FSocket.hasPendingDatagrams()) {
    const QNetworkDatagram search = FSocket.receiveDatagram();
    // Other datagrams reaching the group, such as announcements, are skipped and not counted.
    if (!search.data().startsWith("M-SEARCH"))
      continue;
    ++FSearches;
    for (qsizetype i = 0; i < FSources.size(); ++i) {
      // An empty From sends from the group socket. Otherwise the source's own socket is used, so
      // the answer's sender address is that source's address.
      QUdpSocket &from = FSources[i].From.isEmpty() ? FSocket : *FSourceSockets[size_t(i)];
      // All answers of one source are sent in list order, unicast back to the searcher's address
      // and port, before the next source is handled.
      for (const QByteArray &answer : FSources[i].Answers)
        from.writeDatagram(answer, search.senderAddress(),
                           static_cast<quint16>(search.senderPort()));
    }
  }
}

QByteArray SsdpAnswer(const QList<QByteArray> &AHeaderLines, const QByteArray &AStatusLine) {
  // The status line, each header line with CRLF, then an empty line that ends the message.
  // SsdpAnswer({"ST: x"}) gives "HTTP/1.1 200 OK\r\nST: x\r\n\r\n".
  QByteArray answer = AStatusLine + "\r\n";
  for (const QByteArray &line : AHeaderLines)
    answer += line + "\r\n";
  return answer + "\r\n";
}

THangingListener::THangingListener(const QString &AAddress, int APort) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(APort));
  // A raw POSIX socket is used rather than a Qt one, so nothing ever calls accept. Once listen()
  // succeeds, the kernel completes client handshakes into the backlog and the clients then wait
  // for data that never comes.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  if (fd < 0)
    return;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // inet_pton returns 1 only for a valid dotted IPv4 address. Any failure closes the descriptor
  // and leaves FSocket at -1, so IsListening() is false.
  if (::inet_pton(AF_INET, AAddress.toLatin1().constData(), &address.sin_addr) != 1 ||
      ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 ||
      ::listen(fd, 256) != 0) {
    ::close(fd);
    return;
  }
  // FSocket is set only after bind and listen both succeeded, so the destructor closes only a
  // descriptor that is really listening.
  FSocket = fd;
}

THangingListener::~THangingListener() {
  if (FSocket >= 0)
    ::close(FSocket);
}

namespace {

QByteArray CannedDescription(const QByteArray &AType, const QByteArray &AUrlBase,
                             const QByteArray &AName, const QByteArray &AModel,
                             const QByteArray &AUdn, const QByteArray &ADirectoryType,
                             const QByteArray &AControl, const QByteArray &AScpd) {
  // AName is inserted as given, so callers must XML-escape it, as the first server's "&amp;" does.
  // URLBase is written only when AUrlBase is non-empty. Each document lists a fixed
  // ConnectionManager service and a content directory service built from ADirectoryType, AControl
  // and AScpd.
  return "<?xml version=\"1.0\"?>\r\n<root xmlns=\"urn:schemas-upnp-org:device-1-0\">"
         "<specVersion><major>1</major><minor>0</minor></specVersion>" +
         (AUrlBase.isEmpty() ? QByteArray() : "<URLBase>" + AUrlBase + "</URLBase>") +
         "<device><deviceType>" + AType + "</deviceType><friendlyName>" + AName +
         "</friendlyName><manufacturer>Someone</manufacturer><modelName>" + AModel +
         "</modelName><modelNumber>1</modelNumber><UDN>" + AUdn +
         "</UDN><serviceList><service><serviceType>urn:schemas-upnp-org:service:"
         "ConnectionManager:1</serviceType><serviceId>urn:upnp-org:serviceId:ConnectionManager"
         "</serviceId><controlURL>/ctl/ConnectionMgr</controlURL><eventSubURL>/evt/ConnectionMgr"
         "</eventSubURL><SCPDURL>/ConnectionMgr.xml</SCPDURL></service><service><serviceType>" +
         ADirectoryType +
         "</serviceType><serviceId>urn:upnp-org:serviceId:ContentDirectory</serviceId>"
         "<controlURL>" +
         AControl + "</controlURL><eventSubURL>/evt/ContentDir</eventSubURL><SCPDURL>" + AScpd +
         "</SCPDURL></service></serviceList></device></root>\r\n";
}

} // namespace

// The three servers exercise different URL forms. The first has absolute service paths and no
// URLBase. The second has relative paths under a URLBase. The third has relative control paths and
// no URLBase, and its search answer names 0.0.0.0.
TCannedMediaServers::TCannedMediaServers(int AFirst) : FFirst(AFirst) {
  const QByteArray first = Addr(AFirst).toLatin1();
  const QByteArray second = Addr(AFirst + 1).toLatin1();
  const QByteArray third = Addr(AFirst + 2).toLatin1();
  const QByteArray directory1 = "urn:schemas-upnp-org:service:ContentDirectory:1";
  const QByteArray server1 = "urn:schemas-upnp-org:device:MediaServer:1";
  const QByteArray server2 = "urn:schemas-upnp-org:device:MediaServer:2";
  const struct {
    QByteArray Address;
    int Port;
    QByteArray Path, Description;
  } documents[] = {
      {first, 8200, "/rootDesc.xml",
       CannedDescription(server1, {}, "Shelf: media &amp; more", "Shelf Media",
                         "uuid:4d696e69-444c-164e-9d41-000000000001", directory1, "/ctl/ContentDir",
                         "/ContentDir.xml")},
      {second, 49152, "/description.xml",
       CannedDescription(server2, "http://" + second + ":49152/", "Attic", "Attic Server",
                         "uuid:00000000-0000-0000-0000-000000000002",
                         "urn:schemas-upnp-org:service:ContentDirectory:2", "upnp/control/cds",
                         "upnp/cds.xml")},
      {third, 8201, "/rootDesc.xml",
       CannedDescription(server1, {}, "Nowhere", "Shelf Media",
                         "uuid:4d696e69-444c-164e-9d41-000000000003", directory1, "ctl/ContentDir",
                         "/ContentDir.xml")},
  };
  // Each TCannedHttpServer listens on its own address and port, and answers only at the document
  // path it is given.
  for (const auto &document : documents) {
    FServers.push_back(
        std::make_unique<TCannedHttpServer>(QString::fromLatin1(document.Address), document.Port));
    FServers.back()->SetDocument(document.Path, document.Description);
  }
  FResponder = std::make_unique<TScriptedResponder>(QList<TSourcedAnswers>{
      {Addr(AFirst),
       {SsdpAnswer({"LOCATION: http://" + first + ":8200/rootDesc.xml", "ST: " + server1,
                    "SERVER: Linux/6.1 DLNADOC/1.50 UPnP/1.0 ShelfMedia/1.3"})}},
      {Addr(AFirst + 1),
       {SsdpAnswer({"LOCATION: http://" + second + ":49152/description.xml", "ST: " + server2,
                    "SERVER: Linux/6.1 UPnP/1.0 Attic/2.0"})}},
      {Addr(AFirst + 2),
       {SsdpAnswer({"LOCATION: http://0.0.0.0:8201/rootDesc.xml", "ST: " + server1,
                    "SERVER: Linux/6.1 DLNADOC/1.50 UPnP/1.0 ShelfMedia/1.3"})}},
  });
}

TCannedMediaServers::~TCannedMediaServers() = default;

bool TCannedMediaServers::IsReady() const {
  // Every server and the responder must have bound. A test that skips this check could search
  // against servers that are silently missing.
  return FResponder->IsListening() &&
         std::all_of(FServers.begin(), FServers.end(),
                     [](const auto &AServer) { return AServer->IsListening(); });
}

QList<TUPnPDevice> TCannedMediaServers::Expected() const {
  const auto device = [](const QString &AUrl, const QString &AModel, const QString &AType,
                         const QString &AName, const QString &AUdn,
                         const TUPnPService &ADirectory) {
    TUPnPDevice result;
    result.ModelName = AModel;
    result.DocumentUrl = AUrl;
    result.DeviceType = AType;
    result.FriendlyName = AName;
    result.Udn = AUdn;
    result.ContentDirectory = ADirectory;
    return result;
  };
  const QString first = Addr(FFirst), second = Addr(FFirst + 1), third = Addr(FFirst + 2);
  const QString directory1 = u"urn:schemas-upnp-org:service:ContentDirectory:1"_s;
  return SortedByUrl({
      device(u"http://%1:8200/rootDesc.xml"_s.arg(first), u"Shelf Media"_s,
             u"urn:schemas-upnp-org:device:MediaServer:1"_s, u"Shelf: media & more"_s,
             u"uuid:4d696e69-444c-164e-9d41-000000000001"_s,
             {directory1, u"http://%1:8200/ctl/ContentDir"_s.arg(first),
              u"http://%1:8200/ContentDir.xml"_s.arg(first)}),
      device(u"http://%1:49152/description.xml"_s.arg(second), u"Attic Server"_s,
             u"urn:schemas-upnp-org:device:MediaServer:2"_s, u"Attic"_s,
             u"uuid:00000000-0000-0000-0000-000000000002"_s,
             {u"urn:schemas-upnp-org:service:ContentDirectory:2"_s,
              u"http://%1:49152/upnp/control/cds"_s.arg(second),
              u"http://%1:49152/upnp/cds.xml"_s.arg(second)}),
      device(u"http://%1:8201/rootDesc.xml"_s.arg(third), u"Shelf Media"_s,
             u"urn:schemas-upnp-org:device:MediaServer:1"_s, u"Nowhere"_s,
             u"uuid:4d696e69-444c-164e-9d41-000000000003"_s,
             {directory1, u"http://%1:8201/ctl/ContentDir"_s.arg(third),
              u"http://%1:8201/ContentDir.xml"_s.arg(third)}),
  });
}

QList<TUPnPDevice> SortedByUrl(QList<TUPnPDevice> ADevices) {
  // Plain QString comparison, so ordering is by character code, not by numeric address parts.
  std::sort(ADevices.begin(), ADevices.end(),
            [](const auto &A, const auto &B) { return A.DocumentUrl < B.DocumentUrl; });
  return ADevices;
}
