#include "ProtocolInfo.h"

#include <QRegularExpression>
#include <QStringList>

#include <cmath>

using namespace Qt::StringLiterals;

TProtocolInfo ParseProtocolInfo(const QString &AText) {
  TProtocolInfo info;
  // The content format may not hold ":" but the fourth field may (it is
  // free-form for other protocols): split at the first three.
  const QStringList fields = AText.split(u':');
  if (fields.size() < 4)
    return info;
  info.Valid = true;
  info.Protocol = fields.at(0);
  info.Network = fields.at(1);
  info.ContentFormat = fields.at(2);
  info.AdditionalInfo = fields.mid(3).join(u':');
  if (info.Protocol == "http-get"_L1)
    info.Features = DecodeContentFeatures(info.AdditionalInfo);
  return info;
}

std::optional<double> ParseResourceDuration(const QString &AText) {
  // Hours bounded to ten digits, so that the sum stays exact enough and finite.
  // \z, not $: $ also matches before a final line break, which would let a
  // duration with a line break after it through.
  static const QRegularExpression pattern(
      u"^(\\d{1,10}):([0-5]?\\d):([0-5]?\\d)(?:\\.(\\d{1,18})(?:/(\\d{1,18}))?)?\\z"_s);
  const QRegularExpressionMatch match = pattern.match(AText);
  if (!match.hasMatch())
    return std::nullopt;
  double seconds = match.captured(1).toDouble() * 3600.0 + match.captured(2).toDouble() * 60.0 +
                   match.captured(3).toDouble();
  const QString fraction = match.captured(4);
  const QString denominator = match.captured(5);
  if (!denominator.isEmpty()) {
    // F0/F1: a fraction of a second as a ratio, F0 below F1.
    const double over = denominator.toDouble();
    const double part = fraction.toDouble();
    if (!(part < over))
      return std::nullopt;
    seconds += part / over;
  } else if (!fraction.isEmpty()) {
    seconds += (u"0."_s + fraction).toDouble();
  }
  if (!std::isfinite(seconds))
    return std::nullopt;
  return seconds;
}
