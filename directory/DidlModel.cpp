/*
 * Implements the resource testability check and the sink that keeps each observation kind to at
 * most MaxPerKind entries.
 */
#include "DidlModel.h"

#include "GrammarBasics.h"

#include <QRegularExpression>
#include <QUrl>

using namespace Qt::StringLiterals;

// An ftp URL on an http-get resource fails at the URL test. A rtsp-rtp-udp resource fails at the
// protocol test before its URL is looked at.
QString TDidlResource::UntestableReason() const {
  if (ProtocolInfo.Protocol != "http-get"_L1)
    return u"its protocol is %1, not http-get"_s.arg(QuotedEcho(ProtocolInfo.Protocol));
  const QUrl url(Url.trimmed(), QUrl::StrictMode);
  if (!url.isValid() || url.scheme() != "http"_L1 || url.host().isEmpty())
    return u"its URL %1 is not an http URL"_s.arg(QuotedEcho(Url));
  return {};
}

void TObservationSink::Add(TDirObservationKind AKind, const QString &AText, qint64 ALine,
                           qint64 AColumn, const QString &AObjectId) {
  int &count = FCounts[int(AKind)];
  // The count grows even past the limit, so Close can report how many were dropped.
  ++count;
  if (count <= MaxPerKind)
    FList.append({AKind, AText, ALine, AColumn, AObjectId});
}

void TObservationSink::Close() {
  // Twenty Duplicate adds give 16 listed, then one line saying 4 more were not listed.
  for (auto it = FCounts.cbegin(); it != FCounts.cend(); ++it)
    if (it.value() > MaxPerKind)
      FList.append({TDirObservationKind(it.key()),
                    u"%1 more of this kind not listed"_s.arg(it.value() - MaxPerKind),
                    0,
                    0,
                    {}});
  // Cleared, so a second Close adds no overflow lines again.
  FCounts.clear();
}
