#pragma once

// A container's listing as the browse report holds it (BrowseReport.h): the
// objects of a Browse, and what the reader noticed in the directory's answers
// as the same Warning verdicts (check "directory.didl") an item's run writes for them.

#include "BrowseReport.h"
#include "ContentDirectory.h"

#include <QList>
#include <QString>

// AObject as the listing keeps it.
TListedObject ListedObjectOf(const TDidlObject &AObject);

// The verdicts on the observations of a listing: one Warning each (at most
// MaxNoteVerdicts, the rest counted in an Information line), or one Pass when
// there are none.
QList<TVerdictEvent> ObservationVerdicts(const QList<TDirObservation> &AObservations);

// The report of browsing AObjectId with AResult.
TBrowseListing BrowseListingOf(const TBrowseResult &AResult, const QString &AObjectId);
