/*
 * Turns the result of reading a ContentDirectory container into a TBrowseListing. Each DIDL object
 * becomes a TListedObject with its resources, and a failed read becomes a one-line Problem. The
 * reader's observations become verdicts under the DirectoryDidl check. ObservationVerdicts gives
 * up to 64 Warnings and one Information line counting any more; with no observations it gives a
 * single Pass. BrowseListingOf removes that Pass again when the read had a problem.
 */
#include "BrowseListing.h"

#include "CheckCatalogue.h"
#include "MediaTarget.h"

#include <QDateTime>

using namespace Qt::StringLiterals;

namespace {

// The notes written as verdicts at most; the rest are counted (the reader
// already keeps at most TObservationSink::MaxPerKind of each kind).
constexpr qsizetype MaxNoteVerdicts = 64;

} // namespace

TListedObject ListedObjectOf(const TDidlObject &AObject) {
  // The resource list starts empty and is filled below, in the object's own order.
  TListedObject listed{AObject.Container, AObject.Id,         AObject.Title,
                       AObject.Class,     AObject.ChildCount, {}};
  for (const TDidlResource &resource : AObject.Resources)
    listed.Resources.append(
        {resource.Url, resource.ProtocolInfoText, resource.Size, resource.DurationText});
  return listed;
}

QList<TVerdictEvent> ObservationVerdicts(const QList<TDirObservation> &AObservations) {
  QList<TVerdictEvent> verdicts;
  // For example, 70 observations give 64 Warnings and then an Information line saying "6 more
  // notes ... not listed".
  for (qsizetype i = 0; i < AObservations.size() && i < MaxNoteVerdicts; ++i) {
    const TDirObservation &observation = AObservations.at(i);
    verdicts.append({TVerdictKind::Warning,
                     DirectoryNoteText({observation.Text, observation.Line, observation.Column,
                                        observation.ObjectId}),
                     CheckId(TCheck::DirectoryDidl),
                     {},
                     {}});
  }
  if (AObservations.size() > MaxNoteVerdicts)
    verdicts.append({TVerdictKind::Information,
                     u"%1 more notes on the directory's answer not listed"_s.arg(
                         AObservations.size() - MaxNoteVerdicts),
                     CheckId(TCheck::DirectoryDidl),
                     {},
                     {}});
  // A Pass is given only when there is no observation at all.
  if (AObservations.isEmpty())
    verdicts.append({TVerdictKind::Pass,
                     u"the directory's answers for the container read without a note (escaping, "
                     u"namespaces, characters, counts, pages, hosts)"_s,
                     CheckId(TCheck::DirectoryDidl),
                     {},
                     {}});
  return verdicts;
}

TBrowseListing BrowseListingOf(const TBrowseResult &AResult, const QString &AObjectId) {
  TBrowseListing listing;
  listing.ObjectId = AObjectId;
  // The time the listing was built, in UTC.
  listing.Generated = QDateTime::currentDateTimeUtc();
  for (const TDidlObject &object : AResult.Objects)
    listing.Add(ListedObjectOf(object));
  listing.TotalMatches = AResult.TotalMatches;
  listing.Capped = AResult.Capped;
  // A read counts as failed when it is not Ok or carries a fault. The fault's message is preferred
  // over Error, and a fixed text stands in when both are empty, so a non-empty Problem always
  // marks a failure.
  if (!AResult.Ok || AResult.Fault) {
    listing.Problem = AResult.Fault ? AResult.Fault->Message() : AResult.Error;
    if (listing.Problem.isEmpty())
      listing.Problem = u"the container could not be read"_s;
  }
  listing.Verdicts = ObservationVerdicts(AResult.Observations);
  // Nothing read is nothing that read well: the notes found, but no Pass.
  if (!listing.Problem.isEmpty())
    listing.Verdicts.removeIf(
        [](const TVerdictEvent &AVerdict) { return AVerdict.Kind == TVerdictKind::Pass; });
  return listing;
}
