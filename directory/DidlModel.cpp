#include "DidlModel.h"

#include "GrammarBasics.h"

#include <QRegularExpression>
#include <QUrl>

using namespace Qt::StringLiterals;

QString TDidlResource::UntestableReason() const {
  if (ProtocolInfo.Protocol != "http-get"_L1)
    return u"its protocol is %1, not http-get"_s.arg(QuotedEcho(ProtocolInfo.Protocol));
  const QUrl url(Url.trimmed(), QUrl::StrictMode);
  if (!url.isValid() || url.scheme() != "http"_L1 || url.host().isEmpty())
    return u"its URL %1 is not an http URL"_s.arg(QuotedEcho(Url));
  return {};
}

std::optional<double> ParseDidlDuration(const QString &AText) {
  // Hours bounded to ten digits, so that the sum stays exact enough and finite.
  static const QRegularExpression pattern(
      u"^(\\d{1,10}):([0-5]\\d):([0-5]\\d)(?:\\.(\\d{1,18})(?:/(\\d{1,18}))?)?$"_s);
  const QRegularExpressionMatch match = pattern.match(AText);
  if (!match.hasMatch())
    return std::nullopt;
  double seconds = match.captured(1).toDouble() * 3600 + match.captured(2).toDouble() * 60 +
                   match.captured(3).toDouble();
  const QString fraction = match.captured(4);
  const QString denominator = match.captured(5);
  if (!denominator.isEmpty()) {
    // F0/F1: a fraction of a second as a ratio, F0 below F1.
    const double over = denominator.toDouble();
    const double part = fraction.toDouble();
    if (over <= 0 || part >= over)
      return std::nullopt;
    seconds += part / over;
  } else if (!fraction.isEmpty()) {
    seconds += (u"0."_s + fraction).toDouble();
  }
  return seconds;
}

TProtocolInfo ParseProtocolInfo(const QString &AText) {
  TProtocolInfo info;
  // The content format may not hold ":" but the fourth field may (it is
  // free-form for other protocols): split at the first three.
  const QStringList fields = AText.split(u':');
  if (fields.size() < 4)
    return info;
  info.Valid = fields.size() == 4;
  info.Protocol = fields.at(0);
  info.Network = fields.at(1);
  info.ContentFormat = fields.at(2);
  info.AdditionalInfo = fields.mid(3).join(u':');
  if (info.Protocol == "http-get"_L1)
    info.Features = DecodeContentFeatures(info.AdditionalInfo);
  return info;
}

void TObservationSink::Add(TDirObservationKind AKind, const QString &AText, qint64 ALine,
                           qint64 AColumn, const QString &AObjectId) {
  int &count = FCounts[int(AKind)];
  ++count;
  if (count <= MaxPerKind)
    FList.append({AKind, AText, ALine, AColumn, AObjectId});
}

void TObservationSink::Close() {
  for (auto it = FCounts.cbegin(); it != FCounts.cend(); ++it)
    if (it.value() > MaxPerKind)
      FList.append({TDirObservationKind(it.key()),
                    u"%1 more of this kind not listed"_s.arg(it.value() - MaxPerKind),
                    0,
                    0,
                    {}});
  FCounts.clear();
}
