/*
 * Builds the TMediaTarget value for each kind of target and reads a contentFeatures value into
 * promises. UrlTarget starts from OrvaneTarget to get its regional reading of the duration, then
 * changes the kind. DirectoryTarget reads the duration as a resource duration and also takes a
 * size. PromisesOf serves both here and later in the suite, when a server's
 * contentFeatures.dlna.org fills promises the source left unstated.
 */
#include "MediaTarget.h"

#include "ContentFeatures.h"
#include "GrammarBasics.h"
#include "InvariantFormat.h"

#include <QRegularExpression>

#include <cmath>
#include <utility>

using namespace Qt::StringLiterals;

// An empty value or a wildcard leaves Source empty, so Stated() stays false. The seek digits are
// set only when the value carried operations, so a value without DLNA.ORG_OP leaves both optionals
// empty rather than false.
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
  // An unreadable text leaves Duration empty while DurationText keeps it. The suite then quotes
  // that text in its verdict.
  const double seconds = RegionalTextToFloat(ADuration, &readable);
  if (readable)
    target.Duration = seconds;
  return target;
}

TMediaTarget UrlTarget(const QString &AUrl, const QString &ADuration,
                       const QString &AProtocolInfo) {
  // The empty host and track fields stay empty for a hand-typed URL; only the kind is changed
  // below.
  TMediaTarget target = OrvaneTarget(AUrl, ADuration);
  target.Origin.Kind = TTargetKind::Url;
  if (AProtocolInfo.isEmpty())
    return target;
  target.ProtocolInfo = ParseProtocolInfo(AProtocolInfo);
  // Text that is not a whole protocolInfo is taken as the fourth field alone. So the user may give
  // either form, and the promises are read from it all the same.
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
  // Unlike the other targets, the directory's res@duration is read as a resource duration, not
  // with the regional number format.
  target.Duration = ParseResourceDuration(ADuration);
  bool number = false;
  // A size that is not a number, or is 0 or negative (e.g. "0" or "-1"), leaves Size unset. HEAD
  // then has to tell.
  const qint64 size = ASize.trimmed().toLongLong(&number);
  if (number && size > 0)
    target.Size = size;
  target.ProtocolInfo = ParseProtocolInfo(AProtocolInfo);
  // An invalid protocolInfo from a directory promises nothing; the text is still kept in Origin
  // for the target block.
  if (target.ProtocolInfo.Valid)
    target.Promises = PromisesOf(target.ProtocolInfo.AdditionalInfo, u"protocolInfo"_s);
  return target;
}

QString DirectoryNoteText(const TDirectoryNote &ANote) {
  QStringList place;
  if (ANote.Line > 0)
    place += u"line %1, column %2"_s.arg(ANote.Line).arg(ANote.Column);
  if (!ANote.ObjectId.isEmpty())
    place += u"object %1"_s.arg(QuotedEcho(ANote.ObjectId));
  // The place is left out when the note has neither a line nor an object, giving just "the
  // directory's answer: <text>".
  const QString where = place.isEmpty() ? QString() : u" (%1)"_s.arg(place.join(u", "_s));
  return u"the directory's answer: %1%2"_s.arg(ANote.Text, where);
}
