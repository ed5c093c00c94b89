/*
 * Names a run's target kind and lists the directory facts that the result files show beside its
 * URL.
 */
#include "TargetFacts.h"

using namespace Qt::StringLiterals;

QString TargetKindName(TTargetKind AKind) {
  switch (AKind) {
  case TTargetKind::Orvane:
    return u"orvane"_s;
  case TTargetKind::Directory:
    return u"directory"_s;
  case TTargetKind::Url:
    return u"url"_s;
  }
  // Reached only for a value outside the three cases; it then falls back to "url".
  return u"url"_s;
}

QList<QPair<QString, QString>> DirectoryTargetFacts(const TTargetOrigin &AOrigin) {
  if (AOrigin.Kind != TTargetKind::Directory)
    return {};
  // ResourceIndex counts from 0, so index 0 is shown as "1".
  return {{u"device"_s, AOrigin.DeviceName},
          {u"descriptionUrl"_s, AOrigin.DescriptionUrl},
          {u"itemId"_s, AOrigin.ItemId},
          {u"title"_s, AOrigin.Title},
          {u"resource"_s, QString::number(AOrigin.ResourceIndex + 1)},
          {u"protocolInfo"_s, AOrigin.ProtocolInfo}};
}
