// The web-service client: its text and URL helpers by table, and its queries
// against the simulated server and against canned answers on 127.0.41.1 to
// 127.0.41.40.
#include "WebService.h"
#include "CannedHttpServer.h"
#include "SimServer.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace WebService;

namespace {

QString Addr(int ALast) {
  // Each test uses its own last byte, so a server started by one test never shares an address with
  // another test's server. Addr(39) is left with nothing listening.
  return u"127.0.41.%1"_s.arg(ALast);
}

// A query's items alone, with the default bounds.
QList<TPlaylistItem> FetchPlaylist(const QString &AHost) {
  // The result's Problem text is dropped; only the items are kept.
  return ReadPlaylist(AHost).Items;
}
TTrackAttributes FetchTrackAttributes(const QString &AHost, const QString &AKey) {
  return ReadTrackAttributes(AHost, AKey).Items;
}

QStringList NoSsdp() {
  return {u"--no-ssdp"_s};
}

// Takes unsigned values, so bytes from 0x80 up are written without narrowing.
QByteArray Bytes(std::initializer_list<unsigned char> AValues) {
  QByteArray bytes;
  for (const unsigned char value : AValues)
    bytes.append(static_cast<char>(value));
  return bytes;
}

} // namespace

// --- XmlUnescape ------------------------------------------------------------------

TEST(WebServiceXmlUnescape, EntitiesAndOtherAmpersands) {
  struct TCase {
    QByteArray In;
    QByteArray Out;
  };
  // Each row gives an input and the exact bytes XmlUnescape must return for it.
  const TCase cases[] = {
      {"&lt;", "<"},
      {"&gt;", ">"},
      {"&amp;", "&"},
      {"&quot;", "\""},
      {"&apos;", "'"},
      {"&lt;&gt;", "<>"},
      {"a&lt;b&gt;c", "a<b>c"},
      // An entity counts only when complete, its semicolon included.
      {"&lt", "&lt"},
      {"&amp", "&amp"},
      {"&quot", "&quot"},
      {"&apos", "&apos"},
      {"&", "&"},
      {"&&lt;", "&<"},
      // Any other "&": copied, the rest follows as ordinary bytes.
      {"&#65;", "&#65;"},
      {"&#x41;", "&#x41;"},
      {"&nbsp;", "&nbsp;"},
      {"&LT;", "&LT;"},
      // One pass: a decoded "&" does not start another entity.
      {"&amp;lt;", "&lt;"},
      {"Simon &amp; Friends", "Simon & Friends"},
      {"", ""},
  };
  for (const TCase &c : cases)
    EXPECT_EQ(XmlUnescape(c.In), c.Out) << c.In.constData();
}

TEST(WebServiceXmlUnescape, EveryByteOutsideEntities) {
  // The table's rows as ranges of single bytes: kept, or "?".
  struct TRange {
    int First;
    int Last;
    bool Kept;
  };
  // Sizes of the ranges: 9, 2, 2, 1, 18, 6, 89, 64, 2, 60 and 2, which add up to 255. Only 0x26,
  // the ampersand, is left out.
  const TRange ranges[] = {
      {0x00, 0x08, false}, {0x09, 0x0A, true}, {0x0B, 0x0C, false}, {0x0D, 0x0D, true},
      {0x0E, 0x1F, false}, {0x20, 0x25, true}, {0x27, 0x7F, true},  {0x80, 0xBF, true},
      {0xC0, 0xC1, false}, {0xC2, 0xFD, true}, {0xFE, 0xFF, false},
  };
  int covered = 0;
  for (const TRange &range : ranges) {
    for (int value = range.First; value <= range.Last; ++value) {
      const QByteArray in(1, static_cast<char>(value));
      // A kept byte comes back unchanged; any other single byte becomes "?".
      EXPECT_EQ(XmlUnescape(in), range.Kept ? in : QByteArray("?")) << "byte " << value;
      ++covered;
    }
  }
  EXPECT_EQ(covered, 255) << "every byte but the ampersand";
}

TEST(WebServiceXmlUnescape, MultiByteSequencesAreCopiedUnchecked) {
  // A two-byte sequence passes through as it is.
  EXPECT_EQ(XmlUnescape(Bytes({0xC3, 0xA9})), Bytes({0xC3, 0xA9}));
  // A lone lead byte and a lone continuation byte stay as they are.
  EXPECT_EQ(XmlUnescape(Bytes({'a', 0xE2, 'b', 0x80})), Bytes({'a', 0xE2, 'b', 0x80}));
  // Control bytes inside a value.
  EXPECT_EQ(XmlUnescape(Bytes({'x', 0x01, 0x1F, 0x7F, '\t'})), Bytes({'x', '?', '?', 0x7F, '\t'}));
}

// --- keys and URLs ------------------------------------------------------------------

TEST(WebServiceTexts, TrackKeyOfItem) {
  const QChar nbsp(0x00A0);
  // The key is the text before the first no-break space, trimmed. A missing separator or an empty
  // key gives an empty string. In "a b" followed by two separators, only the first separator
  // splits, and the inner space stays.
  const QPair<QString, QString> cases[] = {
      {u"1001"_s + nbsp + u"Harbour Lights"_s, u"1001"_s},
      {u"  1001 \t"_s + nbsp + u"Name"_s, u"1001"_s},
      {nbsp + u"No key"_s, QString()},
      {u"no separator"_s, QString()},
      {u"a b"_s + nbsp + u"x"_s + nbsp + u"y"_s, u"a b"_s},
      {TPlaylistItem{u" k "_s, u"n"_s}.ItemText(), u"k"_s},
  };
  for (const auto &[item, key] : cases)
    EXPECT_EQ(TrackKeyOfItem(item), key) << item.toStdString();
}

TEST(WebServiceTexts, MediaUrls) {
  struct TCase {
    QString Host;
    QString MediaType;
    QString Key;
    QString Url;
  };
  // As the rows show, "Audio" becomes "Music" and other media types stay as given, case included
  // ("audio" is kept). Keys are percent-encoded except for unreserved characters. IPv6 hosts are
  // bracketed once, with the zone's "%" written as "%25".
  const TCase cases[] = {
      {u"127.0.4.1"_s, u"Audio"_s, u"1001"_s, u"http://127.0.4.1:52100/Music/F1001"_s},
      {u"127.0.4.1"_s, u"audio"_s, u"1"_s, u"http://127.0.4.1:52100/audio/F1"_s},
      {u"127.0.4.1"_s, u"Music"_s, u"1"_s, u"http://127.0.4.1:52100/Music/F1"_s},
      {u"host"_s, u"Video"_s, u"a b/c?d#e%f&g"_s,
       u"http://host:52100/Video/Fa%20b%2Fc%3Fd%23e%25f%26g"_s},
      {u"host"_s, u"Audio"_s, u"AZaz09-._~"_s, u"http://host:52100/Music/FAZaz09-._~"_s},
      {u"host"_s, u"Audio"_s, u"\u00e9\u00a0"_s, u"http://host:52100/Music/F%C3%A9%C2%A0"_s},
      {u"host"_s, u"Web Radio"_s, u"1"_s, u"http://host:52100/Web%20Radio/F1"_s},
      {u"host"_s, QString(), QString(), u"http://host:52100//F"_s},
      {u"::1"_s, u"Audio"_s, u"1"_s, u"http://[::1]:52100/Music/F1"_s},
      {u"[::1]"_s, u"Audio"_s, u"1"_s, u"http://[::1]:52100/Music/F1"_s},
      {u"fe80::1%eth0"_s, u"Audio"_s, u"1"_s, u"http://[fe80::1%25eth0]:52100/Music/F1"_s},
      // A host never becomes a path, a query, a user or a port.
      {u"evil/x?y#z@w"_s, u"Audio"_s, u"1"_s, u"http://evil%2Fx%3Fy%23z%40w:52100/Music/F1"_s},
  };
  for (const TCase &c : cases)
    EXPECT_EQ(BuildMediaUrl(c.Host, c.MediaType, c.Key), c.Url) << c.Url.toStdString();
}

TEST(WebServiceTexts, WebServiceUrls) {
  // Web-service URLs use port 52199, media URLs use port 52100.
  EXPECT_EQ(BuildPlaylistUrl(u"127.0.4.1"_s),
            u"http://127.0.4.1:52199/OVWS/v1/Playback/Playlist?Zone=-1"_s);
  EXPECT_EQ(BuildPlaylistUrl(u"::1"_s), u"http://[::1]:52199/OVWS/v1/Playback/Playlist?Zone=-1"_s);
  EXPECT_EQ(BuildTrackInfoUrl(u"h"_s, u"1001"_s),
            u"http://h:52199/OVWS/v1/File/GetInfo?File=1001"_s);
  EXPECT_EQ(BuildTrackInfoUrl(u"h"_s, u"a&b=c d#"_s),
            u"http://h:52199/OVWS/v1/File/GetInfo?File=a%26b%3Dc%20d%23"_s);
}

TEST(WebServiceTexts, AttributeValueAndTarget) {
  // Names match exactly: "Key " and "key" match nothing for "Key". The first matching row wins
  // (245.3 over 999), and its value comes back trimmed.
  const TTrackAttributes attributes = {
      {u"Key"_s, u" 77 "_s},          {u"Name"_s, u"x"_s},
      {u"Key "_s, u"not this"_s},     {u"Media Type"_s, u"Audio"_s},
      {u"Duration"_s, u"\t245.3 "_s}, {u"Duration"_s, u"999"_s},
      {u"File Size"_s, u"1000"_s},
  };
  EXPECT_EQ(AttributeValue(attributes, u"Key"_s), u"77"_s);
  EXPECT_EQ(AttributeValue(attributes, u"key"_s), QString());
  EXPECT_EQ(AttributeValue(attributes, u"Duration"_s), u"245.3"_s);
  EXPECT_EQ(AttributeValue(attributes, u"Missing"_s), QString());
  const TTestTarget target = TestTargetOf(u"127.0.4.1"_s, attributes);
  EXPECT_EQ(target.Url, u"http://127.0.4.1:52100/Music/F77"_s);
  EXPECT_EQ(target.Duration, u"245.3"_s);
  EXPECT_EQ(target.Size, u"1000"_s);
  // Missing attributes give empty pieces.
  EXPECT_EQ(TestTargetOf(u"h"_s, {}).Url, u"http://h:52100//F"_s);
}

// --- against the simulated server -----------------------------------------------------

TEST(WebServiceQueries, PlaylistAndAttributesFromSimulatedServer) {
  // Each --track value lists fields separated by "|"; the key, media type, size and duration given
  // here come back below as the target's Url, Size and Duration.
  TSimServer sim(Addr(1), {u"--no-ssdp"_s, u"--track"_s,
                           u"A 1|Audio|10000000|250|well-behaved|Tom & Jerry <Live>"_s,
                           u"--track"_s, u"2002|Video|8000000|200.5|well-behaved|Plain"_s});
  ASSERT_TRUE(sim.IsRunning()) << sim.Error().toStdString();

  const QList<TPlaylistItem> items = FetchPlaylist(Addr(1));
  // Names stand as in the answer: entities not decoded.
  const QList<TPlaylistItem> expected = {{u"A 1"_s, u"Tom &amp; Jerry &lt;Live&gt;"_s},
                                         {u"2002"_s, u"Plain"_s}};
  EXPECT_EQ(items, expected);

  const TTrackAttributes attributes = FetchTrackAttributes(Addr(1), u"A 1"_s);
  ASSERT_GE(attributes.size(), 7);
  EXPECT_EQ(attributes[0], qMakePair(u"Key"_s, u"A 1"_s));
  EXPECT_EQ(attributes[1], qMakePair(u"Name"_s, u"Tom & Jerry <Live>"_s));
  EXPECT_EQ(AttributeValue(attributes, u"Artist"_s), u"Simon & Friends"_s);
  // A prefixed Field element counts like any other.
  EXPECT_EQ(AttributeValue(attributes, u"Album"_s), u"Loopback <Live> Sessions"_s);
  const TTestTarget target = TestTargetOf(Addr(1), attributes);
  // sim.MediaUrl does not encode its key, so the encoded form is passed to it.
  EXPECT_EQ(target.Url, sim.MediaUrl(u"A%201"_s));
  EXPECT_EQ(target.Duration, u"250"_s);
  EXPECT_EQ(target.Size, u"10000000"_s);

  // The key goes on the wire percent-encoded.
  const QList<QByteArray> requests = sim.RecordedRequests();
  // Exactly the two queries so far: the playlist query, then GetInfo with the key encoded.
  ASSERT_EQ(requests.size(), 2);
  EXPECT_TRUE(requests[0].startsWith("GET /OVWS/v1/Playback/Playlist?Zone=-1 HTTP/1.1\r\n"))
      << requests[0].constData();
  EXPECT_TRUE(requests[1].startsWith("GET /OVWS/v1/File/GetInfo?File=A%201 HTTP/1.1\r\n"))
      << requests[1].constData();

  // An unknown key is a 404: no rows.
  EXPECT_TRUE(FetchTrackAttributes(Addr(1), u"nope"_s).isEmpty());
  // An empty host sends nothing.
  sim.ClearRecordedRequests();
  EXPECT_TRUE(FetchPlaylist(QString()).isEmpty());
  EXPECT_TRUE(FetchTrackAttributes(QString(), u"A 1"_s).isEmpty());
  EXPECT_TRUE(sim.RecordedRequests().isEmpty());
}

TEST(WebServiceQueries, FaultsGiveNothingOrWhatCameBefore) {
  QList<TPlaylistItem> full;
  TTrackAttributes fullAttributes;
  {
    // Kept in its own scope, so this server stops before the next one starts on the same address
    // and ports.
    TSimServer sim(Addr(2), NoSsdp());
    ASSERT_TRUE(sim.IsRunning()) << sim.Error().toStdString();
    full = FetchPlaylist(Addr(2));
    fullAttributes = FetchTrackAttributes(Addr(2), full.value(0).Key);
    ASSERT_GE(full.size(), 2);
    ASSERT_GE(fullAttributes.size(), 2);
  }
  // A status other than 200 leaves both empty.
  for (const char *fault : {"empty-playlist", "status-204", "status-500"}) {
    TSimServer sim(Addr(2), NoSsdp() << u"--ws-fault"_s << QString::fromLatin1(fault));
    ASSERT_TRUE(sim.IsRunning()) << sim.Error().toStdString();
    EXPECT_TRUE(FetchPlaylist(Addr(2)).isEmpty()) << fault;
    // For "empty-playlist" only the playlist query is checked; the attribute query is checked for
    // the two status faults.
    if (QByteArray(fault) != "empty-playlist") {
      EXPECT_TRUE(FetchTrackAttributes(Addr(2), full[0].Key).isEmpty()) << fault;
    }
  }
  {
    // A document cut short (its length announced as cut): what stands before
    // the cut is read, nothing after it.
    TSimServer sim(Addr(2), NoSsdp() << u"--ws-fault"_s << u"truncated"_s);
    ASSERT_TRUE(sim.IsRunning()) << sim.Error().toStdString();
    const QList<TPlaylistItem> items = FetchPlaylist(Addr(2));
    ASSERT_FALSE(items.isEmpty());
    ASSERT_LT(items.size(), full.size());
    // All items but the last must equal the healthy playlist; for the last item only its key is
    // compared.
    for (qsizetype i = 0; i + 1 < items.size(); ++i)
      EXPECT_EQ(items[i], full[i]);
    EXPECT_EQ(items.last().Key, full[items.size() - 1].Key);
    const TTrackAttributes attributes = FetchTrackAttributes(Addr(2), full[0].Key);
    ASSERT_LT(attributes.size(), fullAttributes.size());
    // Only the attribute names are compared, and they must appear in the healthy order.
    for (qsizetype i = 0; i < attributes.size(); ++i)
      EXPECT_EQ(attributes[i].first, fullAttributes[i].first);
  }
  // Nobody listening.
  EXPECT_TRUE(FetchPlaylist(Addr(39)).isEmpty());
  EXPECT_TRUE(FetchTrackAttributes(Addr(39), u"1001"_s).isEmpty());
}

// --- against canned answers -----------------------------------------------------------

TEST(WebServiceQueries, PlaylistItemsAsTheTrackListBuildsThem) {
  // As the expected list shows, each Name field ends an item, taking the last Key field seen since
  // the previous item. A lower-case "name" attribute, a "Fields" element and a Key field with no
  // Name after it add nothing. Prefixed and nested Field elements count.
  const QByteArray body =
      "<?xml version=\"1.0\"?><Response>"
      "<Item><Field Name=\"Name\">No key</Field></Item>"
      "<Item><Field Name=\"Key\">k1</Field><Field Name=\"Key\">k2</Field>"
      "<Field Name=\"Name\">Second key wins</Field></Item>"
      "<Item><x:Field Name=\"Key\"> 7 </x:Field><deep><a>"
      "<Field Name=\"Name\">Deep &amp; prefixed</Field></a></deep></Item>"
      "<Item><Field Name=\"Other\">ignored</Field><Field name=\"Key\">lower-case attribute</Field>"
      "<Fields Name=\"Key\">not a Field</Fields><Field Name=\"Name\">After noise</Field></Item>"
      "<Field Name=\"Key\">dangling</Field></Response>";
  TCannedHttpServer canned(Addr(6), 52199, TCannedHttpServer::XmlAnswer(body));
  ASSERT_TRUE(canned.IsListening());
  // In playlist items the key " 7 " is kept untrimmed and the name keeps "&amp;".
  const QList<TPlaylistItem> expected = {{QString(), u"No key"_s},
                                         {u"k2"_s, u"Second key wins"_s},
                                         {u" 7 "_s, u"Deep &amp; prefixed"_s},
                                         {QString(), u"After noise"_s}};
  EXPECT_EQ(FetchPlaylist(Addr(6)), expected);
  ASSERT_EQ(canned.Requests().size(), 1);
  EXPECT_TRUE(canned.Requests()[0].startsWith("GET /OVWS/v1/Playback/Playlist?Zone=-1 HTTP/1.1"));
}

TEST(WebServiceQueries, AttributeRowsAsTheGridShowsThem) {
  // Fields with no Name or an empty Name yield no row. Attribute names stay undecoded while values
  // are decoded. Duplicates are all kept in order. Control bytes and 0xFF become "?", the two-byte
  // character is kept, and "&#65;" and "&lt" without a semicolon are copied.
  QByteArray body = "<Response><Item>"
                    "<Field>no name</Field><Field Name=\"\">empty name</Field>"
                    "<Field Name=\"a&amp;b\">x&amp;y</Field>"
                    "<Field Name=\"Dup\">1</Field><Field Name=\"Dup\">2</Field>"
                    "<Field Name=\"Ctl\">c";
  body += Bytes({0x01, 0xC3, 0xA9, 0xFF});
  body += "</Field><Field Name=\"Num\">&#65;&lt</Field></Item></Response>";
  TCannedHttpServer canned(Addr(7), 52199, TCannedHttpServer::XmlAnswer(body));
  ASSERT_TRUE(canned.IsListening());
  const TTrackAttributes expected = {
      {u"a&amp;b"_s, u"x&y"_s},   {u"Dup"_s, u"1"_s},        {u"Dup"_s, u"2"_s},
      {u"Ctl"_s, u"c?\u00e9?"_s}, {u"Num"_s, u"&#65;&lt"_s},
  };
  EXPECT_EQ(FetchTrackAttributes(Addr(7), u"k"_s), expected);
}

TEST(WebServiceQueries, AnswerOfUnclosedTagsEndsTheWalkWithWhatWasRead) {
  // Every "Field" tag of this answer has no ">", so reading its attributes
  // costs the rest of the answer; unbounded, the walk would take many minutes.
  QByteArray body = "<Response><Field Name=\"Key\">1</Field><Field Name=\"Name\">First</Field>";
  // About 2 MiB of unclosed tags follow the two fields; the query must still return the item read
  // before them.
  while (body.size() < 2 * 1024 * 1024)
    body += "<Field Name=\"Other\" ";
  TCannedHttpServer canned(Addr(22), 52199, TCannedHttpServer::XmlAnswer(body));
  ASSERT_TRUE(canned.IsListening());
  const QList<TPlaylistItem> items = FetchPlaylist(Addr(22));
  ASSERT_FALSE(items.isEmpty());
  EXPECT_EQ(items.first(), (TPlaylistItem{u"1"_s, u"First"_s}));
}

TEST(WebServiceQueries, StatusOtherThan200AndOversizedAnswersGiveNothing) {
  const QByteArray fields = "<Response><Field Name=\"Key\">1</Field><Field Name=\"Name\">n</Field>"
                            "</Response>";
  {
    // 203 is a 2xx status, yet only 200 gives results.
    TCannedHttpServer canned(Addr(8), 52199, TCannedHttpServer::XmlAnswer(fields, 203));
    ASSERT_TRUE(canned.IsListening());
    EXPECT_TRUE(FetchPlaylist(Addr(8)).isEmpty());
    EXPECT_TRUE(FetchTrackAttributes(Addr(8), u"1"_s).isEmpty());
  }
  {
    // More than the 16 MiB the client reads: the query ends with nothing.
    QByteArray huge = fields;
    // The padding alone reaches MaxWebServiceAnswer, so with the fields the answer is larger than
    // the limit.
    huge.append(QByteArray(MaxWebServiceAnswer, ' '));
    TCannedHttpServer canned(Addr(9), 52199, TCannedHttpServer::XmlAnswer(huge));
    ASSERT_TRUE(canned.IsListening());
    EXPECT_TRUE(FetchPlaylist(Addr(9)).isEmpty());
  }
}

// --- bounds and reasons -----------------------------------------------------------

TEST(WebServiceQueries, AKeyWithAnEntityIsDecodedAndGoesPercentEncodedIntoTheUrls) {
  // The key holds "&", so it appears escaped in the XML answer; it must come back decoded and
  // reach the media URL as "%26".
  TSimServer sim(Addr(23), NoSsdp() + QStringList{u"--track"_s,
                                                  u"R&B-01|Audio|1000000|200|well-behaved|Soul"_s});
  ASSERT_TRUE(sim.IsRunning()) << sim.Error().toStdString();
  const QList<TPlaylistItem> items = FetchPlaylist(Addr(23));
  ASSERT_EQ(items.size(), 1);
  EXPECT_EQ(items[0].Key, u"R&B-01"_s);
  const TTrackAttributes attributes = FetchTrackAttributes(Addr(23), items[0].Key);
  EXPECT_EQ(AttributeValue(attributes, u"Key"_s), u"R&B-01"_s);
  EXPECT_EQ(TestTargetOf(Addr(23), attributes).Url,
            u"http://%1:52100/Music/FR%26B-01"_s.arg(Addr(23)));
}

TEST(WebServiceQueries, EveryEmptyOrIncompleteResultSaysWhy) {
  const QByteArray three = "<Response><Field Name=\"Key\">1</Field><Field Name=\"Name\">a</Field>"
                           "<Field Name=\"Key\">2</Field><Field Name=\"Name\">b</Field>"
                           "<Field Name=\"Key\">3</Field><Field Name=\"Name\">c</Field></Response>";
  {
    TCannedHttpServer canned(Addr(24), 52199, TCannedHttpServer::XmlAnswer(three, 500));
    ASSERT_TRUE(canned.IsListening());
    const TPlaylistResult result = ReadPlaylist(Addr(24));
    EXPECT_TRUE(result.Items.isEmpty());
    EXPECT_TRUE(result.Problem.startsWith(u"status 500 (HTTP/1.1 500"_s))
        << result.Problem.toStdString();
  }
  {
    TCannedHttpServer canned(Addr(25), 52199, TCannedHttpServer::XmlAnswer(three));
    ASSERT_TRUE(canned.IsListening());
    TQueryLimits limits;
    // Three tracks against a limit of two: the first two are kept and Problem says why.
    limits.MaxItems = 2;
    const TPlaylistResult capped = ReadPlaylist(Addr(25), limits);
    EXPECT_EQ(capped.Items.size(), 2);
    EXPECT_EQ(capped.Problem, u"more than 2 tracks: only the first 2 are listed"_s);
    // The answer of three tracks is longer than 100 bytes, so no items are read and the size limit
    // is named.
    limits.MaxAnswer = 100;
    const TPlaylistResult large = ReadPlaylist(Addr(25), limits);
    EXPECT_TRUE(large.Items.isEmpty());
    EXPECT_TRUE(large.Problem.contains(u"larger than the limit of 100 bytes"_s))
        << large.Problem.toStdString();
    // With the default limits the same answer gives all three tracks and no Problem.
    const TPlaylistResult whole = ReadPlaylist(Addr(25));
    EXPECT_EQ(whole.Items.size(), 3);
    EXPECT_TRUE(whole.Problem.isEmpty()) << whole.Problem.toStdString();
  }
  {
    TCannedHttpServer canned(Addr(26), 52199, TCannedHttpServer::XmlAnswer("<Response/>"));
    ASSERT_TRUE(canned.IsListening());
    EXPECT_EQ(ReadPlaylist(Addr(26)).Problem, u"the answer lists no track"_s);
  }
  // An empty host is refused before any request and gets its own reason.
  EXPECT_EQ(ReadPlaylist(QString()).Problem, u"no server chosen"_s);
}

TEST(WebServiceQueries, NestedUnclosedNameFieldsKeepNoMoreThanTheAnswer) {
  // Every value of these nested fields runs to the one closing tag at the
  // end: kept whole, their copies would grow with the square of the size.
  QByteArray body = "<Response>";
  // Pieces of 20 bytes each until 228 KiB, which takes 11,674 of them, all open until the one
  // closing tag.
  while (body.size() < 228 * 1024)
    body += "<Field Name=\"Name\">x";
  body += "</Field></Response>";
  TCannedHttpServer canned(Addr(27), 52199, TCannedHttpServer::XmlAnswer(body));
  ASSERT_TRUE(canned.IsListening());
  const TPlaylistResult result = ReadPlaylist(Addr(27));
  qint64 kept = 0;
  for (const TPlaylistItem &item : result.Items)
    kept += item.Key.toUtf8().size() + item.Name.toUtf8().size();
  // The texts kept in all may not exceed the answer's size. The result must be a single item, with
  // a Problem that starts by naming the overlap.
  EXPECT_LE(kept, body.size());
  EXPECT_EQ(result.Items.size(), 1);
  EXPECT_TRUE(result.Problem.startsWith(u"the answer's texts overlap"_s))
      << result.Problem.toStdString();
}
