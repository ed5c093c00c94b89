#include "DiscoveryTestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QThread>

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

TScriptedResponder::TScriptedResponder(QList<QByteArray> AAnswers) : FAnswers(std::move(AAnswers)) {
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
    for (const QByteArray &answer : FAnswers)
      FSocket.writeDatagram(answer, search.senderAddress(),
                            static_cast<quint16>(search.senderPort()));
  }
}

QByteArray SsdpAnswer(const QList<QByteArray> &AHeaderLines, const QByteArray &AStatusLine) {
  QByteArray answer = AStatusLine + "\r\n";
  for (const QByteArray &line : AHeaderLines)
    answer += line + "\r\n";
  return answer + "\r\n";
}
