// Reading the wanted device element out of a device description document:
// its texts, and its ContentDirectory service with the URLs resolved.

#include "DeviceFinder.h"
#include "UPnP_XmlStreamer.h"

#include <gtest/gtest.h>

#include <ostream>

using namespace Qt::StringLiterals;

namespace {

// The wanted type for every case in the first suite; it is passed to ReadDeviceDescription and
// compared against each deviceType element in the document.
const QByteArray CMediaServer = "urn:schemas-upnp-org:device:MediaServer:1";

// One document and what reading it should give: Found is the expected return value, and Model and
// Description are the expected ModelName and Description, which are checked only when Found is
// true.
struct TDescriptionCase {
  // Used both as the gtest parameter name and by PrintTo, so it must hold only letters, digits and
  // underscores, as gtest requires of parameter names.
  const char *Name;
  QByteArray Xml;
  bool Found;
  QString Model;
  QString Description;
};

// Builds one device element with its type, a fixed friendly name, a model description and a model
// name. AInner goes just before the closing tag, so a deviceList of embedded devices nests inside
// this device.
QByteArray Device(const QByteArray &AType, const QByteArray &AModel, const QByteArray &ADescription,
                  const QByteArray &AInner = {}) {
  // The first + joins a literal with a QByteArray, so every later + works on QByteArray. Nothing
  // is escaped: arguments go into the XML as raw bytes, with any entity references left as
  // written.
  return "<device><deviceType>" + AType + "</deviceType><friendlyName>x</friendlyName>" +
         "<modelDescription>" + ADescription + "</modelDescription><modelName>" + AModel +
         "</modelName>" + AInner + "</device>";
}

// Wraps devices in a root element that has the default device namespace and an XML declaration
// ending in CR LF. ADevices is inserted unchanged, so cases may pass unbalanced markup, as
// UnterminatedModelName does.
QByteArray Root(const QByteArray &ADevices) {
  // The two adjacent literals join at compile time into one, and only the + with ADevices builds a
  // QByteArray.
  return "<?xml version=\"1.0\"?>\r\n<root xmlns=\"urn:schemas-upnp-org:device-1-0\">"
         "<specVersion><major>1</major></specVersion>" +
         ADevices + "</root>";
}

// Names the case in test output instead of dumping its bytes.
void PrintTo(const TDescriptionCase &ACase, std::ostream *AOut) {
  *AOut << ACase.Name;
}

// Parameterized by TDescriptionCase, so each case runs as its own test, named by the lambda at the
// end of the instantiation.
class DeviceDescriptionTest : public testing::TestWithParam<TDescriptionCase> {};

TEST_P(DeviceDescriptionTest, FindsTheDeviceOfTheType) {
  const TDescriptionCase &c = GetParam();
  TUPnP_XmlStream stream;
  // The whole document is written before reading starts, so the reader sees the complete text in
  // one pass.
  stream.write(c.Xml);
  TUPnPDevice device;
  // A marker value that must survive reading, whether or not the device is found.
  device.DocumentUrl = u"kept"_s;
  // The return value says whether a device of the wanted type was found anywhere in the document,
  // embedded devices included.
  EXPECT_EQ(ReadDeviceDescription(stream, CMediaServer, device), c.Found);
  // When no device is found, nothing constrains what the reader leaves in the text fields.
  if (c.Found) {
    EXPECT_EQ(device.ModelName, c.Model);
    EXPECT_EQ(device.Description, c.Description);
  }
  // Checked for every case, including EmptyDocument and NotXml, where reading fails at once.
  EXPECT_EQ(device.DocumentUrl, u"kept"_s);
}

// Differs from CMediaServer in the device name, not in the version, so matching a type in any
// version still rejects it.
const QByteArray CRenderer = "urn:schemas-upnp-org:device:MediaRenderer:1";

// Embedded matches give the inner device's texts; a matching outer device wins over an inner one
// of another type. The type is compared after trimming blanks, but model texts are kept verbatim.
// The five predefined entities and numeric references are decoded (&#169; gives U+00A9, &#x41;
// gives A), while an unknown entity, a lone ampersand and &#xD800; stay as written. An unclosed
// modelName still finds the device, but with empty texts. EndlessUnclosedDevices opens 30000 × 3 =
// 90000 nested elements, and false is expected.
INSTANTIATE_TEST_SUITE_P(
    Documents, DeviceDescriptionTest,
    testing::Values(
        TDescriptionCase{"RootDevice", Root(Device(CMediaServer, "Orvane", "Orvane Media Server")),
                         true, u"Orvane"_s, u"Orvane Media Server"_s},
        TDescriptionCase{"EmbeddedDevice",
                         Root(Device(CRenderer, "Box", "A box",
                                     "<deviceList>" + Device(CMediaServer, "Orvane", "Inner") +
                                         "</deviceList>")),
                         true, u"Orvane"_s, u"Inner"_s},
        TDescriptionCase{
            "RootBeforeEmbeddedOfOtherType",
            Root(Device(CMediaServer, "Orvane", "Outer",
                        "<deviceList>" + Device(CRenderer, "Other", "Inner") + "</deviceList>")),
            true, u"Orvane"_s, u"Outer"_s},
        TDescriptionCase{
            "SecondEmbeddedDevice",
            Root(Device(CRenderer, "Box", "A box",
                        "<deviceList>" + Device(CRenderer, "R", "Renderer") +
                            Device(CMediaServer, "Orvane", "Second") + "</deviceList>")),
            true, u"Orvane"_s, u"Second"_s},
        TDescriptionCase{
            "NoDeviceOfTheType", Root(Device(CRenderer, "Orvane", "Renderer")), false, {}, {}},
        TDescriptionCase{"TypeWithBlanksAround",
                         Root(Device("\r\n  " + CMediaServer + " ", "Orvane", "Spaced")), true,
                         u"Orvane"_s, u"Spaced"_s},
        TDescriptionCase{"ValuesKeptUntrimmed",
                         Root(Device(CMediaServer, "Orvane ", " Two  spaces ")), true, u"Orvane "_s,
                         u" Two  spaces "_s},
        TDescriptionCase{"ReferencesDecoded",
                         Root(Device(CMediaServer, "Orvane",
                                     "Simon &amp; Friends &lt;Live&gt; &#169;&#x41;&quot;&apos; "
                                     "&bogus; & &#xD800;")),
                         true, u"Orvane"_s,
                         u"Simon & Friends <Live> \u00A9A\"' &bogus; & &#xD800;"_s},
        TDescriptionCase{"Utf8Text",
                         Root(Device(CMediaServer, "Orvane", "Caf\xC3\xA9\xC2\xA0Server")), true,
                         u"Orvane"_s, u"Caf\u00E9\u00A0Server"_s},
        TDescriptionCase{"PrefixedTags",
                         "<u:root xmlns:u=\"urn:schemas-upnp-org:device-1-0\"><u:device>"
                         "<u:deviceType>" +
                             CMediaServer +
                             "</u:deviceType><u:modelName>Orvane</u:modelName>"
                             "<u:modelDescription>Prefixed</u:modelDescription></u:device>"
                             "</u:root>",
                         true, u"Orvane"_s, u"Prefixed"_s},
        TDescriptionCase{"MissingFieldsAreEmpty",
                         Root("<device><deviceType>" + CMediaServer + "</deviceType></device>"),
                         true,
                         {},
                         {}},
        TDescriptionCase{
            "UnterminatedModelName",
            Root("<device><deviceType>" + CMediaServer + "</deviceType><modelName>Orvane"),
            true,
            {},
            {}},
        TDescriptionCase{"EmptyDocument", {}, false, {}, {}},
        TDescriptionCase{"NotXml", "HTTP/1.1 200 OK\r\n\r\nhello", false, {}, {}},
        TDescriptionCase{"EndlessUnclosedDevices",
                         QByteArray("<device><deviceType><modelName>").repeated(30000),
                         false,
                         {},
                         {}}),
    [](const testing::TestParamInfo<TDescriptionCase> &AInfo) { return AInfo.param.Name; });

// --- the whole record: type in any version, names, UDN, ContentDirectory ------

const QString CDocument = u"http://10.0.0.7:8200/desc/root.xml"_s;
// The ContentDirectory type written into the record documents; CDirectory is its QString form for
// the expectations.
const QByteArray CDirectory1 = "urn:schemas-upnp-org:service:ContentDirectory:1";

// Only the type, controlURL and SCPDURL vary, the three fields a TUPnPService is compared on;
// serviceId and eventSubURL are fixed filler.
QByteArray Service(const QByteArray &AType, const QByteArray &AControl, const QByteArray &AScpd) {
  return "<service><serviceType>" + AType + "</serviceType><serviceId>urn:upnp-org:serviceId:x" +
         "</serviceId><controlURL>" + AControl + "</controlURL><eventSubURL>/ev</eventSubURL>" +
         "<SCPDURL>" + AScpd + "</SCPDURL></service>";
}

// The default friendly name carries an entity, so every default case also checks decoding
// (expected "Den & Attic"). The UDN has blanks around it and is expected trimmed. AInner follows
// the serviceList, so embedded devices come after the outer device's services.
QByteArray Server(const QByteArray &AType, const QByteArray &AServices,
                  const QByteArray &AName = "Den &amp; Attic", const QByteArray &AInner = {}) {
  return "<device><deviceType>" + AType + "</deviceType><friendlyName>" + AName +
         "</friendlyName><modelName>Box</modelName><UDN> uuid:1234 </UDN><serviceList>" +
         AServices + "</serviceList>" + AInner + "</device>";
}

// A service of another type, placed before the ContentDirectory in RelativeToTheDocument and
// standing alone in NoContentDirectory.
const QByteArray CConnectionManager =
    Service("urn:schemas-upnp-org:service:ConnectionManager:1", "/cm/control", "/cm.xml");

// Expected is a whole device, checked field by field and then with operator==.
struct TRecordCase {
  const char *Name;
  QByteArray Xml;
  TUPnPDevice Expected; // DocumentUrl is CDocument
};

// As for TDescriptionCase, gtest finds this overload by argument-dependent lookup and prints the
// case name instead of the document bytes.
void PrintTo(const TRecordCase &ACase, std::ostream *AOut) {
  *AOut << ACase.Name;
}

// Mirrors what Server writes: model "Box" and UDN "uuid:1234" without the surrounding blanks.
// DocumentUrl is CDocument, as the test presets. Description stays empty because Server writes no
// modelDescription.
TUPnPDevice Expected(const QString &AType, const QString &AName, const TUPnPService &ADirectory) {
  TUPnPDevice device;
  device.ModelName = u"Box"_s;
  device.DocumentUrl = CDocument;
  device.DeviceType = AType;
  device.FriendlyName = AName;
  device.Udn = u"uuid:1234"_s;
  device.ContentDirectory = ADirectory;
  return device;
}

// These constants are ASCII, so fromLatin1 gives the same text as the byte strings.
const QString CServer1 = QString::fromLatin1(CMediaServer);
// A newer version of the searched type; AbsoluteUrlsAndANewerVersion expects it to be found, with
// this string kept in DeviceType.
const QString CServer2 = u"urn:schemas-upnp-org:device:MediaServer:2"_s;
const QString CDirectory = QString::fromLatin1(CDirectory1);

class DeviceRecordTest : public testing::TestWithParam<TRecordCase> {};

// Reading must succeed in every case. The field checks come before the whole-record comparison, so
// a failure names the field that differs.
TEST_P(DeviceRecordTest, ReadsTheDeviceAndItsContentDirectory) {
  TUPnP_XmlStream stream;
  stream.write(GetParam().Xml);
  TUPnPDevice device;
  device.DocumentUrl = CDocument;
  ASSERT_TRUE(ReadDeviceDescription(stream, CMediaServer, device));
  EXPECT_EQ(device.DeviceType, GetParam().Expected.DeviceType);
  EXPECT_EQ(device.FriendlyName, GetParam().Expected.FriendlyName);
  EXPECT_EQ(device.Udn, GetParam().Expected.Udn);
  EXPECT_EQ(device.ContentDirectory.ServiceType, GetParam().Expected.ContentDirectory.ServiceType);
  EXPECT_EQ(device.ContentDirectory.ControlUrl, GetParam().Expected.ContentDirectory.ControlUrl);
  EXPECT_EQ(device.ContentDirectory.ScpdUrl, GetParam().Expected.ContentDirectory.ScpdUrl);
  // This also covers fields not checked above: ModelName, Description and DocumentUrl.
  EXPECT_EQ(device, GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Documents, DeviceRecordTest,
    testing::Values(
        TRecordCase{
            "RelativeToTheDocument",
            Root(Server(CMediaServer, CConnectionManager + Service(CDirectory1, "ctl/ContentDir",
                                                                   "/ContentDir.xml"))),
            Expected(CServer1, u"Den & Attic"_s,
                     {CDirectory, u"http://10.0.0.7:8200/desc/ctl/ContentDir"_s,
                      u"http://10.0.0.7:8200/ContentDir.xml"_s})},
        TRecordCase{"RelativeToUrlBase",
                    "<root><URLBase>http://10.0.0.9:49152/base/</URLBase>" +
                        Server(CMediaServer, Service(CDirectory1, "cd/control", "/cd/scpd.xml")) +
                        "</root>",
                    Expected(CServer1, u"Den & Attic"_s,
                             {CDirectory, u"http://10.0.0.9:49152/base/cd/control"_s,
                              u"http://10.0.0.9:49152/cd/scpd.xml"_s})},
        TRecordCase{"UrlBaseOnNoAddressTakesTheDocumentsHost",
                    "<root><URLBase>http://0.0.0.0:49152/</URLBase>" +
                        Server(CMediaServer, Service(CDirectory1, "cd/control", "cd/scpd.xml")) +
                        "</root>",
                    Expected(CServer1, u"Den & Attic"_s,
                             {CDirectory, u"http://10.0.0.7:49152/cd/control"_s,
                              u"http://10.0.0.7:49152/cd/scpd.xml"_s})},
        TRecordCase{"UrlBaseThatIsNoHttpUrlIsIgnored",
                    "<root><URLBase>file:///etc/</URLBase>" +
                        Server(CMediaServer, Service(CDirectory1, "passwd", "/scpd.xml")) +
                        "</root>",
                    Expected(CServer1, u"Den & Attic"_s,
                             {CDirectory, u"http://10.0.0.7:8200/desc/passwd"_s,
                              u"http://10.0.0.7:8200/scpd.xml"_s})},
        TRecordCase{"AbsoluteUrlsAndANewerVersion",
                    Root(Server(CServer2.toLatin1(),
                                Service("urn:schemas-upnp-org:service:ContentDirectory:4",
                                        "http://10.0.0.8:80/cd", "http://10.0.0.8:80/cd.xml"))),
                    Expected(CServer2, u"Den & Attic"_s,
                             {u"urn:schemas-upnp-org:service:ContentDirectory:4"_s,
                              u"http://10.0.0.8:80/cd"_s, u"http://10.0.0.8:80/cd.xml"_s})},
        TRecordCase{"UrlsThatAreNoHttpUrlsAreLeftEmpty",
                    Root(Server(CMediaServer,
                                Service(CDirectory1, "javascript:alert(1)", "file:///etc/passwd"))),
                    Expected(CServer1, u"Den & Attic"_s, {CDirectory, {}, {}})},
        TRecordCase{
            "OverlongUrlIsLeftEmpty",
            Root(Server(CMediaServer, Service(CDirectory1, "/" + QByteArray(3000, 'c'), "/s.xml"))),
            Expected(CServer1, u"Den & Attic"_s,
                     {CDirectory, {}, u"http://10.0.0.7:8200/s.xml"_s})},
        TRecordCase{"NoContentDirectory", Root(Server(CMediaServer, CConnectionManager)),
                    Expected(CServer1, u"Den & Attic"_s, {})},
        TRecordCase{"FirstContentDirectoryCounts",
                    Root(Server(CMediaServer, Service(CDirectory1, "/first", "/first.xml") +
                                                  Service(CDirectory1, "/second", "/2.xml"))),
                    Expected(CServer1, u"Den & Attic"_s,
                             {CDirectory, u"http://10.0.0.7:8200/first"_s,
                              u"http://10.0.0.7:8200/first.xml"_s})},
        TRecordCase{"ServicesOfTheEmbeddedDeviceOnly",
                    Root(Server(CRenderer, Service(CDirectory1, "/outer", "/outer.xml"), "Outer",
                                "<deviceList>" +
                                    Server(CMediaServer,
                                           Service(CDirectory1, "/inner", "/inner.xml"), "Inner") +
                                    "</deviceList>")),
                    Expected(CServer1, u"Inner"_s,
                             {CDirectory, u"http://10.0.0.7:8200/inner"_s,
                              u"http://10.0.0.7:8200/inner.xml"_s})},
        TRecordCase{"RootWithoutServicesGetsNoneOfTheEmbeddedOnes",
                    Root(Server(CMediaServer, {}, "Outer",
                                "<deviceList>" +
                                    Server(CRenderer, Service(CDirectory1, "/inner", "/inner.xml"),
                                           "Inner") +
                                    "</deviceList>")),
                    Expected(CServer1, u"Outer"_s, {})}),
    [](const testing::TestParamInfo<TRecordCase> &AInfo) { return AInfo.param.Name; });

// Types match when they agree up to the last colon and both end in a digit version; the version
// may differ. An empty, non-digit, negative or ten-digit version fails, as do a missing version,
// another domain, ":1" and empty input.
TEST(SameTypeAnyVersionTest, SameTypeInAnyVersion) {
  const struct {
    QByteArrayView A, B;
    bool Same;
  } cases[] = {
      {"urn:schemas-upnp-org:device:MediaServer:1", "urn:schemas-upnp-org:device:MediaServer:1",
       true},
      {"urn:schemas-upnp-org:device:MediaServer:1", "urn:schemas-upnp-org:device:MediaServer:4",
       true},
      {"urn:schemas-upnp-org:device:MediaServer:1", "urn:schemas-upnp-org:device:MediaRenderer:1",
       false},
      {"urn:schemas-upnp-org:device:MediaServer:1",
       "urn:schemas-upnp-org:device:MediaServer:", false},
      {"urn:schemas-upnp-org:device:MediaServer:1", "urn:schemas-upnp-org:device:MediaServer:x",
       false},
      {"urn:schemas-upnp-org:device:MediaServer:1", "urn:schemas-upnp-org:device:MediaServer:-1",
       false},
      {"urn:schemas-upnp-org:device:MediaServer:1",
       "urn:schemas-upnp-org:device:MediaServer:1234567890", false},
      {"urn:schemas-upnp-org:device:MediaServer:1", "urn:schemas-upnp-org:device:MediaServer",
       false},
      {"urn:schemas-upnp-org:device:MediaServer:1", "urn:evil:device:MediaServer:1", false},
      {"ssdp:all", "urn:schemas-upnp-org:device:MediaServer:1", false},
      {":1", ":1", false},
      {"", "", false},
  };
  for (const auto &c : cases) {
    // The views come from string literals, so data() is null-terminated and prints as text.
    EXPECT_EQ(SameTypeAnyVersion(c.A, c.B), c.Same) << c.A.data() << " / " << c.B.data();
    // Each pair is also checked in reverse, so the relation must be symmetric.
    EXPECT_EQ(SameTypeAnyVersion(c.B, c.A), c.Same) << c.B.data() << " / " << c.A.data();
  }
}

} // namespace
