/*
 * Runs the search in two phases, listening for answers and then fetching their descriptions, and
 * merges both phases' counts into one TSearchCounts.
 */
#include "DeviceFinder.h"

#include "FinderParts.h"

#include <algorithm>

namespace {

// A type that is empty, over 256 characters, or holds a control character (below 0x20, or DEL)
// makes FindByType return nothing, with zero counts.
bool AcceptableType(const QString &AType) {
  return !AType.isEmpty() && AType.size() <= 256 &&
         std::none_of(AType.cbegin(), AType.cend(),
                      [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F; });
}

} // namespace

QList<TUPnPDevice> TDeviceFinder::FindByType(const QString &AType, TSearchCounts *ACounts) const {
  TSearchCounts counts;
  QList<TUPnPDevice> devices;
  if (AcceptableType(AType) && !Cancelled(FCancel)) {
    const TCollectedAnswers collected = ListenForAnswers(FSettings, FCancel, AType);
    counts.Dropped = collected.Dropped;
    for (const TSenderAnswers &sender : collected.Senders)
      counts.Locations += static_cast<int>(sender.Answers.size());
    // Fetching is skipped when no location was kept, or when a cancel arrived while listening.
    if (counts.Locations > 0 && !Cancelled(FCancel))
      devices =
          FetchDescriptions(FSettings, FCancel, FBeforeFetch, AType.toUtf8(), collected, counts);
  }
  if (ACounts)
    *ACounts = counts;
  return devices;
}
