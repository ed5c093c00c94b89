// The search's result as text lines: server text stays data (escaped, cut;
// the escaping itself is tested with VisibleText), servers known only by their
// answer are counted, not printed.

#include "DiscoveryListing.h"
#include "VisibleText.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Only records with a URL and host give a line of host, tab and name. Newline and tab in a name
// are escaped, so a name cannot add a line or a field. The record holding only a model is counted
// in the note.
TEST(DiscoveryListingTest, PrintsReadServersOnlyOneLineEach) {
  TSearchResult result;
  result.Servers = {
      {u"Den\nfake.host\tForged"_s, u"Orvane"_s, u"http://10.0.0.1/d.xml"_s, u"10.0.0.1"_s},
      {QString(), u"Orvane"_s, QString(), QString()},
      {u"Attic"_s, u"Orvane"_s, u"http://10.0.0.2/d.xml"_s, u"10.0.0.2"_s},
  };
  // The note uses the second and third counts; the first, 40, does not appear.
  result.Counts = {40, 7, 3};
  EXPECT_EQ(DiscoveryLines(result),
            (QStringList{u"10.0.0.1\tDen\\nfake.host\\tForged\n"_s, u"10.0.0.2\tAttic\n"_s}));
  EXPECT_EQ(DiscoveryNote(result),
            u"7 search answers dropped over the limits; 3 device descriptions not read "
            u"(1 servers known only by their answer not listed)\n"_s);
}

TEST(DiscoveryListingTest, NoNoteWhenNothingWasLeftOut) {
  TSearchResult result;
  result.Servers = {{u"Attic"_s, u"Orvane"_s, u"http://10.0.0.2/d.xml"_s, u"10.0.0.2"_s}};
  result.Counts = {1, 0, 0};
  // A first count alone is no reason for a note.
  EXPECT_TRUE(DiscoveryNote(result).isEmpty());
  EXPECT_TRUE(DiscoveryLines(TSearchResult{}).isEmpty());
}

TEST(DiscoveryListingTest, EveryTextOfALineIsCut) {
  TSearchResult result;
  // Escaping comes before the cut, so the limit counts escaped characters and never splits an
  // escape.
  result.Servers = {{QString(100000, QChar(0x1b)), u"Orvane"_s, u"http://10.0.0.1/d.xml"_s,
                     QString(100000, u'd')}};
  // 200 characters each, then the mark of the cut: 50 escapes of four.
  EXPECT_EQ(DiscoveryLines(result),
            QStringList{QString(MaxEchoedServerText, u'd') + u"...\t"_s +
                        u"\\x1b"_s.repeated(MaxEchoedServerText / 4) + u"...\n"_s});
}

TEST(DiscoveryListingTest, MediaServerLinesNameHostFriendlyNameModelAndUrl) {
  TSearchResult result;
  TServerRecord shelf{u"ignored"_s, u"Shelf\tMedia"_s, u"http://10.0.0.1:8200/rootDesc.xml"_s,
                      u"10.0.0.1"_s};
  // Set after construction, FriendlyName is what the line prints; the first field, "ignored", does
  // not appear.
  shelf.FriendlyName = u"Den\n10.0.0.9\tForged\x1b[2J"_s;
  // Without URL or host, this record gives no line.
  TServerRecord unread{{}, u"Shelf"_s, {}, {}};
  TServerRecord orvane{u"Attic"_s, u"Orvane"_s, u"http://10.0.0.2:52199/d.xml"_s, u"10.0.0.2"_s};
  orvane.FriendlyName = QString(300, u'n');
  result.Servers = {shelf, unread, orvane};
  // Four tab-separated fields per line: host, friendly name, model and URL. The tab in the model
  // is escaped, ESC becomes \x1b, and "[2J" stays as plain text.
  EXPECT_EQ(MediaServerLines(result),
            (QStringList{u"10.0.0.1\tDen\\n10.0.0.9\\tForged\\x1b[2J\tShelf\\tMedia\t"
                         u"http://10.0.0.1:8200/rootDesc.xml\n"_s,
                         u"10.0.0.2\t"_s + QString(MaxEchoedServerText, u'n') +
                             u"...\tOrvane\thttp://10.0.0.2:52199/d.xml\n"_s}));
  EXPECT_TRUE(MediaServerLines(TSearchResult{}).isEmpty());
}

} // namespace
