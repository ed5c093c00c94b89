#pragma once

// TMediaTarget: what one run of the suite is pointed at, as a plain value. The
// suite sees only this; the web service (an Orvane track), a directory
// (a resource of an item) and the runner's --url make it. It carries the
// media URL, the duration and size as the source stated them, where the URL
// came from (for the outputs) and what the resource promised (a directory
// resource also carries what the rest of its item stated: TDirectoryClaims):
// an Orvane track is judged by the fixed suite's rules, every other target
// against these promises.

#include "ProtocolInfo.h"
#include "ResultEvents.h"

#include <QString>
#include <QStringList>

#include <optional>

// What a resource promised about itself, read from its DLNA fields. Each
// optional is empty when nothing was promised either way: "no promise" is
// not "promised 0".
struct TTargetPromises {
  QString Source; // where they were read ("protocolInfo", "contentFeatures.dlna.org"); empty: none
  std::optional<bool> TimeSeek;   // DLNA.ORG_OP, its time-seek digit
  std::optional<bool> ByteSeek;   // DLNA.ORG_OP, its byte-seek digit
  std::optional<bool> Converted;  // DLNA.ORG_CI: 1 = transcoded
  std::optional<quint32> Flags;   // DLNA.ORG_FLAGS, the primary flags
  std::optional<QString> Profile; // DLNA.ORG_PN

  bool Stated() const { return !Source.isEmpty(); }
};

// The promises of a contentFeatures value (a protocolInfo's fourth field)
// read from ASource; nothing promised for an empty value or "*".
TTargetPromises PromisesOf(const QString &AFeatures, const QString &ASource);

// Another resource of the same directory item as the target (another format,
// a transcode, a caption file), as the directory stated it.
struct TSiblingResource {
  int Index = 0; // in the item's list of resources, from 0
  QString Url;
  QString ProtocolInfoText; // as sent
  std::optional<qint64> Size;
  QString DurationText; // as sent
  bool Caption = false; // a caption file rather than media
};

// A caption the item promises: a caption resource or an element such as
// sec:CaptionInfoEx.
struct TCaptionClaim {
  QString Source; // "resource 2", or the element's qualified name, as the directory wrote it
  QString Url;
};

// Something the directory client noticed while reading the item or the pages
// that led to it (text escaped twice, an undeclared prefix, counts that
// disagree ...): plain English with its place.
struct TDirectoryNote {
  QString Text;
  qint64 Line = 0; // 0: not tied to a place in the text
  qint64 Column = 0;
  QString ObjectId;
};

// The text of a note's Warning: "the directory's answer: <text> (line 3,
// column 7, object "12")", the same in an item's run and a browse report.
QString DirectoryNoteText(const TDirectoryNote &ANote);

// What a directory item stated beyond the tested resource's own URL, size,
// duration and protocolInfo; empty for every other kind of target.
struct TDirectoryClaims {
  std::optional<qint64> Bitrate;  // the tested resource's res@bitrate (bytes/s by the rule)
  QList<TSiblingResource> Others; // the item's other http-get resources
  QList<TCaptionClaim> Captions;
  QList<TDirectoryNote> Notes;
};

struct TMediaTarget {
  TTargetOrigin Origin; // where the URL came from, for the log and the outputs
  QString Url;
  QString DurationText;           // the duration as the source gave it
  std::optional<double> Duration; // seconds; empty when missing or unreadable
  std::optional<qint64> Size;     // bytes, when the source stated them (else HEAD tells)
  TProtocolInfo ProtocolInfo;     // as the source stated it (directory, --protocol-info)
  TTargetPromises Promises;       // from ProtocolInfo; empty until a server states them
  TDirectoryClaims Directory;     // a directory target: the rest of what its item stated

  bool Orvane() const { return Origin.Kind == TTargetKind::Orvane; }
};

// An Orvane track: the duration text as the web service gives it, converted
// with the user's regional number format (unreadable: no duration).
TMediaTarget OrvaneTarget(const QString &AUrl, const QString &ADuration,
                          const QString &AHost = QString(), const QString &ATrackKey = QString(),
                          const QString &ATrackName = QString());

// A URL typed by hand: the duration as the user gave it (regional number
// format, as for Orvane tracks); AProtocolInfo, when not empty, states what
// the resource promises (a whole protocolInfo or just its fourth field).
TMediaTarget UrlTarget(const QString &AUrl, const QString &ADuration,
                       const QString &AProtocolInfo = QString());

// A resource of a directory item: its res@duration, res@size and
// res@protocolInfo as the directory stated them (any may be empty).
// AOrigin names the device, item and resource; its kind becomes Directory.
TMediaTarget DirectoryTarget(const QString &AUrl, const QString &ADuration, const QString &ASize,
                             const QString &AProtocolInfo, TTargetOrigin AOrigin);
