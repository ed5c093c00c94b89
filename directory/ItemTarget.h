#pragma once

// A directory resource as a target of the suite: what the resource states
// (URL, duration, size, protocolInfo) and what the rest of its item states
// (its bitrate, the item's other resources, caption promises, and what the
// reader noticed on the way), so that the `directory` group of the extended
// checks can hold all of it against the wire.

#include "DidlModel.h"
#include "MediaTarget.h"

#include <QList>

// Resource AIndex of AItem; AObservations are those of the listing the item
// came from: the ones about this item, about its parent container (its
// childCount) and about the pages themselves (no object named) are carried. AOrigin names the
// device, item and resource.
TMediaTarget ItemResourceTarget(const TDidlObject &AItem, int AIndex,
                                const QList<TDirObservation> &AObservations, TTargetOrigin AOrigin);
