/*
 * Turns a search result into printable lines. Servers known only from their answer are left out of
 * both listings and only counted in the note.
 */
#include "DiscoveryListing.h"

#include "VisibleText.h"

using namespace Qt::StringLiterals;

QStringList DiscoveryLines(const TSearchResult &AResult) {
  QStringList lines;
  for (const TServerRecord &server : AResult.Servers)
    if (server.DescriptionRead())
      lines.append(VisibleText(server.Host) + u'\t' + VisibleText(server.Description) + u'\n');
  return lines;
}

QStringList MediaServerLines(const TSearchResult &AResult) {
  QStringList lines;
  for (const TServerRecord &server : AResult.Servers)
    if (server.DescriptionRead())
      lines.append(VisibleText(server.Host) + u'\t' + VisibleText(server.FriendlyName) + u'\t' +
                   VisibleText(server.ModelName) + u'\t' + VisibleText(server.DocumentUrl) + u'\n');
  return lines;
}

QString DiscoveryNote(const TSearchResult &AResult) {
  // Counts the servers with no read description, which neither listing shows.
  qsizetype unlisted = 0;
  for (const TServerRecord &server : AResult.Servers)
    unlisted += !server.DescriptionRead();
  const TSearchCounts &counts = AResult.Counts;
  // The note is empty only when nothing was dropped and nothing was unread.
  if (counts.Dropped == 0 && counts.Unread == 0)
    return {};
  // For example, 3 dropped, 2 unread and 1 unlisted give "3 search answers dropped over the
  // limits; 2 device descriptions not read (1 servers …)".
  return u"%1 search answers dropped over the limits; %2 device descriptions not read "
         u"(%3 servers known only by their answer not listed)\n"_s.arg(counts.Dropped)
             .arg(counts.Unread)
             .arg(unlisted);
}
