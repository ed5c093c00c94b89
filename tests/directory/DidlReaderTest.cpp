// The Browse answer and DIDL-Lite readers: tables of what servers send, each
// read through the envelope and then the DIDL-Lite document, as the client does.

#include "DidlReader.h"
#include "ContentDirectory.h"
#include "DirectoryTestData.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

using namespace Qt::StringLiterals;
using namespace dirtest;

namespace {

// One Browse answer read in two steps, the SOAP envelope and then the DIDL-Lite it carries;
// Observations merges both steps, the envelope's first.
struct TPage {
  TBrowseAnswer Answer;
  TDidlDocument Document;
  QList<TDirObservation> Observations() const {
    return Answer.Observations + Document.Observations;
  }
};

// Runs the two readers in the client's order; the DIDL step reads from the answer, not from the
// envelope bytes.
TPage ReadPage(const QByteArray &AEnvelope) {
  TPage page;
  page.Answer = ReadBrowseAnswer(AEnvelope);
  page.Document = ReadAnswerDidl(page.Answer);
  return page;
}

// Returns the first observation of the kind, or null. The pointer points into AList and is valid
// only while that list lives unchanged.
const TDirObservation *Find(const QList<TDirObservation> &AList, TDirObservationKind AKind) {
  for (const TDirObservation &observation : AList)
    if (observation.Kind == AKind)
      return &observation;
  return nullptr;
}

// One row of the table: what an envelope must yield in objects, first title, error text, and at
// most one expected observation.
struct TReadCase {
  const char *Name;
  QByteArray Envelope;
  qsizetype Objects;  // objects read
  QString FirstTitle; // of the first object
  QString Error;      // part of the answer's or the document's error; empty: none
  std::optional<TDirObservationKind> Observation; // one observation expected
};

// Encodes the text as UTF-8; for the ASCII test data the bytes are the same either way.
QByteArray Latin1(const QString &AText) {
  return AText.toUtf8();
}

std::vector<TReadCase> ReadCases() {
  // The first title holds an escaped ampersand, so every case that reads cleanly must give "A &
  // B".
  const QString twoItems = Didl(Item(u"1$1"_s, u"A &amp; B"_s) + Item(u"1$2"_s, u"Second"_s));
  // The same answer without prefixes: default namespaces throughout.
  const QByteArray defaultNamespaces =
      "<?xml version=\"1.0\"?><Envelope xmlns=\"http://schemas.xmlsoap.org/soap/envelope/\">"
      "<Body><BrowseResponse xmlns=\"urn:schemas-upnp-org:service:ContentDirectory:1\"><Result>" +
      Latin1(twoItems.toHtmlEscaped()) +
      "</Result><NumberReturned>2</NumberReturned><TotalMatches>2</TotalMatches>"
      "<UpdateID>1</UpdateID></BrowseResponse></Body></Envelope>";
  // Uses a sec: prefix that is never declared. The item must still be read, and the prefix noted.
  const QString undeclaredSec =
      DidlOpen +
      u"<item id=\"9\" parentID=\"1\" restricted=\"1\"><dc:title>Clip</dc:title>"
      "<upnp:class>object.item.videoItem</upnp:class>"
      "<sec:CaptionInfoEx "
      "sec:type=\"srt\">http://127.0.31.1:8200/Captions/9.srt</sec:CaptionInfoEx>"
      "<res protocolInfo=\"http-get:*:video/mp4:*\">http://127.0.31.1:8200/9.mp4</res></item>"_s +
      DidlClose;
  const QString controlCharacter = DidlOpen + u"\n"_s + Item(u"1"_s, u"Good"_s) + u"\n"_s +
                                   Item(u"2"_s, u"Bad\u0001Title"_s) + DidlClose;
  // After the envelope is built, a placeholder title is swapped for the bytes FF FE, which are not
  // valid UTF-8. The item before it must survive.
  QByteArray badUtf8 = Envelope(Didl(Item(u"1"_s, u"Good"_s) + Item(u"2"_s, u"Bxx"_s)), 2, 2, true);
  badUtf8.replace("Bxx", "B\xff\xfe");
  // Nine entities, each after the first referencing the one before it ten times. The reader must
  // refuse the declaration outright and read no object.
  const QString laughs =
      u"<!DOCTYPE DIDL-Lite [<!ENTITY a "
      u"\"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">"
      "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
      "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\"><!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">"
      "<!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\"><!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">"
      "<!ENTITY h \"&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;\"><!ENTITY i \"&h;&h;&h;&h;&h;&h;&h;&h;&h;&h;\">]>"_s +
      Didl(Item(u"1"_s, u"Before"_s) + Item(u"2"_s, u"&i;"_s));
  // The id carries an escaped quote, angle brackets and an apostrophe, and must read without
  // error.
  const QString quotedIds =
      Didl(u"<container id=\"a&quot;&lt;b&gt;'c\" parentID=\"0\" childCount=\"3\" restricted=\"1\">"
           "<dc:title>Odd id</dc:title><upnp:class>object.container</upnp:class></container>"_s);

  // A case with an empty Error expects a clean read. In EscapedTwice one level of escaping is
  // undone and "&amp;" stays in the title. In WholeResultEscapedTwice the DIDL is passed already
  // escaped once, so Result arrives escaped twice and must still yield both items, with the double
  // escape noted.
  return {
      {"EscapedResult", Envelope(twoItems, 2, 2), 2, u"A & B"_s, {}, std::nullopt},
      {"CdataResult", Envelope(twoItems, 2, 2, true), 2, u"A & B"_s, {}, std::nullopt},
      {"DeclarationInsideResult",
       Envelope(u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"_s + twoItems, 2, 2),
       2,
       u"A & B"_s,
       {},
       std::nullopt},
      {"DefaultNamespaces", defaultNamespaces, 2, u"A & B"_s, {}, std::nullopt},
      {"UndeclaredSecPrefix",
       Envelope(undeclaredSec, 1, 1),
       1,
       u"Clip"_s,
       {},
       TDirObservationKind::UndeclaredPrefix},
      {"EscapedTwice",
       Envelope(Didl(Item(u"1"_s, u"Rock &amp;amp; Roll"_s)), 1, 1),
       1,
       u"Rock &amp; Roll"_s,
       {},
       TDirObservationKind::DoubleEscaped},
      {"WholeResultEscapedTwice",
       Envelope(twoItems.toHtmlEscaped(), 2, 2),
       2,
       u"A & B"_s,
       {},
       TDirObservationKind::DoubleEscaped},
      {"ControlCharacterKeepsItemsBefore", Envelope(controlCharacter, 2, 2, true), 1, u"Good"_s,
       u"line 3, column"_s, TDirObservationKind::ControlCharacter},
      {"BadUtf8KeepsItemsBefore", badUtf8, 1, u"Good"_s, u"line 1, column"_s, std::nullopt},
      {"BillionLaughsRefused",
       Envelope(laughs, 2, 2),
       0,
       {},
       u"document type declaration"_s,
       TDirObservationKind::MalformedDidl},
      {"ResultNotXml",
       Envelope(u"this is no XML"_s, 0, 0),
       0,
       {},
       u"not an XML document"_s,
       std::nullopt},
      {"ResultNotDidl",
       Envelope(u"<html><body>Hello</body></html>"_s, 0, 0),
       0,
       {},
       u"not a DIDL-Lite document"_s,
       std::nullopt},
      {"IdsWithQuotesAndBrackets", Envelope(quotedIds, 1, 1), 1, u"Odd id"_s, {}, std::nullopt},
      {"NotSoap", "<html>Not found</html>", 0, {}, u"not a SOAP envelope"_s, std::nullopt},
  };
}

// Names each case in gtest output.
void PrintTo(const TReadCase &ACase, std::ostream *AOut) {
  *AOut << ACase.Name;
}

class ReadTest : public testing::TestWithParam<TReadCase> {};

TEST_P(ReadTest, ReadsObjectsErrorsAndObservations) {
  const TReadCase &c = GetParam();
  const TPage page = ReadPage(c.Envelope);
  // On a count mismatch, prints both errors and up to 300 characters of the broken Result, to show
  // where reading stopped.
  ASSERT_EQ(page.Document.Objects.size(), c.Objects)
      << page.Answer.Error.toStdString() << " / " << page.Document.Error.toStdString() << " / "
      << page.Answer.BrokenResult.left(300).toStdString();
  if (c.Objects > 0) {
    EXPECT_EQ(page.Document.Objects.first().Title, c.FirstTitle);
  }
  // Errors of the two steps are joined so that an expected text may come from either one.
  const QString error = page.Answer.Error + u" | "_s + page.Document.Error;
  if (c.Error.isEmpty()) {
    EXPECT_TRUE(page.Answer.Ok) << error.toStdString();
    EXPECT_TRUE(page.Document.Error.isEmpty()) << error.toStdString();
  } else {
    EXPECT_TRUE(error.contains(c.Error)) << error.toStdString();
  }
  // A case with no error and no named observation fails on any observation; a case with an error
  // but no named observation leaves observations unchecked.
  if (c.Observation) {
    EXPECT_NE(Find(page.Observations(), *c.Observation), nullptr);
  } else if (c.Error.isEmpty()) {
    EXPECT_TRUE(page.Observations().isEmpty()) << page.Observations().first().Text.toStdString();
  }
}

// Test names come from the case names.
INSTANTIATE_TEST_SUITE_P(Answers, ReadTest, testing::ValuesIn(ReadCases()),
                         [](const auto &AInfo) { return std::string(AInfo.param.Name); });

TEST(DidlReaderTest, ControlCharacterIsPlacedByLineAndColumn) {
  const QString didl =
      DidlOpen + u"\n<item id=\"1\"><dc:title>x\u0002</dc:title></item>"_s + DidlClose;
  const TDidlDocument document = ReadDidl(didl);
  const TDirObservation *control =
      Find(document.Observations, TDirObservationKind::ControlCharacter);
  ASSERT_NE(control, nullptr);
  EXPECT_EQ(control->Line, 2);
  // The column is 1-based: the character's index within the second line, plus one.
  EXPECT_EQ(control->Column, didl.section(u'\n', 1).indexOf(u'\u0002') + 1);
  EXPECT_TRUE(control->Text.contains(u"U+0002"_s)) << control->Text.toStdString();
  // The same character also makes the document malformed, and that is reported on the same line.
  const TDirObservation *broken = Find(document.Observations, TDirObservationKind::MalformedDidl);
  ASSERT_NE(broken, nullptr);
  EXPECT_EQ(broken->Line, 2);
}

TEST(DidlReaderTest, ExternalEntityIsNeitherFetchedNorExpanded) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  // A real file in a temporary folder; its contents must not show up anywhere in what is read.
  const QString secretPath = folder.filePath(u"secret.txt"_s);
  QFile secret(secretPath);
  ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
  secret.write("TOP-SECRET-CONTENT");
  secret.close();
  const QString didl =
      u"<!DOCTYPE DIDL-Lite [<!ENTITY x SYSTEM \"file://%1\">]>"_s.arg(secretPath) +
      Didl(Item(u"1"_s, u"Title &x; end"_s));
  // Both envelope forms are tried, and neither the titles nor the raw Result may hold the file's
  // text.
  for (const QByteArray &envelope : {Envelope(didl, 1, 1), Envelope(didl, 1, 1, true)}) {
    const TPage page = ReadPage(envelope);
    for (const TDidlObject &object : page.Document.Objects)
      EXPECT_FALSE(object.Title.contains(u"TOP-SECRET"_s)) << object.Title.toStdString();
    EXPECT_FALSE(page.Answer.Result.contains(u"TOP-SECRET"_s));
  }
}

TEST(DidlReaderTest, DocumentTypeDeclarationsAreNotRead) {
  // One entity of 60 000 characters referenced 2 000 times: within Qt's limit
  // per entity, 120 million characters in all were it expanded.
  const QString big = QString(60000, u'x');
  QString references;
  for (int i = 0; i < 2000; ++i)
    references += u"&big;"_s;
  const QString quadratic =
      u"<!DOCTYPE DIDL-Lite [<!ENTITY big \"%1\">]>"_s.arg(big) + Didl(Item(u"1"_s, references));
  // A declaration on the envelope itself, where Result holds only &b;; the answer step must refuse
  // it.
  const QByteArray envelopeDtd =
      "<?xml version=\"1.0\"?><!DOCTYPE s:Envelope [<!ENTITY a \"aaaaaaaaaa\">"
      "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]><s:Envelope "
      "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><u:BrowseResponse "
      "xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:1\"><Result>&b;</Result>"
      "</u:BrowseResponse></s:Body></s:Envelope>";
  for (const QByteArray &envelope :
       {Envelope(quadratic, 1, 1), Envelope(quadratic, 1, 1, true), envelopeDtd}) {
    const TPage page = ReadPage(envelope);
    EXPECT_TRUE(page.Document.Objects.isEmpty());
    // A Result no longer than the envelope shows that nothing was expanded.
    EXPECT_LE(page.Answer.Result.size(), envelope.size());
    const QString error = page.Answer.Error + u" | "_s + page.Document.Error;
    EXPECT_TRUE(error.contains(u"document type declaration"_s)) << error.left(300).toStdString();
  }
}

TEST(DidlReaderTest, ResourcesAreKeptAsSentAndReadAlongside) {
  const QString didl =
      Didl(u"<item id=\"5\" parentID=\"4\" refID=\"77\" restricted=\"1\"><dc:title>T</dc:title>"
           "<dc:creator>C</dc:creator><upnp:artist>Ar</upnp:artist><upnp:album>Al</upnp:album>"
           "<upnp:class>object.item.audioItem.musicTrack</upnp:class>"
           "<res protocolInfo=\"http-get:*:audio/L16;rate=44100;channels=2:DLNA.ORG_PN=LPCM;"
           "DLNA.ORG_OP=01;DLNA.ORG_CI=1;DLNA.ORG_FLAGS=01700000000000000000000000000000\" "
           "size=\"5000000\" duration=\"0:03:25.500\" bitrate=\"176400\" sampleFrequency=\"44100\" "
           "nrAudioChannels=\"2\" resolution=\"\" dlna:ifoFileURI=\"x\">"
           "http://127.0.31.1:8200/MediaItems/5.wav?a=%3D&amp;b=1</res>"
           "<res protocolInfo=\"internal:127.0.31.1:audio/mpeg:*\">file:///srv/music/5.mp3</res>"
           "<res protocolInfo=\"rtsp-rtp-udp:*:audio/mpeg:*\">rtsp://127.0.31.1/5</res>"
           "<res protocolInfo=\"http-get:*:audio/mpeg:*\">file:///srv/music/5.mp3</res>"
           "<res protocolInfo=\"http-get:*:text/srt:*\">http://127.0.31.1:8200/Captions/5.srt</res>"
           "</item>"_s);
  const TDidlDocument document = ReadDidl(didl);
  ASSERT_TRUE(document.Error.isEmpty()) << document.Error.toStdString();
  ASSERT_EQ(document.Objects.size(), 1);
  const TDidlObject &item = document.Objects.first();
  // Text fields are read from the dc: and upnp: elements alongside the resources.
  EXPECT_EQ(item.RefId, u"77"_s);
  EXPECT_EQ(item.Creator, u"C"_s);
  EXPECT_EQ(item.Artist, u"Ar"_s);
  EXPECT_EQ(item.Album, u"Al"_s);
  ASSERT_EQ(item.Resources.size(), 5);

  const TDidlResource &wav = item.Resources.at(0);
  // The &amp; in the URL is decoded as XML, while the percent escape %3D is left as sent.
  EXPECT_EQ(wav.Url, u"http://127.0.31.1:8200/MediaItems/5.wav?a=%3D&b=1"_s);
  EXPECT_TRUE(wav.ProtocolInfo.Valid);
  EXPECT_EQ(wav.ProtocolInfo.Protocol, u"http-get"_s);
  // The third protocolInfo field keeps its parameters, semicolons included, up to the colon before
  // the fourth field.
  EXPECT_EQ(wav.ProtocolInfo.ContentFormat, u"audio/L16;rate=44100;channels=2"_s);
  // Features are read from the fourth field's parameters; these checks fix what this sample
  // yields.
  EXPECT_TRUE(wav.ProtocolInfo.Features.HasOperations);
  EXPECT_TRUE(wav.ProtocolInfo.Features.ByteSeek);
  EXPECT_FALSE(wav.ProtocolInfo.Features.TimeSeek);
  EXPECT_EQ(wav.ProtocolInfo.Features.Converted, std::optional<bool>(true));
  EXPECT_EQ(wav.Size, std::optional<qint64>(5000000));
  EXPECT_EQ(wav.DurationText, u"0:03:25.500"_s);
  // 0:03:25.500 is 3 × 60 + 25.5 = 205.5 seconds, and the text is kept as well.
  EXPECT_EQ(wav.DurationSeconds, std::optional<double>(205.5));
  EXPECT_EQ(wav.Bitrate, std::optional<qint64>(176400));
  EXPECT_EQ(wav.SampleFrequency, std::optional<qint64>(44100));
  EXPECT_EQ(wav.NrAudioChannels, std::optional<qint64>(2));
  // Attributes the reader does not name are kept as pairs. Here that is only dlna:ifoFileURI, so
  // resolution, though empty, is not among them.
  ASSERT_EQ(wav.OtherAttributes.size(), 1);
  EXPECT_EQ(wav.OtherAttributes.first().first, u"dlna:ifoFileURI"_s);
  EXPECT_TRUE(wav.Testable());
  EXPECT_FALSE(wav.Caption);

  const struct {
    int Index;
    QString Reason;
  } untestable[] = {{1, u"internal"_s}, {2, u"rtsp-rtp-udp"_s}, {3, u"not an http URL"_s}};
  for (const auto &u : untestable) {
    const TDidlResource &res = item.Resources.at(u.Index);
    EXPECT_FALSE(res.Testable()) << u.Index;
    EXPECT_TRUE(res.UntestableReason().contains(u.Reason)) << res.UntestableReason().toStdString();
  }
  // The text/srt resource is flagged as a caption.
  EXPECT_TRUE(item.Resources.at(4).Caption);
}

TEST(DidlReaderTest, SoapFaultsBecomeMessagesWithTheirCode) {
  // 709 comes with no description, and the message supplies one. 720 is checked only up to its
  // code, so any description may follow it.
  const struct {
    int Code;
    QByteArray Description;
    QString Message;
  } cases[] = {
      {701, "No such object", u"UPnP error 701 (\"No such object\")"_s},
      {709, "", u"UPnP error 709 (\"Unsupported or invalid sort criteria\")"_s},
      {720, "Cannot process the request", u"UPnP error 720"_s},
      {501, "Action Failed", u"UPnP error 501 (\"Action Failed\")"_s},
      {402, "Invalid Args", u"UPnP error 402 (\"Invalid Args\")"_s},
  };
  for (const auto &c : cases) {
    const TBrowseAnswer answer = ReadBrowseAnswer(Fault(c.Code, c.Description));
    ASSERT_TRUE(answer.Fault.has_value()) << c.Code;
    EXPECT_EQ(answer.Fault->ErrorCode, std::optional<int>(c.Code));
    EXPECT_TRUE(answer.Fault->Message().startsWith(c.Message))
        << answer.Fault->Message().toStdString();
  }
}

TEST(DidlReaderTest, DuplicatesBySameRefIdOrSameUrl) {
  QList<TDidlObject> objects =
      ReadDidl(
          Didl(
              Item(u"1"_s, u"One"_s) +
              u"<item id=\"2\" refID=\"1\" parentID=\"9\"><dc:title>One again</dc:title></item>"_s +
              u"<item id=\"3\" refID=\"1\" parentID=\"8\"><dc:title>And again</dc:title></item>"_s +
              Item(u"4"_s, u"Other"_s) +
              // New id, but the resource URL of item 4.
              u"<item id=\"5\" parentID=\"7\"><dc:title>Other copy</dc:title>"
              "<res protocolInfo=\"http-get:*:audio/mpeg:*\">"
              "http://127.0.31.1:8200/MediaItems/4.mp3</res></item>"_s))
          .Objects;
  // Five objects as read. MarkDuplicates then fills DuplicateOf: items 2 and 3 point by refID to
  // item 1, and item 5 shares item 4's URL, giving three observations.
  ASSERT_EQ(objects.size(), 5);
  QList<TDirObservation> observations;
  MarkDuplicates(objects, observations);
  // An empty string means the object is not a duplicate.
  const QString expected[] = {{}, u"1"_s, u"1"_s, {}, u"4"_s};
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(objects.at(i).DuplicateOf, expected[i]) << i;
  EXPECT_EQ(observations.size(), 3);
}

TEST(DidlReaderTest, ObservationsStayBounded) {
  QString body;
  // Every title is escaped twice, so each of the 500 items yields a DoubleEscaped observation.
  for (int i = 0; i < 500; ++i)
    body += Item(QString::number(i), u"x&amp;amp;y"_s);
  const TDidlDocument document = ReadDidl(Didl(body));
  EXPECT_EQ(document.Objects.size(), 500);
  // Sixteen of the kind, then one line that says how many more there were.
  ASSERT_EQ(document.Observations.size(), TObservationSink::MaxPerKind + 1);
  // With sixteen kept, the summary counts 500 − 16 = 484.
  EXPECT_TRUE(document.Observations.last().Text.startsWith(u"484 more"_s))
      << document.Observations.last().Text.toStdString();
}

} // namespace
