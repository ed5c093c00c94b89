// The simulator's ContentDirectory over real sockets: the service in the
// description, the SCPD, SOAP Browse (children, metadata, paging, sorting,
// faults) read back with QXmlStreamReader, the checks on the request, and
// each directory fault switch as it shows on the wire.

#include "RawHttp.h"
#include "Sanitizer.h"
#include "SimServer.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QXmlStreamReader>

#include <functional>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

// Drives the simulator's ContentDirectory over raw sockets and checks the answers byte by byte.
// Each request is built by SoapBody or BrowseBody, wrapped into a POST by ControlRequest, and sent
// by Exchange or Browse. Each answer is read in two steps. ReadSoap takes the output arguments or
// the fault code from the envelope, and ReadDidl parses the Result string as DIDL-Lite. BrowseOk
// chains these steps with an expectation on each, and FaultOf expects a 500. Every test starts its
// own TSimServer on its own 127.0.5.x address, and the fault table from DirectoryFaultCases is
// shared by the wire test and the help test.
constexpr int CWsPort = 52199;
constexpr int CMediaPort = 52100;
// Path that SOAP requests go to, and also the controlURL the device description must list.
constexpr const char *CControl = "/ContentDirectory/control";
constexpr const char *CService = "urn:schemas-upnp-org:service:ContentDirectory:1";

// The last octet picks the test's loopback address: 41 to 48, one per test, so servers in
// different tests bind the same ports on different addresses.
QString Addr(int ALast) {
  return QStringLiteral("127.0.5.%1").arg(ALast);
}

// ObjectID travels as element text, so markup characters must be entity-escaped: "R&B 01" becomes
// "R&amp;B 01", and a quote becomes &quot;.
QByteArray Escaped(const QString &AText) {
  return AText.toHtmlEscaped().toUtf8();
}

// Browse arguments kept as raw bytes, so a test can send values the server must refuse, such as
// "-1" or "4294967296". The defaults ask for all children of the root: start 0, count 0, no sort.
struct TBrowse {
  TBrowse(QString AObjectId = u"0"_s, QByteArray AFlag = "BrowseDirectChildren",
          QByteArray AStart = "0", QByteArray ACount = "0", QByteArray ASort = {})
      : ObjectId(std::move(AObjectId)), Flag(std::move(AFlag)), Start(std::move(AStart)),
        Count(std::move(ACount)), Sort(std::move(ASort)) {}
  QString ObjectId;
  QByteArray Flag;
  QByteArray Start;
  QByteArray Count;
  QByteArray Sort;
};

// Argument values are pasted in verbatim inside the u:-prefixed action element, so callers must
// escape them. Passing an empty list gives the bare action that the small actions take.
QByteArray SoapBody(const QByteArray &AAction, const QList<QPair<QByteArray, QByteArray>> &AArgs) {
  QByteArray body = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
                    "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                    "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:" +
                    AAction + " xmlns:u=\"" + CService + "\">";
  for (const auto &[name, value] : AArgs)
    body += "<" + name + ">" + value + "</" + name + ">";
  return body + "</u:" + AAction + "></s:Body></s:Envelope>\r\n";
}

// Filter is always "*", so every test gets full metadata. Only ObjectID is escaped; the other
// values go out as given.
QByteArray BrowseBody(const TBrowse &ABrowse) {
  return SoapBody("Browse", {{"ObjectID", Escaped(ABrowse.ObjectId)},
                             {"BrowseFlag", ABrowse.Flag},
                             {"Filter", "*"},
                             {"StartingIndex", ABrowse.Start},
                             {"RequestedCount", ABrowse.Count},
                             {"SortCriteria", ABrowse.Sort}});
}

// The quoted "urn#Action" form that the strict server requires; the unquoted form gets 400 unless
// the unquoted-soapaction switch is on.
QByteArray QuotedAction(const QByteArray &AAction) {
  return "SOAPACTION: \"" + QByteArray(CService) + "#" + AAction + "\"";
}

// A POST with the given header lines (SOAPACTION, Content-Type) and body.
QByteArray Post(const QString &AAddress, const QByteArray &APath, const QList<QByteArray> &AHeaders,
                const QByteArray &ABody) {
  QList<QByteArray> extra = AHeaders;
  // Content-Length is always derived from the real body. The no-Content-Length and oversize cases
  // call RequestHead directly to avoid this line.
  extra << "Content-Length: " + QByteArray::number(ABody.size());
  return RequestHead("POST", APath, AAddress, CWsPort, extra) + ABody;
}

// APath is replaceable so that the control-redirect case can post the same Browse to the moved
// path.
QByteArray ControlRequest(const QString &AAddress, const QByteArray &AAction,
                          const QByteArray &ABody, const QByteArray &APath = CControl) {
  return Post(AAddress, APath, {QuotedAction(AAction), "Content-Type: text/xml; charset=\"utf-8\""},
              ABody);
}

// Every directory exchange goes to the web port; only the media checks call RawExchange with
// CMediaPort.
TRawResponse Exchange(const QString &AAddress, const QByteArray &ARequest,
                      const TRawOptions &AOptions = {}) {
  return RawExchange(AAddress, CWsPort, ARequest, AOptions);
}

// Sends a Browse with its arguments to the standard control path at the given address.
TRawResponse Browse(const QString &AAddress, const TBrowse &ABrowse) {
  return Exchange(AAddress, ControlRequest(AAddress, "Browse", BrowseBody(ABrowse)));
}

// What a SOAP answer holds: the output arguments (text, entities decoded once)
// or the UPnP error code of a fault.
struct TSoapAnswer {
  // False when QXmlStreamReader stopped with an error. Out may still hold arguments read before
  // that point.
  bool Parsed = false;
  QString Error;
  QMap<QString, QString> Out;
  // Stays 0 when no errorCode element is found, so FaultOf returns 0 for a successful answer.
  int FaultCode = 0;
};

// Walks every start element in the body. An errorCode anywhere sets FaultCode. An element whose
// name ends in "Response" in the ContentDirectory namespace has its direct children stored as name
// to text. readElementText undoes one layer of entities or CDATA, so a Result comes out as the
// DIDL string it carries.
TSoapAnswer ReadSoap(const QByteArray &ABody) {
  TSoapAnswer answer;
  QXmlStreamReader reader(ABody);
  QString action;
  while (!reader.atEnd()) {
    if (reader.readNext() != QXmlStreamReader::StartElement)
      continue;
    if (reader.name() == u"errorCode") {
      answer.FaultCode = reader.readElementText().toInt();
    } else if (reader.name().endsWith(u"Response") &&
               reader.namespaceUri() == QLatin1String(CService)) {
      action = reader.name().toString();
      while (reader.readNextStartElement())
        answer.Out.insert(reader.name().toString(), reader.readElementText());
    }
  }
  // errorString is empty when there was no error, so Error is meaningful only when Parsed is
  // false.
  answer.Parsed = !reader.hasError();
  answer.Error = reader.errorString();
  return answer;
}

// Attribute values are kept as text and compared as strings, so the exact form matters:
// "0:04:31.000", not 271.
struct TRes {
  QString ProtocolInfo, Size, Duration, Bitrate, Url;
};

struct TDidlObject {
  // Set only for elements named container; any other child of DIDL-Lite counts as an item.
  bool Container = false;
  // ChildCount stays empty when the attribute is absent, as it is on items.
  QString Id, ParentId, ChildCount, Title, Class;
  QList<TRes> Res;
  QString Caption;          // text of sec:CaptionInfoEx
  QString CaptionNamespace; // its namespace
};

struct TDidl {
  bool Parsed = false;
  QString Error;
  QList<TDidlObject> Objects;
};

// Requires the first element to be DIDL-Lite in the DIDL namespace, otherwise it returns at once
// with Parsed false. Each later child of the root becomes one object. Title and class are matched
// by namespace as well as by name, and res by the DIDL namespace. CaptionInfoEx is matched by name
// alone and its namespace is recorded, so a wrong prefix binding can be seen. Other elements are
// skipped.
TDidl ReadDidl(const QString &AResult) {
  TDidl didl;
  QXmlStreamReader reader(AResult);
  const QString didlNs = QStringLiteral("urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/");
  if (!reader.readNextStartElement() || reader.name() != u"DIDL-Lite" ||
      reader.namespaceUri() != didlNs) {
    // A well-formed document with another root gives the fixed text "no DIDL-Lite", which is not a
    // reader error.
    didl.Error = reader.hasError() ? reader.errorString() : QStringLiteral("no DIDL-Lite");
    return didl;
  }
  while (reader.readNextStartElement()) {
    TDidlObject object;
    object.Container = reader.name() == u"container";
    const auto attributes = reader.attributes();
    object.Id = attributes.value(u"id"_s).toString();
    object.ParentId = attributes.value(u"parentID"_s).toString();
    object.ChildCount = attributes.value(u"childCount"_s).toString();
    while (reader.readNextStartElement()) {
      const auto name = reader.name().toString();
      const auto ns = reader.namespaceUri().toString();
      if (name == u"title" && ns == u"http://purl.org/dc/elements/1.1/") {
        object.Title = reader.readElementText();
      } else if (name == u"class" && ns == u"urn:schemas-upnp-org:metadata-1-0/upnp/") {
        object.Class = reader.readElementText();
      } else if (name == u"res" && ns == didlNs) {
        const auto a = reader.attributes();
        // Attributes are read before readElementText, because afterwards the reader sits on the
        // end element and its start attributes are gone.
        TRes res{a.value(u"protocolInfo"_s).toString(),
                 a.value(u"size"_s).toString(),
                 a.value(u"duration"_s).toString(),
                 a.value(u"bitrate"_s).toString(),
                 {}};
        res.Url = reader.readElementText();
        object.Res << res;
      } else if (name == u"CaptionInfoEx") {
        object.CaptionNamespace = ns;
        object.Caption = reader.readElementText();
      } else {
        // Skipping the whole element keeps nested content, such as upnp:artist children, from
        // being read as further properties of this object.
        reader.skipCurrentElement();
      }
    }
    // Objects are appended only after all their children are read; a parse error ends both loops,
    // and Parsed below reports it.
    didl.Objects << object;
  }
  didl.Parsed = !reader.hasError();
  didl.Error = reader.errorString();
  return didl;
}

// IDs come in document order; the paging and sorting tests compare whole lists, so order counts as
// much as membership.
QStringList Ids(const TDidl &ADidl) {
  QStringList ids;
  for (const auto &object : ADidl.Objects)
    ids << object.Id;
  return ids;
}

// A Browse that must succeed: its output arguments and DIDL.
struct TBrowsed {
  TSoapAnswer Soap;
  TDidl Didl;
};

// Uses EXPECT rather than ASSERT so that the caller still gets the parsed parts when one check
// fails. The Content-Length check catches a truncated body or a miscounted one.
TBrowsed BrowseOk(const QString &AAddress, const TBrowse &ABrowse) {
  const auto response = Browse(AAddress, ABrowse);
  // Only the first 2000 bytes go into the failure message, which keeps huge bodies out of the log.
  EXPECT_EQ(response.Status, 200) << response.Body.left(2000).toStdString();
  EXPECT_EQ(response.ContentLength(), response.Body.size());
  EXPECT_TRUE(response.Header("Content-Type").startsWith("text/xml"));
  TBrowsed browsed;
  browsed.Soap = ReadSoap(response.Body);
  EXPECT_TRUE(browsed.Soap.Parsed) << browsed.Soap.Error.toStdString();
  // A missing Result becomes an empty string, which ReadDidl cannot parse as DIDL-Lite, so the
  // expectation below fails too.
  browsed.Didl = ReadDidl(browsed.Soap.Out.value(QStringLiteral("Result")));
  EXPECT_TRUE(browsed.Didl.Parsed) << browsed.Didl.Error.toStdString();
  return browsed;
}

// UPnP faults travel as HTTP 500 with the code in the fault detail, e.g. 701 for an unknown
// object.
int FaultOf(const TRawResponse &AResponse) {
  EXPECT_EQ(AResponse.Status, 500);
  return ReadSoap(AResponse.Body).FaultCode;
}

// Builds the simulator command line. SSDP is off, and each table line follows its own --track,
// followed by any extra flags. Judging by the expectations, each line reads
// key|type|size|seconds|switch|title.
QStringList Tracks(const QStringList &ALines, const QStringList &AMore = {}) {
  QStringList args{QStringLiteral("--no-ssdp")};
  for (const QString &line : ALines)
    args << QStringLiteral("--track") << line;
  return args + AMore;
}

// The well-behaved table: two media types, a key that needs escaping, the
// seek switches that change DLNA.ORG_OP.
const QStringList CTable = {
    QStringLiteral("1001|Audio|10840000|271|well-behaved|Rock & <Roll>"),
    QStringLiteral("R&B 01|Audio|9283200|232.08|no-time-seek|Paper Boats"),
    QStringLiteral("2001|Video|1153433600|1402|no-byte-seek|Workshop"),
    QStringLiteral("1003|Audio|5312000|132.8|well-behaved|Interlude"),
};

TEST(SimDirectory, DescriptionListsTheServiceAndTheScpdDescribesBrowse) {
  // The table puts three Audio rows and one Video row on this server.
  TSimServer server(Addr(41), Tracks(CTable));
  ASSERT_TRUE(server.IsRunning()) << server.Error().toStdString();
  const auto description =
      Exchange(Addr(41), RequestHead("GET", "/DeviceDescription.xml", Addr(41), CWsPort));
  ASSERT_EQ(description.Status, 200);
  QXmlStreamReader reader(description.Body);
  QMap<QString, QString> service;
  // Every child of any service element goes into one map; with one service listed, this is that
  // service's fields.
  while (!reader.atEnd())
    if (reader.readNext() == QXmlStreamReader::StartElement && reader.name() == u"service")
      while (reader.readNextStartElement())
        service.insert(reader.name().toString(), reader.readElementText());
  ASSERT_FALSE(reader.hasError()) << reader.errorString().toStdString();
  EXPECT_EQ(service.value(QStringLiteral("serviceType")), QLatin1String(CService));
  EXPECT_EQ(service.value(QStringLiteral("serviceId")),
            QStringLiteral("urn:upnp-org:serviceId:ContentDirectory"));
  EXPECT_EQ(service.value(QStringLiteral("controlURL")), QLatin1String(CControl));
  EXPECT_EQ(service.value(QStringLiteral("eventSubURL")),
            QStringLiteral("/ContentDirectory/event"));

  const auto scpd =
      Exchange(Addr(41), RequestHead("GET", service.value(QStringLiteral("SCPDURL")).toUtf8(),
                                     Addr(41), CWsPort));
  ASSERT_EQ(scpd.Status, 200);
  EXPECT_TRUE(scpd.Header("Content-Type").startsWith("text/xml"));
  QXmlStreamReader scpdReader(scpd.Body);
  // Holds, for each action, one line per argument in its declared order, e.g. "Result out
  // A_ARG_TYPE_Result".
  QMap<QString, QStringList> arguments; // action -> "name direction variable"
  QStringList variables;
  QString action;
  while (!scpdReader.atEnd()) {
    if (scpdReader.readNext() != QXmlStreamReader::StartElement)
      continue;
    if (scpdReader.name() == u"action") {
      // Takes the first child's text as the action name, so this works only while name is the
      // first child of action; stateVariable below relies on the same order.
      scpdReader.readNextStartElement();
      action = scpdReader.readElementText();
    } else if (scpdReader.name() == u"argument") {
      QStringList parts;
      while (scpdReader.readNextStartElement())
        parts << scpdReader.readElementText();
      // The argument's children are joined in order, name then direction then related variable;
      // section(2) below picks the variable back out.
      arguments[action] << parts.join(u' ');
    } else if (scpdReader.name() == u"stateVariable") {
      scpdReader.readNextStartElement();
      variables << scpdReader.readElementText();
    }
  }
  ASSERT_FALSE(scpdReader.hasError()) << scpdReader.errorString().toStdString();
  // The whole list is compared, so adding, dropping or reordering any Browse argument fails here.
  EXPECT_EQ(
      arguments.value(QStringLiteral("Browse")),
      (QStringList{u"ObjectID in A_ARG_TYPE_ObjectID"_s, u"BrowseFlag in A_ARG_TYPE_BrowseFlag"_s,
                   u"Filter in A_ARG_TYPE_Filter"_s, u"StartingIndex in A_ARG_TYPE_Index"_s,
                   u"RequestedCount in A_ARG_TYPE_Count"_s,
                   u"SortCriteria in A_ARG_TYPE_SortCriteria"_s, u"Result out A_ARG_TYPE_Result"_s,
                   u"NumberReturned out A_ARG_TYPE_Count"_s, u"TotalMatches out A_ARG_TYPE_Count"_s,
                   u"UpdateID out A_ARG_TYPE_UpdateID"_s}));
  for (const auto &[name, out] :
       {std::pair{"GetSearchCapabilities", "SearchCaps out SearchCapabilities"},
        std::pair{"GetSortCapabilities", "SortCaps out SortCapabilities"},
        std::pair{"GetSystemUpdateID", "Id out SystemUpdateID"}})
    EXPECT_EQ(arguments.value(QLatin1String(name)), QStringList{QLatin1String(out)});
  // Every related state variable is declared.
  for (const auto &list : arguments)
    for (const QString &argument : list)
      EXPECT_TRUE(variables.contains(argument.section(u' ', 2))) << argument.toStdString();

  // The small actions answer what the SCPD promises.
  for (const auto &[name, out, value] : {std::tuple{"GetSortCapabilities", "SortCaps", "dc:title"},
                                         std::tuple{"GetSearchCapabilities", "SearchCaps", ""},
                                         std::tuple{"GetSystemUpdateID", "Id", "1"}}) {
    // The small actions take no input arguments, so the empty SoapBody is a complete request.
    const auto response = Exchange(Addr(41), ControlRequest(Addr(41), name, SoapBody(name, {})));
    EXPECT_EQ(response.Status, 200) << name;
    const auto soap = ReadSoap(response.Body);
    // Checking contains as well as value tells an empty SearchCaps, which is expected, apart from
    // a missing one: value() on a missing key also gives an empty string.
    EXPECT_TRUE(soap.Out.contains(QLatin1String(out))) << name;
    EXPECT_EQ(soap.Out.value(QLatin1String(out)), QLatin1String(value)) << name;
  }
}

TEST(SimDirectory, RootContainersAndItemsCarryTheTrackTable) {
  TSimServer server(Addr(42), Tracks(CTable));
  ASSERT_TRUE(server.IsRunning()) << server.Error().toStdString();

  // The root itself has parentID -1 and childCount 2, one container for each media type in the
  // table.
  const auto root = BrowseOk(Addr(42), {QStringLiteral("0"), "BrowseMetadata"});
  ASSERT_EQ(root.Didl.Objects.size(), 1);
  EXPECT_TRUE(root.Didl.Objects[0].Container);
  EXPECT_EQ(root.Didl.Objects[0].Id, u"0");
  EXPECT_EQ(root.Didl.Objects[0].ParentId, u"-1");
  EXPECT_EQ(root.Didl.Objects[0].ChildCount, u"2");
  EXPECT_EQ(root.Soap.Out.value(QStringLiteral("NumberReturned")), u"1");
  EXPECT_EQ(root.Soap.Out.value(QStringLiteral("TotalMatches")), u"1");

  // The default TBrowse asks for the root's direct children.
  const auto top = BrowseOk(Addr(42), {});
  ASSERT_EQ(top.Didl.Objects.size(), 2);
  EXPECT_EQ(top.Soap.Out.value(QStringLiteral("NumberReturned")), u"2");
  EXPECT_EQ(top.Soap.Out.value(QStringLiteral("TotalMatches")), u"2");
  EXPECT_EQ(top.Soap.Out.value(QStringLiteral("UpdateID")), u"1");
  const TDidlObject &music = top.Didl.Objects[0];
  const TDidlObject &video = top.Didl.Objects[1];
  EXPECT_TRUE(music.Container && video.Container);
  EXPECT_EQ(music.Title, u"Music");
  // Music holds the three Audio rows and Video holds the one Video row.
  EXPECT_EQ(music.ChildCount, u"3");
  EXPECT_EQ(music.ParentId, u"0");
  EXPECT_EQ(music.Class, u"object.container.storageFolder");
  EXPECT_EQ(video.Title, u"Video");
  EXPECT_EQ(video.ChildCount, u"1");

  // Each item: title, class, and a res whose promise matches what the media
  // port then sends for that track.
  struct TExpected {
    // Op depends on the row's switch: well-behaved gives 11, no-time-seek gives 01, no-byte-seek
    // gives 10. Bitrate is size over seconds truncated: 1153433600 / 1402 = 822706.7, giving
    // 822706.
    QString Container, Title, Class, Mime, Op, Size, Duration, Bitrate, Path;
  };
  // Path is F plus the percent-encoded key, so "R&B 01" becomes FR%26B%2001, while the title keeps
  // its raw & and <, which the DIDL must escape and ReadDidl must decode.
  const QList<TExpected> expected = {
      {music.Id, u"Rock & <Roll>"_s, u"object.item.audioItem.musicTrack"_s, u"audio/mpeg"_s,
       u"11"_s, u"10840000"_s, u"0:04:31.000"_s, u"40000"_s, u"/Music/F1001"_s},
      {music.Id, u"Paper Boats"_s, u"object.item.audioItem.musicTrack"_s, u"audio/mpeg"_s, u"01"_s,
       u"9283200"_s, u"0:03:52.080"_s, u"40000"_s, u"/Music/FR%26B%2001"_s},
      {music.Id, u"Interlude"_s, u"object.item.audioItem.musicTrack"_s, u"audio/mpeg"_s, u"11"_s,
       u"5312000"_s, u"0:02:12.800"_s, u"40000"_s, u"/Music/F1003"_s},
      {video.Id, u"Workshop"_s, u"object.item.videoItem"_s, u"video/mp4"_s, u"10"_s,
       u"1153433600"_s, u"0:23:22.000"_s, u"822706"_s, u"/Video/F2001"_s},
  };
  QList<TDidlObject> items;
  // Music's children come first and keep table order (1001, R&B 01, 1003), followed by Video's one
  // child, which is the order of the expected list.
  for (const auto &container : {music, video}) {
    const auto children = BrowseOk(Addr(42), {container.Id});
    // Each container's TotalMatches must equal the childCount it showed one level up.
    EXPECT_EQ(children.Soap.Out.value(QStringLiteral("TotalMatches")), container.ChildCount);
    items += children.Didl.Objects;
  }
  ASSERT_EQ(items.size(), expected.size());
  for (int i = 0; i < items.size(); ++i) {
    const TDidlObject &item = items[i];
    const TExpected &e = expected[i];
    SCOPED_TRACE(e.Path.toStdString());
    EXPECT_FALSE(item.Container);
    EXPECT_EQ(item.ParentId, e.Container);
    EXPECT_EQ(item.Title, e.Title);
    EXPECT_EQ(item.Class, e.Class);
    ASSERT_EQ(item.Res.size(), 1);
    const TRes &res = item.Res[0];
    EXPECT_EQ(res.Url, QStringLiteral("http://127.0.5.42:52100") + e.Path);
    EXPECT_EQ(res.Size, e.Size);
    EXPECT_EQ(res.Duration, e.Duration);
    EXPECT_EQ(res.Bitrate, e.Bitrate);
    // protocolInfo has four colon-separated fields; the fourth holds the DLNA parameters.
    const QStringList info = res.ProtocolInfo.split(u':');
    ASSERT_EQ(info.size(), 4) << res.ProtocolInfo.toStdString();
    EXPECT_EQ(info[0], u"http-get");
    EXPECT_EQ(info[1], u"*");
    EXPECT_EQ(info[2], e.Mime);
    // The leading ';' requires DLNA.ORG_OP not to be the first parameter.
    EXPECT_TRUE(info[3].contains(QStringLiteral(";DLNA.ORG_OP=") + e.Op)) << info[3].toStdString();
    EXPECT_TRUE(info[3].contains(u"DLNA.ORG_FLAGS="));

    // The media port agrees: its Content-Type, length and contentFeatures.
    const auto head = RawExchange(Addr(42), CMediaPort,
                                  RequestHead("HEAD", e.Path.toUtf8(), Addr(42), CMediaPort,
                                              {"getcontentFeatures.dlna.org: 1"}));
    EXPECT_EQ(head.Status, 200);
    EXPECT_EQ(head.Header("Content-Type"), e.Mime.toUtf8());
    EXPECT_EQ(QString::number(head.ContentLength()), e.Size);
    // The media port's contentFeatures header must equal the fourth protocolInfo field exactly, so
    // the promise made in Browse and the media port's answer cannot differ.
    EXPECT_EQ(QString::fromUtf8(head.Header("contentFeatures.dlna.org")), info[3]);

    // BrowseMetadata of the item gives the same object.
    const auto metadata = BrowseOk(Addr(42), {item.Id, "BrowseMetadata"});
    ASSERT_EQ(metadata.Didl.Objects.size(), 1);
    EXPECT_EQ(metadata.Didl.Objects[0].Id, item.Id);
    EXPECT_EQ(metadata.Didl.Objects[0].Res.value(0).Url, res.Url);
  }
}

TEST(SimDirectory, PagesAndSortOrdersCoverTheChildrenExactlyOnce) {
  QStringList lines;
  // Key and title are the same, so IDs read "1$Delta" and so on, and the mixed case of "alpha"
  // puts it last in byte order.
  for (const char *name : {"Delta", "alpha", "Echo", "Bravo", "Charlie"})
    lines << QStringLiteral("%1|Audio|400000|10|well-behaved|%1").arg(QLatin1String(name));
  TSimServer server(Addr(43), Tracks(lines));
  ASSERT_TRUE(server.IsRunning()) << server.Error().toStdString();
  const QString music = QStringLiteral("1");
  const auto all = BrowseOk(Addr(43), {music});
  EXPECT_EQ(Ids(all.Didl),
            (QStringList{u"1$Delta"_s, u"1$alpha"_s, u"1$Echo"_s, u"1$Bravo"_s, u"1$Charlie"_s}));

  struct TPage {
    QByteArray Start, Count;
    QStringList Ids;
  };
  // Count 0 means all remaining children. Starting at or past the end gives an empty page while
  // TotalMatches stays 5. 4294967295 is still a valid 32-bit index, whereas 4294967296 draws 402
  // in the next test.
  const QList<TPage> pages = {
      {"0", "2", {u"1$Delta"_s, u"1$alpha"_s}},
      {"2", "2", {u"1$Echo"_s, u"1$Bravo"_s}},
      {"4", "2", {u"1$Charlie"_s}},
      {"5", "2", {}},
      {"4294967295", "1", {}},
      {"1", "0", {u"1$alpha"_s, u"1$Echo"_s, u"1$Bravo"_s, u"1$Charlie"_s}},
  };
  for (const auto &page : pages) {
    SCOPED_TRACE(page.Start.toStdString() + "+" + page.Count.toStdString());
    const auto browsed =
        BrowseOk(Addr(43), {music, "BrowseDirectChildren", page.Start, page.Count});
    EXPECT_EQ(Ids(browsed.Didl), page.Ids);
    EXPECT_EQ(browsed.Soap.Out.value(QStringLiteral("NumberReturned")),
              QString::number(page.Ids.size()));
    EXPECT_EQ(browsed.Soap.Out.value(QStringLiteral("TotalMatches")), u"5");
  }

  // Byte order of the titles, both ways.
  const auto up = BrowseOk(Addr(43), {music, "BrowseDirectChildren", "0", "0", "+dc:title"});
  EXPECT_EQ(Ids(up.Didl),
            (QStringList{u"1$Bravo"_s, u"1$Charlie"_s, u"1$Delta"_s, u"1$Echo"_s, u"1$alpha"_s}));
  // Sorting comes before paging. Descending byte order gives alpha, Echo, Delta, Charlie, Bravo,
  // and start 1 with count 2 leaves Echo, Delta.
  const auto down = BrowseOk(Addr(43), {music, "BrowseDirectChildren", "1", "2", "-dc:title"});
  EXPECT_EQ(Ids(down.Didl), (QStringList{u"1$Echo"_s, u"1$Delta"_s}));
}

TEST(SimDirectory, BadArgumentsGetTheirUpnpErrors) {
  TSimServer server(Addr(44), Tracks(CTable));
  ASSERT_TRUE(server.IsRunning()) << server.Error().toStdString();
  struct TCase {
    const char *What;
    TBrowse Request;
    int Code;
  };
  // The codes are the standard UPnP ones: 701 no such object, 710 not a container, 402 invalid
  // arguments, 709 unsupported sort criteria.
  const QList<TCase> cases = {
      {"unknown object", {QStringLiteral("9$nothing")}, 701},
      {"unknown object, metadata", {QStringLiteral("no such"), "BrowseMetadata"}, 701},
      {"children of an item", {QStringLiteral("1$1001")}, 710},
      {"bad flag", {QStringLiteral("0"), "BrowseEverything"}, 402},
      {"index not a number", {QStringLiteral("0"), "BrowseDirectChildren", "-1"}, 402},
      {"count beyond 32 bits",
       {QStringLiteral("0"), "BrowseDirectChildren", "0", "4294967296"},
       402},
      {"sort without a sign",
       {QStringLiteral("1"), "BrowseDirectChildren", "0", "0", "dc:title"},
       709},
      {"unknown sort property",
       {QStringLiteral("1"), "BrowseDirectChildren", "0", "0", "+upnp:artist"},
       709},
  };
  for (const auto &c : cases)
    EXPECT_EQ(FaultOf(Browse(Addr(44), c.Request)), c.Code) << c.What;

  // Only ObjectID and BrowseFlag are sent; the four other required arguments are missing, which
  // draws 402.
  const auto missing = Exchange(
      Addr(44),
      ControlRequest(Addr(44), "Browse",
                     SoapBody("Browse", {{"ObjectID", "0"}, {"BrowseFlag", "BrowseMetadata"}})));
  EXPECT_EQ(FaultOf(missing), 402);
  // Search is not among the actions, so the answer is 401, invalid action.
  const auto unknown =
      Exchange(Addr(44), ControlRequest(Addr(44), "Search", SoapBody("Search", {})));
  EXPECT_EQ(FaultOf(unknown), 401);
}

TEST(SimDirectory, RequestsAreCheckedAsAStrictServerDoes) {
  TSimServer server(Addr(45), Tracks(CTable));
  ASSERT_TRUE(server.IsRunning()) << server.Error().toStdString();
  const QByteArray body = BrowseBody({});
  const QByteArray xml = "Content-Type: text/xml; charset=\"utf-8\"";
  const QByteArray quoted = QuotedAction("Browse");
  const QByteArray unquoted = "SOAPACTION: " + QByteArray(CService) + "#Browse";
  const QString a = Addr(45);
  struct TCase {
    const char *What;
    QByteArray Request;
    int Status;
  };
  // Built with RequestHead so that Post cannot add a Content-Length.
  QByteArray noLength = RequestHead("POST", CControl, a, CWsPort, {quoted, xml}) + body;
  QByteArray dtd = body;
  // An internal DTD with one harmless entity is placed ahead of the envelope; any DOCTYPE in the
  // body is refused with 400.
  dtd.replace("<s:Envelope", "<!DOCTYPE s:Envelope [<!ENTITY x \"y\">]><s:Envelope");
  QByteArray otherNamespace = body;
  // Only the action's xmlns changes; the SOAPACTION header still names ContentDirectory, so the
  // namespace of the body alone causes the 400.
  otherNamespace.replace(CService, "urn:schemas-upnp-org:service:ConnectionManager:1");
  // Only the well-formed case may succeed; each other case changes one thing and expects its own
  // status. The oversize case sends a head that declares 70000 bytes and no body, so the 413 is
  // decided from the header alone.
  const QList<TCase> cases = {
      {"well-formed", Post(a, CControl, {quoted, xml}, body), 200},
      {"unquoted SOAPACTION", Post(a, CControl, {unquoted, xml}, body), 400},
      {"no SOAPACTION", Post(a, CControl, {xml}, body), 400},
      {"SOAPACTION of another service",
       Post(a, CControl,
            {"SOAPACTION: \"urn:schemas-upnp-org:service:ConnectionManager:1#Browse\"", xml}, body),
       400},
      {"SOAPACTION names another action",
       Post(a, CControl, {QuotedAction("GetSystemUpdateID"), xml}, body), 400},
      {"no Content-Type", Post(a, CControl, {quoted}, body), 415},
      {"Content-Type not XML", Post(a, CControl, {quoted, "Content-Type: application/json"}, body),
       415},
      {"no Content-Length", noLength, 411},
      {"body over 64 KiB",
       RequestHead("POST", CControl, a, CWsPort, {quoted, xml, "Content-Length: 70000"}), 413},
      {"body not XML", Post(a, CControl, {quoted, xml}, "<s:Envelope"), 400},
      {"a DTD in the body", Post(a, CControl, {quoted, xml}, dtd), 400},
      {"action in another namespace", Post(a, CControl, {quoted, xml}, otherNamespace), 400},
      {"GET", RequestHead("GET", CControl, a, CWsPort), 405},
      {"unknown path", Post(a, "/ContentDirectory/nothing", {quoted, xml}, body), 404},
  };
  for (const auto &c : cases)
    EXPECT_EQ(Exchange(a, c.Request).Status, c.Status) << c.What;

  // A client that asks to be told to go on is told so before the answer.
  const auto expecting =
      Exchange(a, Post(a, CControl, {quoted, xml, "Expect: 100-continue"}, body));
  // The interim 100 response must come before the final answer in the same byte stream, with
  // nothing between them.
  EXPECT_TRUE(expecting.Raw.startsWith("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n"))
      << expecting.Raw.left(200).toStdString();
  // The root has two containers, so a successful Browse after the interim response returns 2.
  EXPECT_TRUE(expecting.Raw.contains("<NumberReturned>2</NumberReturned>"));
}

// The & in the title shows each escaping fault, e.g. as &amp;amp; when escaped once too often.
const QString CPlainTrack = u"1001|Audio|400000|10|well-behaved|Film & Co"_s;
// Browses the Music container, whose ID is "1" as the paging test shows.
const TBrowse CMusic{u"1"_s};

// A server with one fault, and what its answer to one request shows.
struct TFaultCase {
  using TCheck = std::function<void(const TRawResponse &, const QString &AAddress)>;
  // An empty ATrack makes the case a browse-level fault, enabled by --cd-fault on CPlainTrack; a
  // full track line instead carries a per-item switch in its fifth field.
  TFaultCase(const char *AFault, QString ATrack, TBrowse ARequest, TCheck ACheck,
             TRawOptions AOptions = {})
      : Fault(AFault), Track(std::move(ATrack)), Request(std::move(ARequest)),
        Check(std::move(ACheck)), Options(AOptions) {}
  const char *Fault;
  QString Track; // empty: CPlainTrack
  TBrowse Request;
  // Receives the answer to Request and the server's address, so a check can send further requests
  // to the same server.
  TCheck Check;
  // Passed to RawExchange for the first request only; the huge and endless cases raise the read
  // limit here.
  TRawOptions Options;
};

// Result of a 200 answer, decoded once.
QString ResultOf(const TRawResponse &AResponse) {
  // The Result text after one layer of decoding; it is empty when the status or the envelope is
  // wrong.
  EXPECT_EQ(AResponse.Status, 200);
  const auto soap = ReadSoap(AResponse.Body);
  EXPECT_TRUE(soap.Parsed) << soap.Error.toStdString();
  return soap.Out.value(QStringLiteral("Result"));
}

// The names here double as the list that the help text must show, so each case's Fault must be a
// name the simulator accepts.
QList<TFaultCase> DirectoryFaultCases() {
  using R = const TRawResponse &;
  using A = const QString &;
  return {
      {"lying-total",
       {},
       {QStringLiteral("0")},
       [](R r, A) {
         // With only an audio track the root lists one container, yet TotalMatches claims 101.
         const auto soap = ReadSoap(r.Body);
         EXPECT_EQ(soap.Out.value(QStringLiteral("NumberReturned")), u"1");
         EXPECT_EQ(soap.Out.value(QStringLiteral("TotalMatches")), u"101");
       }},
      {"repeating-pages",
       {},
       {QStringLiteral("1"), "BrowseDirectChildren", "1", "1"},
       [](R r, A) {
         // Past the only child, yet the first page again.
         EXPECT_EQ(Ids(ReadDidl(ResultOf(r))), QStringList{u"1$1001"_s});
       }},
      {"double-escaped",
       {},
       CMusic,
       [](R r, A) {
         // After the envelope's layer is removed, the DIDL still starts with &lt; and the title's
         // & shows as &amp;amp;, so the DIDL was escaped twice before being placed in the
         // envelope.
         const QString result = ResultOf(r);
         EXPECT_TRUE(result.startsWith(u"&lt;DIDL-Lite")) << result.left(80).toStdString();
         EXPECT_TRUE(result.contains(u"Film &amp;amp; Co"));
       }},
      {"xml-declaration",
       {},
       CMusic,
       [](R r, A) {
         const QString result = ResultOf(r);
         // ReadDidl must still find the DIDL-Lite root after the declaration and decode the title.
         EXPECT_TRUE(result.startsWith(u"<?xml version=\"1.0\" encoding=\"UTF-8\"?><DIDL-Lite"));
         EXPECT_EQ(ReadDidl(result).Objects.value(0).Title, u"Film & Co");
       }},
      {"cdata-result",
       {},
       CMusic,
       [](R r, A) {
         // The raw body shows the CDATA section, and readElementText returns its content
         // unchanged, so ReadDidl parses it.
         EXPECT_TRUE(r.Body.contains("<Result><![CDATA[<DIDL-Lite xmlns="));
         EXPECT_EQ(ReadDidl(ResultOf(r)).Objects.value(0).Title, u"Film & Co");
       }},
      {"sort-fault",
       {},
       {QStringLiteral("1"), "BrowseDirectChildren", "0", "0", "+dc:title"},
       [](R r, A) { EXPECT_EQ(FaultOf(r), 709); }},
      {"root-metadata-500",
       {},
       {QStringLiteral("0"), "BrowseMetadata"},
       [](R r, A a) {
         // 501 is the UPnP action-failed code; only the root's metadata fails, and a later
         // metadata request on "1" to the same server still gives 200.
         EXPECT_EQ(FaultOf(r), 501);
         EXPECT_EQ(Browse(a, {QStringLiteral("1"), "BrowseMetadata"}).Status, 200);
       }},
      {"unquoted-soapaction",
       {},
       CMusic,
       [](R r, A a) {
         // This switch reverses the strict rule: the quoted header gets 400 and the unquoted one,
         // built by hand here, gets 200.
         EXPECT_EQ(r.Status, 400);
         const auto unquoted =
             Post(a, CControl,
                  {"SOAPACTION: " + QByteArray(CService) + "#Browse", "Content-Type: text/xml"},
                  BrowseBody({}));
         EXPECT_EQ(Exchange(a, unquoted).Status, 200);
       }},
      {"result-not-xml",
       {},
       CMusic,
       [](R r, A) {
         // ReadDidl must fail without yielding any object.
         const TDidl didl = ReadDidl(ResultOf(r));
         EXPECT_FALSE(didl.Parsed);
         EXPECT_TRUE(didl.Objects.isEmpty());
       }},
      {"control-redirect",
       {},
       CMusic,
       [](R r, A a) {
         // The redirect names an absolute URL on the web port, and the moved path answers a normal
         // Browse.
         EXPECT_EQ(r.Status, 307);
         const QByteArray location = r.Header("Location");
         EXPECT_EQ(location, "http://" + a.toUtf8() + ":52199/ContentDirectory/control-moved");
         const auto moved = Exchange(
             a, ControlRequest(a, "Browse", BrowseBody({}), "/ContentDirectory/control-moved"));
         EXPECT_EQ(moved.Status, 200);
       }},
      {"control-off-host",
       {},
       CMusic,
       [](R r, A a) {
         // Only the controlURL in the description points elsewhere; the server still answers at
         // its own control path.
         EXPECT_EQ(r.Status, 200); // the real control URL still serves
         const auto description =
             Exchange(a, RequestHead("GET", "/DeviceDescription.xml", a, CWsPort));
         EXPECT_TRUE(description.Body.contains(
             "<controlURL>http://127.0.0.254:52199/ContentDirectory/control</controlURL>"));
       }},
      {"huge-answer",
       {},
       {QStringLiteral("1"), "BrowseDirectChildren", "0", "10"},
       [](R r, A) {
         // Counted on the wire rather than parsed: 48 MB of XML.
         EXPECT_EQ(r.ContentLength(), r.Body.size());
         EXPECT_EQ(r.Body.count("&lt;item id=&quot;g"), 100000);
         EXPECT_TRUE(r.Body.contains("&lt;item id=&quot;g99999&quot; parentID=&quot;1&quot;"));
         EXPECT_EQ(r.Body.count("&lt;/item&gt;"), 100000);
         EXPECT_TRUE(
             r.Body.endsWith("&lt;/DIDL-Lite&gt;</Result><NumberReturned>100000"
                             "</NumberReturned><TotalMatches>100000</TotalMatches><UpdateID>1"
                             "</UpdateID></u:BrowseResponse></s:Body></s:Envelope>\r\n"));
       },
       {5000, std::int64_t{128} << 20}},
      {"endless-answer",
       {},
       CMusic,
       [](R r, A) {
         EXPECT_EQ(r.Status, 200);
         EXPECT_FALSE(r.HasHeader("Content-Length"));
         // 4 << 20 is 4194304 bytes: the exchange stops at the read limit with no Content-Length
         // and no end of Result.
         EXPECT_GE(r.Raw.size(), 4 << 20); // the reader's limit, not an end
         EXPECT_FALSE(r.Body.contains("</Result>"));
       },
       {5000, 4 << 20}},
      {"billion-laughs",
       {},
       CMusic,
       [](R r, A) {
         // Checked as text only: the envelope carries a DOCTYPE with nested entities, and Result
         // starts with a reference to the last of them.
         EXPECT_TRUE(r.Body.contains("<!DOCTYPE s:Envelope [<!ENTITY lol0 \"lol\">"));
         EXPECT_TRUE(r.Body.contains("<!ENTITY lol9 \"&lol8;&lol8;"));
         EXPECT_TRUE(r.Body.contains("<Result>&lol9;&lt;DIDL-Lite"));
       }},
      {"external-entity",
       {},
       CMusic,
       [](R r, A a) {
         // The Result also refers to two external entities, one a file URL and one the server's
         // probe path.
         EXPECT_TRUE(r.Body.contains("<!ENTITY file SYSTEM \"file:///etc/passwd\">"));
         const QByteArray probe = "http://" + a.toUtf8() + ":52199/ContentDirectory/entity-probe";
         EXPECT_TRUE(r.Body.contains("<!ENTITY probe SYSTEM \"" + probe + "\">"));
         EXPECT_TRUE(r.Body.contains("<Result>&file;&probe;&lt;DIDL-Lite"));
         // The probe answers, so a reader that fetches it shows in the record.
         EXPECT_EQ(
             Exchange(a, RequestHead("GET", "/ContentDirectory/entity-probe", a, CWsPort)).Status,
             200);
       }},
      {"didl-entities",
       {},
       CMusic,
       [](R r, A) {
         // The same declarations and references appear inside the DIDL, after the envelope's layer
         // is removed, with all three references in the title.
         const QString result = ResultOf(r);
         EXPECT_TRUE(result.startsWith(u"<!DOCTYPE DIDL-Lite [<!ENTITY lol0 \"lol\">"));
         EXPECT_TRUE(result.contains(u"<!ENTITY file SYSTEM \"file:///etc/passwd\">"));
         EXPECT_TRUE(result.contains(u"<dc:title>&lol9;&file;&probe;</dc:title>"));
       }},
      // Per-item switches.
      {"title-controls", QStringLiteral("1001|Audio|400000|10|title-controls|Film & Co"), CMusic,
       [](R r, A) {
         EXPECT_EQ(r.Status, 200);
         // The title carries the raw bytes 0x01, 0x07 and 0x1b. XML 1.0 forbids those characters,
         // so even the envelope does not parse.
         EXPECT_TRUE(r.Body.contains("&lt;dc:title&gt;Film &amp;amp; Co \x01\x07\x1b[2J&lt;"));
         EXPECT_FALSE(ReadSoap(r.Body).Parsed); // not even the envelope is XML 1.0
       }},
      {"res-other-host", QStringLiteral("1001|Audio|400000|10|res-other-host|Film & Co"), CMusic,
       [](R r, A) {
         EXPECT_EQ(ReadDidl(ResultOf(r)).Objects.value(0).Res.value(0).Url,
                   u"http://127.0.0.254:52100/Music/F1001");
       }},
      {"res-file-url", QStringLiteral("1001|Audio|400000|10|res-file-url|Film & Co"), CMusic,
       [](R r, A) {
         // The URL has the file scheme while protocolInfo still claims http-get.
         const TRes res = ReadDidl(ResultOf(r)).Objects.value(0).Res.value(0);
         EXPECT_EQ(res.Url, u"file:///srv/ovsim/Music/F1001");
         EXPECT_TRUE(res.ProtocolInfo.startsWith(u"http-get:"));
       }},
      {"id-markup", QStringLiteral("1001|Audio|400000|10|id-markup|Film & Co"), CMusic,
       [](R r, A a) {
         // The ID holds a quote, an apostrophe, angle brackets and &; it must survive attribute
         // escaping in the DIDL and Escaped on the way back in.
         const QString id = ReadDidl(ResultOf(r)).Objects.value(0).Id;
         EXPECT_EQ(id, u"1$\"'<1001>&");
         const auto metadata = BrowseOk(a, {id, "BrowseMetadata"});
         EXPECT_EQ(Ids(metadata.Didl), QStringList{id});
       }},
      {"caption-promise", QStringLiteral("1001|Audio|400000|10|caption-promise|Film & Co"), CMusic,
       [](R r, A a) {
         // A second res points at the caption file, with the same URL in sec:CaptionInfoEx, and
         // the media port must serve it as text/srt.
         const TDidlObject item = ReadDidl(ResultOf(r)).Objects.value(0);
         const QString url = QStringLiteral("http://%1:52100/Captions/F1001.srt").arg(a);
         ASSERT_EQ(item.Res.size(), 2);
         EXPECT_EQ(item.Res[1].ProtocolInfo, u"http-get:*:text/srt:*");
         EXPECT_EQ(item.Res[1].Url, url);
         EXPECT_EQ(item.Caption, url);
         EXPECT_EQ(item.CaptionNamespace, u"http://www.sec.co.kr/");
         const auto caption =
             RawExchange(a, CMediaPort, RequestHead("GET", "/Captions/F1001.srt", a, CMediaPort));
         EXPECT_EQ(caption.Status, 200);
         EXPECT_TRUE(caption.Header("Content-Type").startsWith("text/srt"));
       }},
      {"undeclared-prefix", QStringLiteral("1001|Audio|400000|10|undeclared-prefix|Film & Co"),
       CMusic,
       [](R r, A) {
         // The sec prefix is used without its xmlns declaration, so the DIDL is not
         // namespace-well-formed and ReadDidl fails.
         const QString result = ResultOf(r);
         EXPECT_TRUE(result.contains(u"<sec:CaptionInfoEx sec:type=\"srt\">"));
         EXPECT_FALSE(result.contains(u"xmlns:sec"));
         EXPECT_FALSE(ReadDidl(result).Parsed);
       }},
  };
}

// Cases with a track line are per-item switches; the rest are applied with --cd-fault.
bool IsTrackSwitch(const TFaultCase &ACase) {
  return !ACase.Track.isEmpty();
}

TEST(SimDirectory, EachFaultSwitchShowsOnTheWire) {
  for (const auto &c : DirectoryFaultCases()) {
    SCOPED_TRACE(c.Fault);
    // 48 MB generated under AddressSanitizer outlasts the read time-out.
    if (UnderAddressSanitizer && QByteArray(c.Fault) == "huge-answer")
      continue;
    // One server per fault: browse-level faults change every answer.
    QStringList args = Tracks({IsTrackSwitch(c) ? c.Track : CPlainTrack});
    // A per-item switch is already in the track line, so --cd-fault is added only for browse-level
    // faults.
    if (!IsTrackSwitch(c))
      args << QStringLiteral("--cd-fault") << QLatin1String(c.Fault);
    // Every iteration uses the same address; the previous server goes out of scope at the end of
    // its iteration, before the next one is built.
    TSimServer server(Addr(46), args);
    ASSERT_TRUE(server.IsRunning()) << server.Error().toStdString();
    // One Browse built from the case's request, read with the case's options; the check then sees
    // both the answer and the address.
    c.Check(
        Exchange(Addr(46), ControlRequest(Addr(46), "Browse", BrowseBody(c.Request)), c.Options),
        Addr(46));
    // Nothing the faults do reaches beyond their answers: the media port still serves.
    EXPECT_EQ(
        RawExchange(Addr(46), CMediaPort, RequestHead("HEAD", "/Music/F1001", Addr(46), CMediaPort))
            .Status,
        200);
  }
}

TEST(SimDirectory, TrickleAnswerSendsItsBodyByteByByte) {
  TSimServer server(
      Addr(47), Tracks(CTable, {QStringLiteral("--cd-fault"), QStringLiteral("trickle-answer")}));
  ASSERT_TRUE(server.IsRunning()) << server.Error().toStdString();
  // The socket is handled by hand, not with RawExchange, so reading can stop after one second
  // instead of waiting for the whole body.
  const int fd = ConnectTo(Addr(47), CWsPort);
  ASSERT_GE(fd, 0);
  const QByteArray request = ControlRequest(Addr(47), "Browse", BrowseBody({}));
  // MSG_NOSIGNAL keeps a closed connection from raising SIGPIPE in the test process.
  ASSERT_EQ(::send(fd, request.constData(), static_cast<size_t>(request.size()), MSG_NOSIGNAL),
            request.size());
  // Read for one second: the head comes whole, the body at most a byte per
  // 100 ms, far short of its Content-Length.
  QByteArray received;
  QElapsedTimer clock;
  clock.start();
  // The loop is bounded by the clock and each poll waits 100 ms. A recv of 0 or less means the
  // peer closed or an error occurred, and ends the loop early.
  while (clock.elapsed() < 1000) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0)
      continue;
    char buffer[4096];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0)
      break;
    received.append(buffer, n);
  }
  ::close(fd);
  // The head is complete at the first blank line; everything after those 4 bytes counts as body.
  const qsizetype headEnd = received.indexOf("\r\n\r\n");
  ASSERT_GT(headEnd, 0) << received.toStdString();
  const QByteArray head = received.left(headEnd);
  const qsizetype at = head.indexOf("Content-Length: ");
  ASSERT_GT(at, 0);
  // 16 is the length of "Content-Length: ", so the value runs from there to the next '\r', e.g.
  // "Content-Length: 1234\r" gives 1234.
  const qint64 length = head.mid(at + 16, head.indexOf('\r', at) - at - 16).toLongLong();
  const qint64 body = received.size() - headEnd - 4;
  EXPECT_GT(length, 1000);
  // At one byte per 100 ms, about ten body bytes arrive in the second, well under 100, while the
  // declared length exceeds 1000.
  EXPECT_LT(body, 100);
}

TEST(SimDirectory, FaultsAreCheckedAndListedInTheHelp) {
  QProcess help;
  help.start(QStringLiteral(OVT_SIM_PATH), {QStringLiteral("--help")});
  ASSERT_TRUE(help.waitForFinished(10000));
  const QByteArray text = help.readAllStandardOutput();
  EXPECT_TRUE(text.contains("--cd-fault NAME"));
  // trickle-answer is not in the shared table because it has its own test, so it is added to the
  // list by hand.
  QList<QByteArray> names{"trickle-answer"};
  for (const auto &c : DirectoryFaultCases())
    names << c.Fault;
  for (const QByteArray &name : names)
    EXPECT_TRUE(text.contains("\n  " + name + ' ')) << name.toStdString();

  QProcess bad;
  bad.start(QStringLiteral(OVT_SIM_PATH),
            {QStringLiteral("--no-ssdp"), QStringLiteral("--address"), Addr(48),
             QStringLiteral("--cd-fault"), QStringLiteral("lying-total,no-such-fault")});
  ASSERT_TRUE(bad.waitForFinished(10000));
  EXPECT_EQ(bad.exitCode(), 2);
  EXPECT_TRUE(bad.readAllStandardError().contains("no-such-fault"));
}

} // namespace
