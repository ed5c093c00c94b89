// The simulator's web service and device description over real sockets,
// with each web-service fault.

#include "RawHttp.h"
#include "SimServer.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Every test's server listens on this one port; the tests tell their servers apart by the loopback
// address alone.
constexpr int CWsPort = 52199;

QString Addr(int ALast) {
  return QStringLiteral("127.0.5.%1").arg(ALast);
}

// Sends one raw GET for APath to port CWsPort and returns whatever came back. The request head
// names the same address and port that the connection uses, and the default options are used
// unless AOptions is given.
TRawResponse WsGet(const QString &AAddress, const QByteArray &APath,
                   const TRawOptions &AOptions = {}) {
  return RawExchange(AAddress, CWsPort, RequestHead("GET", APath, AAddress, CWsPort), AOptions);
}

// Builds the simulator's arguments for two tracks and appends AMore after them. Each --track value
// is key|media type|size|duration|behaviour|name, as test FileInfoGivesTheTrackAttributes confirms
// field by field. The first name needs XML escaping, the second key holds a space, and the second
// size of 5368709120 is above the 32-bit unsigned maximum of 4294967295.
QStringList TwoTracks(const QStringList &AMore = {}) {
  return QStringList{QStringLiteral("--no-ssdp"), QStringLiteral("--track"),
                     QStringLiteral("1001|Audio|10000000|200.5|well-behaved|Rock & <Roll>"),
                     QStringLiteral("--track"),
                     QStringLiteral("a b|Video|5368709120|3600|no-byte-seek|Second")} +
         AMore;
}

TEST(SimWebService, PlaylistListsKeyThenNameOfEveryTrack) {
  TSimServer server(Addr(10), TwoTracks());
  ASSERT_TRUE(server.IsRunning()) << server.Error().toStdString();
  const auto response = WsGet(Addr(10), "/OVWS/v1/Playback/Playlist?Zone=-1");
  EXPECT_EQ(response.Status, 200);
  // A Content-Length equal to the body size shows the whole body was read.
  EXPECT_EQ(response.ContentLength(), response.Body.size());
  EXPECT_TRUE(response.Header("Content-Type").startsWith("text/xml"));
  const QByteArray &xml = response.Body;
  EXPECT_TRUE(xml.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
  EXPECT_TRUE(xml.contains("<Response Status=\"OK\">"));
  // indexOf yields -1 when the text is absent. Since key1 >= 0 and each later position must be
  // greater than the one before it, the chain of EXPECT_LT checks proves all four fields are
  // present as well as in order.
  const qsizetype key1 = xml.indexOf("<Field Name=\"Key\">1001</Field>");
  const qsizetype name1 = xml.indexOf("<Field Name=\"Name\">Rock &amp; &lt;Roll&gt;</Field>");
  const qsizetype key2 = xml.indexOf("<Field Name=\"Key\">a b</Field>");
  const qsizetype name2 = xml.indexOf("<Field Name=\"Name\">Second</Field>");
  EXPECT_GE(key1, 0);
  EXPECT_LT(key1, name1);
  EXPECT_LT(name1, key2);
  EXPECT_LT(key2, name2);
  // Exactly one Item element is expected per --track given.
  EXPECT_EQ(xml.count("<Item>"), 2);
}

TEST(SimWebService, FileInfoGivesTheTrackAttributes) {
  TSimServer server(Addr(11), TwoTracks());
  ASSERT_TRUE(server.IsRunning()) << server.Error().toStdString();
  const auto first = WsGet(Addr(11), "/OVWS/v1/File/GetInfo?File=1001");
  EXPECT_EQ(first.Status, 200);
  const QByteArray &xml = first.Body;
  EXPECT_TRUE(xml.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
  // The Artist value and the prefixed Album element appear in no --track field; the test requires
  // the simulator to produce them anyway. Only the opening tag of Album is checked.
  for (const QByteArray &field :
       {QByteArray("<Field Name=\"Key\">1001</Field>"),
        QByteArray("<Field Name=\"Name\">Rock &amp; &lt;Roll&gt;</Field>"),
        QByteArray("<Field Name=\"Media Type\">Audio</Field>"),
        QByteArray("<Field Name=\"Duration\">200.5</Field>"),
        QByteArray("<Field Name=\"File Size\">10000000</Field>"),
        QByteArray("<Field Name=\"Artist\">Simon &amp; Friends</Field>"),
        QByteArray("<ov:Field Name=\"Album\">")})
    EXPECT_TRUE(xml.contains(field)) << field.toStdString();

  // The key is percent-decoded: "a b" is asked for as a%20b.
  const auto second = WsGet(Addr(11), "/OVWS/v1/File/GetInfo?File=a%20b");
  EXPECT_EQ(second.Status, 200);
  // The 5368709120 size must come back whole, so it is not cut to 32 bits anywhere on its way from
  // the argument to the XML.
  EXPECT_TRUE(second.Body.contains("<Field Name=\"File Size\">5368709120</Field>"));
  EXPECT_TRUE(second.Body.contains("<Field Name=\"Media Type\">Video</Field>"));

  // An unknown key, a missing File parameter and an unknown path each answer 404.
  EXPECT_EQ(WsGet(Addr(11), "/OVWS/v1/File/GetInfo?File=9999").Status, 404);
  EXPECT_EQ(WsGet(Addr(11), "/OVWS/v1/File/GetInfo").Status, 404);
  EXPECT_EQ(WsGet(Addr(11), "/OVWS/v1/Nothing").Status, 404);
}

TEST(SimWebService, DeviceDescriptionCarriesModelAndType) {
  TSimServer server(Addr(12),
                    TwoTracks({QStringLiteral("--model"), QStringLiteral("Orvane X"),
                               QStringLiteral("--description"), QStringLiteral("Den & Kitchen")}));
  ASSERT_TRUE(server.IsRunning()) << server.Error().toStdString();
  const auto response = WsGet(Addr(12), "/DeviceDescription.xml");
  EXPECT_EQ(response.Status, 200);
  const QByteArray &xml = response.Body;
  // The --model and --description values reach modelName and modelDescription with the ampersand
  // escaped, while friendlyName and the UDN are only checked for presence.
  EXPECT_TRUE(xml.contains("<deviceType>urn:schemas-upnp-org:device:MediaServer:1</deviceType>"));
  EXPECT_TRUE(xml.contains("<modelName>Orvane X</modelName>"));
  EXPECT_TRUE(xml.contains("<modelDescription>Den &amp; Kitchen</modelDescription>"));
  EXPECT_TRUE(xml.contains("<friendlyName>"));
  EXPECT_TRUE(xml.contains("<UDN>uuid:"));
}

TEST(SimWebService, Faults) {
  struct TCase {
    const char *Fault;
    QByteArray Path;
    std::function<void(const TRawResponse &)> Check;
  };
  const QByteArray playlist = "/OVWS/v1/Playback/Playlist?Zone=-1";
  const QByteArray info = "/OVWS/v1/File/GetInfo?File=1001";
  // Each row starts a fresh server with --ws-fault set to its Fault, sends one GET to its Path and
  // hands the response to its Check. The same fault appears with several paths.
  const TCase cases[] = {
      {"empty-playlist", playlist,
       [](const TRawResponse &r) {
         EXPECT_EQ(r.Status, 200);
         EXPECT_TRUE(r.Body.contains("<Response Status=\"OK\">"));
         EXPECT_FALSE(r.Body.contains("<Item>"));
       }},
      {"empty-playlist", info, [](const TRawResponse &r) { EXPECT_EQ(r.Status, 200); }},
      {"status-204", playlist,
       [](const TRawResponse &r) {
         EXPECT_EQ(r.Status, 204);
         EXPECT_TRUE(r.Body.isEmpty());
       }},
      {"status-204", info, [](const TRawResponse &r) { EXPECT_EQ(r.Status, 204); }},
      {"status-500", playlist, [](const TRawResponse &r) { EXPECT_EQ(r.Status, 500); }},
      {"status-500", info, [](const TRawResponse &r) { EXPECT_EQ(r.Status, 500); }},
      {"truncated", playlist,
       [](const TRawResponse &r) {
         EXPECT_EQ(r.Status, 200);
         // The truncated answer keeps its Content-Length consistent with the shorter body, so the
         // XML is cut short while the HTTP framing stays correct.
         EXPECT_EQ(r.ContentLength(), r.Body.size());
         EXPECT_TRUE(r.Body.startsWith("<?xml"));
         EXPECT_FALSE(r.Body.contains("</Response>"));
       }},
      {"truncated", "/DeviceDescription.xml", // the description is never faulty
       [](const TRawResponse &r) { EXPECT_TRUE(r.Body.contains("</root>")); }},
  };
  int address = 13;
  for (const auto &c : cases) {
    // Tags any failure inside this iteration with the fault and the path.
    SCOPED_TRACE(std::string(c.Fault) + " " + c.Path.toStdString());
    // The server is scoped to one iteration, so its destructor runs before the next case builds
    // another one on the same address.
    TSimServer server(Addr(address),
                      TwoTracks({QStringLiteral("--ws-fault"), QLatin1String(c.Fault)}));
    ASSERT_TRUE(server.IsRunning()) << server.Error().toStdString();
    c.Check(WsGet(Addr(address), c.Path));
  }
}

TEST(SimWebService, SlowAnswerStopsMidwayAndTheServerStillStops) {
  TSimServer server(Addr(14), TwoTracks({QStringLiteral("--ws-fault"), QStringLiteral("slow")}));
  ASSERT_TRUE(server.IsRunning()) << server.Error().toStdString();
  TRawOptions shortWait;
  // The 1500 ms timeout ends the read while the slow answer is still arriving.
  shortWait.TimeoutMs = 1500;
  const auto response = WsGet(Addr(14), "/OVWS/v1/Playback/Playlist?Zone=-1", shortWait);
  EXPECT_EQ(response.Status, 200);
  EXPECT_GT(response.Body.size(), 0);
  // A body larger than zero but smaller than Content-Length shows the answer stopped partway.
  EXPECT_LT(response.Body.size(), response.ContentLength());
  // Stop must return 0 even though a connection was left mid-answer.
  EXPECT_EQ(server.Stop(), 0);
}

} // namespace
