#pragma once

// Extended check "shapes": the same requests as the renderer families shape
// them, each answer held against the answer to the tester's own request of
// the same range. The pure parts, for the group and its tests.

#include <QByteArray>
#include <QString>
#include <QStringList>

// The headers of an answer that a renderer acts on, compared between two
// response heads as received: what differs, one item each ("Content-Type
// \"audio/mpeg\" for ours, \"audio/x-mpeg\" for this shape"). The status code
// is compared too. contentFeatures.dlna.org and transferMode.dlna.org are left
// out: whether they come depends on what the request asked for, and their
// values are judged on their own.
QStringList HeadChanges(const QByteArray &AOurs, const QByteArray &ATheirs);

// The headers HeadChanges compares, in its order.
const QList<QByteArray> &ComparedHeaders();
