// Finding the ContentDirectory in a device description: where its control URL
// resolves to, which version it is, and what is said when there is none.

#include "DirectoryService.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

const QString DescriptionUrl = u"http://127.0.31.20:8200/rootDesc.xml"_s;

// AUrlBase is placed before the device, so {} leaves out URLBase and a full <URLBase> element adds
// one. The parts are joined without escaping.
QByteArray Description(const QByteArray &AUrlBase, const QByteArray &ADevice) {
  return "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\">"
         "<specVersion><major>1</major><minor>0</minor></specVersion>" +
         AUrlBase + ADevice + "</root>";
}

// Only the type and control URL vary; an empty AControl gives an empty controlURL element, which
// the NoControlUrl case relies on.
QByteArray Service(const QByteArray &AType, const QByteArray &AControl) {
  return "<service><serviceType>" + AType +
         "</serviceType><serviceId>urn:upnp-org:serviceId:x</serviceId>"
         "<SCPDURL>/scpd.xml</SCPDURL><controlURL>" +
         AControl + "</controlURL><eventSubURL>/evt</eventSubURL></service>";
}

// A service of another type. It is placed ahead of the ContentDirectory so that the lookup must
// skip it, and it stands alone where no ContentDirectory is wanted.
const QByteArray ConnectionManager =
    Service("urn:schemas-upnp-org:service:ConnectionManager:1", "/ctl/CM");

// In the first case the service type is padded with spaces and is expected back trimmed, and
// "/ctl/CD" resolves against the description URL. In the second, the relative "ctl/CD" resolves
// against the URLBase .../base/ to give .../base/ctl/CD. In the third, prefixed names and an
// embedded device are read: the friendly name expected is that of the inner device holding the
// service, and the absolute control URL keeps %3D undecoded.
TEST(DirectoryServiceTest, FindsTheServiceAndResolvesItsControlUrl) {
  const struct {
    const char *Name;
    QByteArray Description;
    QString ControlUrl;
    QString Type;
    QString FriendlyName;
  } cases[] = {
      {"RelativeToTheDescription",
       Description({}, "<device><friendlyName>Shelf</friendlyName><serviceList>" +
                           ConnectionManager +
                           Service(" urn:schemas-upnp-org:service:ContentDirectory:1 ", "/ctl/CD") +
                           "</serviceList></device>"),
       u"http://127.0.31.20:8200/ctl/CD"_s, u"urn:schemas-upnp-org:service:ContentDirectory:1"_s,
       u"Shelf"_s},
      {"RelativeToUrlBase",
       Description("<URLBase>http://127.0.31.20:8200/base/</URLBase>",
                   "<device><friendlyName>B</friendlyName><serviceList>" +
                       Service("urn:schemas-upnp-org:service:ContentDirectory:1", "ctl/CD") +
                       "</serviceList></device>"),
       u"http://127.0.31.20:8200/base/ctl/CD"_s,
       u"urn:schemas-upnp-org:service:ContentDirectory:1"_s, u"B"_s},
      {"EmbeddedDeviceWithPrefixesAndVersion2",
       "<d:root "
       "xmlns:d=\"urn:schemas-upnp-org:device-1-0\"><d:device><d:friendlyName>Hub</d:friendlyName>"
       "<d:deviceList><d:device><d:friendlyName>Library</d:friendlyName><d:serviceList>"
       "<d:service><d:serviceType>urn:schemas-upnp-org:service:ContentDirectory:2</d:serviceType>"
       "<d:controlURL>http://127.0.31.20:8200/upnp/cd?x=%3D</d:controlURL></d:service>"
       "</d:serviceList></d:device></d:deviceList></d:device></d:root>",
       u"http://127.0.31.20:8200/upnp/cd?x=%3D"_s,
       u"urn:schemas-upnp-org:service:ContentDirectory:2"_s, u"Library"_s},
  };
  for (const auto &c : cases) {
    // The cases share one loop, so the trace names the case in any failure message.
    SCOPED_TRACE(c.Name);
    const TDirectoryServiceLookup lookup = ReadDirectoryService(c.Description, DescriptionUrl);
    // A failed ASSERT returns from the whole test body, so the cases after the first missing
    // service are not run.
    ASSERT_TRUE(lookup.Service.has_value()) << lookup.Error.toStdString();
    EXPECT_EQ(lookup.Service->DescriptionUrl, DescriptionUrl);
    EXPECT_EQ(lookup.Service->ControlUrl, c.ControlUrl);
    EXPECT_EQ(lookup.Service->ServiceType, c.Type);
    EXPECT_EQ(lookup.FriendlyName, c.FriendlyName);
  }
}

// The errors are matched as substrings, so each case fixes only a telling phrase. NotXml feeds an
// HTTP status line where XML belongs. The DOCTYPE case defines an entity and uses it in the
// control URL, and expects the declaration itself to be named in the error.
TEST(DirectoryServiceTest, SaysWhyThereIsNone) {
  const struct {
    const char *Name;
    QByteArray Description;
    QString Error;
  } cases[] = {
      {"OnlyConnectionManager",
       Description({}, "<device><serviceList>" + ConnectionManager + "</serviceList></device>"),
       u"lists no ContentDirectory"_s},
      {"NoControlUrl",
       Description({}, "<device><serviceList>" +
                           Service("urn:schemas-upnp-org:service:ContentDirectory:1", "") +
                           "</serviceList></device>"),
       u"no control URL"_s},
      {"NotXml", "HTTP/1.1 200 OK", u"not well-formed XML at line 1"_s},
      {"DocumentTypeDeclaration",
       "<!DOCTYPE root [<!ENTITY a \"x\">]>" +
           Description({}, "<device><serviceList>" +
                               Service("urn:schemas-upnp-org:service:ContentDirectory:1", "/&a;") +
                               "</serviceList></device>"),
       u"document type declaration"_s},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    const TDirectoryServiceLookup lookup = ReadDirectoryService(c.Description, DescriptionUrl);
    EXPECT_FALSE(lookup.Service.has_value());
    // On a mismatch, the whole error text is printed to show the actual wording.
    EXPECT_TRUE(lookup.Error.contains(c.Error)) << lookup.Error.toStdString();
  }
}

TEST(DirectoryServiceTest, ControlUrlOffTheDeviceIsFoundButNotBrowsed) {
  const TDirectoryServiceLookup lookup = ReadDirectoryService(
      Description("<URLBase>http://127.0.31.21:8200/</URLBase>",
                  "<device><serviceList>" +
                      Service("urn:schemas-upnp-org:service:ContentDirectory:1", "/ctl/CD") +
                      "</serviceList></device>"),
      DescriptionUrl);
  ASSERT_TRUE(lookup.Service.has_value());
  EXPECT_EQ(lookup.Service->ControlUrl, u"http://127.0.31.21:8200/ctl/CD"_s);
  const TBrowseResult result =
      BrowseContentDirectory(*lookup.Service, u"0"_s, TBrowseFlag::DirectChildren);
  EXPECT_FALSE(result.Ok);
  EXPECT_TRUE(result.Error.contains(u"not on the description's host 127.0.31.20:8200"_s))
      << result.Error.toStdString();
  // An empty RequestHeads shows that the refusal came before any request was sent.
  EXPECT_TRUE(result.RequestHeads.isEmpty());
}

} // namespace
