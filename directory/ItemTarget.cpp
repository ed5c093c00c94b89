/*
 * Builds a media target from one resource of a DIDL item and adds what the rest of the item
 * claims: its captions, the other testable resources and the reader's observations that concern
 * it.
 */
#include "ItemTarget.h"

using namespace Qt::StringLiterals;

TMediaTarget ItemResourceTarget(const TDidlObject &AItem, int AIndex,
                                const QList<TDirObservation> &AObservations,
                                TTargetOrigin AOrigin) {
  // at() requires AIndex to be a valid index into AItem.Resources.
  const TDidlResource &tested = AItem.Resources.at(AIndex);
  TMediaTarget target = DirectoryTarget(tested.Url.trimmed(), tested.DurationText.trimmed(),
                                        tested.Size ? QString::number(*tested.Size) : QString(),
                                        tested.ProtocolInfoText, std::move(AOrigin));
  TDirectoryClaims &claims = target.Directory;
  claims.Bitrate = tested.Bitrate;
  for (qsizetype i = 0; i < AItem.Resources.size(); ++i) {
    const TDidlResource &resource = AItem.Resources.at(i);
    // Captions are taken from every resource, the tested one included, and are numbered from 1.
    if (resource.Caption)
      claims.Captions.append({u"resource %1"_s.arg(i + 1), resource.Url.trimmed()});
    // The tested resource and untestable ones stay out of Others, after their captions were taken.
    if (i == AIndex || !resource.Testable())
      continue;
    claims.Others.append({int(i), resource.Url.trimmed(), resource.ProtocolInfoText, resource.Size,
                          resource.DurationText.trimmed(), resource.Caption});
  }
  for (const TCaptionPromise &caption : AItem.Captions)
    claims.Captions.append({caption.Element, caption.Url.trimmed()});
  for (const TDirObservation &observation : AObservations)
    if (observation.ObjectId.isEmpty() || observation.ObjectId == AItem.Id ||
        observation.ObjectId == AItem.ParentId)
      claims.Notes.append(
          {observation.Text, observation.Line, observation.Column, observation.ObjectId});
  return target;
}
