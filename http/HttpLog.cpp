#include "HttpLog.h"

#include "UtcNow.h"

#include <utility>

using namespace Qt::StringLiterals;

THttpLog::THttpLog(TLogCallback AOnLog) : FLog(std::move(AOnLog)) {}

void THttpLog::WriteStatus(const QString &AStatus) {
  if (!FLog)
    return;
  if (AStatus == u"Disconnected."_s)
    FLog(QString());
  FLog(u"%1 HTTP client %2"_s.arg(FormatTimeStamp(UtcNow()), AStatus));
  FLog(QString());
}

void THttpLog::WriteReceived(const QString &ATime, const QByteArray &AData) {
  Q_UNUSED(ATime);
  if (!FLog || FHeadersDone)
    return;
  // Whatever follows the end of the head in the same block is body: never written.
  const qsizetype end = AData.indexOf("\r\n\r\n");
  if (end >= 0) {
    FHeadersDone = true;
    FLog(QString::fromLatin1(AData.first(end + 4)));
  } else {
    FLog(QString::fromLatin1(AData));
  }
}

void THttpLog::WriteSent(const QString &ATime, const QByteArray &AData) {
  Q_UNUSED(ATime);
  if (!FLog)
    return;
  FLog(QString::fromLatin1(AData));
}
