#include "DiscoveryTestSupport.h"

#include "SimServer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

bool WaitUntil(const std::function<bool()> &APredicate, int AMsecs) {
  const QDeadlineTimer deadline(AMsecs);
  while (!APredicate()) {
    if (deadline.hasExpired())
      return APredicate();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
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
    auto socket = std::make_unique<QUdpSocket>();
    if (!source.From.isEmpty() && !socket->bind(QHostAddress(source.From), 0))
      return;
    FSourceSockets.push_back(std::move(socket));
  }
  FListening = FSocket.bind(QHostAddress::AnyIPv4, 1900,
                            QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint) &&
               FSocket.joinMulticastGroup(QHostAddress(u"239.255.255.250"_s),
                                          QNetworkInterface::interfaceFromName(u"lo"_s));
  connect(&FSocket, &QUdpSocket::readyRead, this, &TScriptedResponder::Answer);
}

void TScriptedResponder::Answer() {
  while (FSocket.hasPendingDatagrams()) {
    const QNetworkDatagram search = FSocket.receiveDatagram();
    if (!search.data().startsWith("M-SEARCH"))
      continue;
    ++FSearches;
    for (qsizetype i = 0; i < FSources.size(); ++i) {
      QUdpSocket &from = FSources[i].From.isEmpty() ? FSocket : *FSourceSockets[size_t(i)];
      for (const QByteArray &answer : FSources[i].Answers)
        from.writeDatagram(answer, search.senderAddress(),
                           static_cast<quint16>(search.senderPort()));
    }
  }
}

QByteArray SsdpAnswer(const QList<QByteArray> &AHeaderLines, const QByteArray &AStatusLine) {
  QByteArray answer = AStatusLine + "\r\n";
  for (const QByteArray &line : AHeaderLines)
    answer += line + "\r\n";
  return answer + "\r\n";
}

THangingListener::THangingListener(const QString &AAddress, int APort) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(APort));
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  if (fd < 0)
    return;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::inet_pton(AF_INET, AAddress.toLatin1().constData(), &address.sin_addr) != 1 ||
      ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 ||
      ::listen(fd, 256) != 0) {
    ::close(fd);
    return;
  }
  FSocket = fd;
}

THangingListener::~THangingListener() {
  if (FSocket >= 0)
    ::close(FSocket);
}
