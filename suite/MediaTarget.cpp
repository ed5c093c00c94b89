#include "MediaTarget.h"

#include "ContentFeatures.h"
#include "InvariantFormat.h"

#include <QRegularExpression>

#include <cmath>
#include <utility>

using namespace Qt::StringLiterals;

TProtocolInfo ParseProtocolInfo(const QString &AText) {
  TProtocolInfo info;
  const QStringList fields = AText.split(u':');
  if (fields.size() < 4)
    return info;
  info.Valid = true;
  info.Protocol = fields[0];
  info.Network = fields[1];
  info.ContentFormat = fields[2];
  // The fourth field is the rest: a value in it may hold ":" of its own.
  info.AdditionalInfo = fields.mid(3).join(u':');
  return info;
}

TTargetPromises PromisesOf(const QString &AFeatures, const QString &ASource) {
  TTargetPromises promises;
  if (AFeatures.isEmpty())
    return promises;
  const TContentFeatures features = DecodeContentFeatures(AFeatures);
  if (features.Wildcard)
    return promises;
  promises.Source = ASource;
  if (features.HasOperations) {
    promises.TimeSeek = features.TimeSeek;
    promises.ByteSeek = features.ByteSeek;
  }
  promises.Converted = features.Converted;
  if (features.HasFlags)
    promises.Flags = features.PrimaryFlags;
  promises.Profile = features.ProfileName;
  return promises;
}

TMediaTarget OrvaneTarget(const QString &AUrl, const QString &ADuration, const QString &AHost,
                          const QString &ATrackKey, const QString &ATrackName) {
  TMediaTarget target;
  target.Origin.Kind = TTargetKind::Orvane;
  target.Origin.Host = AHost;
  target.Origin.TrackKey = ATrackKey;
  target.Origin.TrackName = ATrackName;
  target.Url = AUrl;
  target.DurationText = ADuration;
  bool readable = false;
  const double seconds = RegionalTextToFloat(ADuration, &readable);
  if (readable)
    target.Duration = seconds;
  return target;
}

TMediaTarget UrlTarget(const QString &AUrl, const QString &ADuration,
                       const QString &AProtocolInfo) {
  TMediaTarget target = OrvaneTarget(AUrl, ADuration);
  target.Origin.Kind = TTargetKind::Url;
  if (AProtocolInfo.isEmpty())
    return target;
  target.ProtocolInfo = ParseProtocolInfo(AProtocolInfo);
  if (!target.ProtocolInfo.Valid) // the DLNA fields alone
    target.ProtocolInfo.AdditionalInfo = AProtocolInfo;
  target.Promises = PromisesOf(target.ProtocolInfo.AdditionalInfo, u"protocolInfo"_s);
  return target;
}

TMediaTarget DirectoryTarget(const QString &AUrl, const QString &ADuration, const QString &ASize,
                             const QString &AProtocolInfo, TTargetOrigin AOrigin) {
  TMediaTarget target;
  target.Origin = std::move(AOrigin);
  target.Origin.Kind = TTargetKind::Directory;
  target.Origin.ProtocolInfo = AProtocolInfo;
  target.Url = AUrl;
  target.DurationText = ADuration;
  target.Duration = ParseResourceDuration(ADuration);
  bool number = false;
  const qint64 size = ASize.trimmed().toLongLong(&number);
  if (number && size > 0)
    target.Size = size;
  target.ProtocolInfo = ParseProtocolInfo(AProtocolInfo);
  if (target.ProtocolInfo.Valid)
    target.Promises = PromisesOf(target.ProtocolInfo.AdditionalInfo, u"protocolInfo"_s);
  return target;
}

std::optional<double> ParseResourceDuration(const QString &AText) {
  // Hours of any width a duration can have, minutes and seconds of one or two
  // digits (servers write "0:03:25" and "00:3:25"), then a decimal fraction
  // or a fraction F0/F1.
  static const QRegularExpression Clock(
      u"^(\\d{1,10}):([0-5]?\\d):([0-5]?\\d)(?:\\.(\\d{1,18})(?:/(\\d{1,18}))?)?$"_s);
  const QRegularExpressionMatch match = Clock.match(AText);
  if (!match.hasMatch())
    return std::nullopt;
  double seconds = match.captured(1).toDouble() * 3600.0 + match.captured(2).toDouble() * 60.0 +
                   match.captured(3).toDouble();
  const QString fraction = match.captured(4);
  const QString denominator = match.captured(5);
  if (!denominator.isEmpty()) {
    const double f0 = fraction.toDouble();
    const double f1 = denominator.toDouble();
    if (!(f0 < f1))
      return std::nullopt;
    seconds += f0 / f1;
  } else if (!fraction.isEmpty()) {
    seconds += (u"0."_s + fraction).toDouble();
  }
  if (!std::isfinite(seconds))
    return std::nullopt;
  return seconds;
}
