// Reading the wanted device element out of a device description document.

#include "DeviceFinder.h"
#include "UPnP_XmlStreamer.h"

#include <gtest/gtest.h>

#include <ostream>

using namespace Qt::StringLiterals;

namespace {

const QByteArray CMediaServer = "urn:schemas-upnp-org:device:MediaServer:1";

struct TDescriptionCase {
  const char *Name;
  QByteArray Xml;
  bool Found;
  QString Model;
  QString Description;
};

QByteArray Device(const QByteArray &AType, const QByteArray &AModel, const QByteArray &ADescription,
                  const QByteArray &AInner = {}) {
  return "<device><deviceType>" + AType + "</deviceType><friendlyName>x</friendlyName>" +
         "<modelDescription>" + ADescription + "</modelDescription><modelName>" + AModel +
         "</modelName>" + AInner + "</device>";
}

QByteArray Root(const QByteArray &ADevices) {
  return "<?xml version=\"1.0\"?>\r\n<root xmlns=\"urn:schemas-upnp-org:device-1-0\">"
         "<specVersion><major>1</major></specVersion>" +
         ADevices + "</root>";
}

// Names the case in test output instead of dumping its bytes.
void PrintTo(const TDescriptionCase &ACase, std::ostream *AOut) {
  *AOut << ACase.Name;
}

class DeviceDescriptionTest : public testing::TestWithParam<TDescriptionCase> {};

TEST_P(DeviceDescriptionTest, FindsTheDeviceOfTheType) {
  const TDescriptionCase &c = GetParam();
  TUPnP_XmlStream stream;
  stream.write(c.Xml);
  TUPnPDevice device;
  device.DocumentUrl = u"kept"_s;
  EXPECT_EQ(ReadDeviceDescription(stream, CMediaServer, device), c.Found);
  if (c.Found) {
    EXPECT_EQ(device.ModelName, c.Model);
    EXPECT_EQ(device.Description, c.Description);
  }
  EXPECT_EQ(device.DocumentUrl, u"kept"_s);
}

const QByteArray CRenderer = "urn:schemas-upnp-org:device:MediaRenderer:1";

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

} // namespace
