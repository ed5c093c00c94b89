#pragma once

// The facts that name a run's target in the result files, beside its URL:
// for a directory resource the device, the item and the resource tested.
// One list, so that JSON, JUnit, HTML and HAR name the same things.

#include "ResultEvents.h"

#include <QList>
#include <QPair>
#include <QString>

// "orvane", "directory" or "url".
QString TargetKindName(TTargetKind AKind);

// Name/value pairs in a fixed order (device, descriptionUrl, itemId, title,
// resource, protocolInfo), the resource counted from 1; empty for targets
// that are no directory resource. The values are the directory's texts as
// they were read: every renderer escapes them its own way.
QList<QPair<QString, QString>> DirectoryTargetFacts(const TTargetOrigin &AOrigin);
