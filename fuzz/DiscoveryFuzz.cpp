// libFuzzer target for the readers of what devices send during a search. The
// same bytes are read as an SSDP search answer and as a device description.
// Checked: an accepted answer's location is an absolute "http" URL with a host
// that was taken from the datagram as it stood, and its product is one token;
// reading a description ends, the texts it hands out come from the
// document (no longer than it), the device's type is the searched one in some
// version, and a ContentDirectory URL is empty or an absolute "http" URL with
// a host.
#define FUZZ_TARGET_NAME "discovery_fuzz"
#include "DeviceFinder.h"
#include "FuzzCheck.h"
#include "UPnP_XmlStreamer.h"

#include <QUrl>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

const QByteArray MediaServerType = QByteArrayLiteral("urn:schemas-upnp-org:device:MediaServer:1");

void CheckSsdpAnswer(const QByteArray &AInput) {
  const std::optional<TSsdpAnswer> answer = ParseSsdpAnswer(AInput, MediaServerType);
  if (!answer)
    return;
  const QUrl url(answer->Location, QUrl::StrictMode);
  CHECK(url.isValid());
  CHECK(url.scheme() == QLatin1String("http"));
  CHECK(!url.host().isEmpty());
  // Taken from the datagram as it stood, decoded: bytes that are no UTF-8 are
  // accepted and read as U+FFFD, so the text is compared, not the bytes.
  CHECK(QString::fromUtf8(AInput).contains(answer->Location));
  CHECK(!answer->ServerProduct.contains(QLatin1Char(' ')));
  CHECK(answer->ServerProduct.size() <= AInput.size());
}

void CheckDeviceDescription(const QByteArray &AInput) {
  TUPnP_XmlStream stream;
  CHECK(stream.write(AInput) == AInput.size());
  TUPnPDevice device;
  device.DocumentUrl = QStringLiteral("http://127.0.0.1/description.xml");
  const bool found = ReadDeviceDescription(stream, MediaServerType, device);
  if (!found) {
    CHECK(device.ModelName.isEmpty() && device.Description.isEmpty());
    CHECK(device.FriendlyName.isEmpty() && device.ContentDirectory == TUPnPService{});
    return;
  }
  // Decoding only shrinks: one UTF-16 unit at most per byte, a reference to one character.
  CHECK(device.ModelName.size() <= AInput.size());
  CHECK(device.Description.size() <= AInput.size());
  CHECK(device.FriendlyName.size() <= AInput.size());
  CHECK(device.Udn.size() <= AInput.size());
  CHECK(SameTypeAnyVersion(device.DeviceType.toUtf8(), MediaServerType));
  for (const QString &serviceUrl :
       {device.ContentDirectory.ControlUrl, device.ContentDirectory.ScpdUrl}) {
    if (serviceUrl.isEmpty())
      continue;
    const QUrl url(serviceUrl, QUrl::StrictMode);
    CHECK(url.isValid());
    CHECK(url.scheme() == QLatin1String("http"));
    CHECK(!url.host().isEmpty());
    CHECK(serviceUrl.size() <= 2048);
  }
  CHECK(device.DocumentUrl == QStringLiteral("http://127.0.0.1/description.xml"));
  CHECK(stream.Data() == AInput); // reading left the document alone
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *AData, std::size_t ASize) {
  const QByteArray input(reinterpret_cast<const char *>(AData), static_cast<qsizetype>(ASize));
  CheckSsdpAnswer(input);
  CheckDeviceDescription(input);
  return 0;
}
