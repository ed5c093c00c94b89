// Reading a device description document.

#include "DeviceFinder.h"

#include "UPnP_XmlStreamer.h"

#include <QUrl>

using namespace Qt::StringLiterals;

namespace {

// Device elements examined per description, so that a hostile document cannot
// make the reader scan its megabyte over and over.
constexpr int MaxDeviceElements = 32;
// The same for service elements, all devices together.
constexpr int MaxServiceElements = 128;

// Turns the character and entity references of an element's text into characters.
QString DecodeText(const QByteArray &ARaw) {
  const QString raw = QString::fromUtf8(ARaw);
  if (!raw.contains(u'&'))
    return raw;
  QString text;
  text.reserve(raw.size());
  for (qsizetype i = 0; i < raw.size(); ++i) {
    const qsizetype semi = raw[i] == u'&' ? raw.indexOf(u';', i + 1) : -1;
    if (semi < 0 || semi - i > 12) {
      text += raw[i];
      continue;
    }
    const QStringView name = QStringView(raw).mid(i + 1, semi - i - 1);
    char32_t code = 0;
    if (name == u"lt")
      code = u'<';
    else if (name == u"gt")
      code = u'>';
    else if (name == u"amp")
      code = u'&';
    else if (name == u"quot")
      code = u'"';
    else if (name == u"apos")
      code = u'\'';
    else if (name.startsWith(u'#')) {
      bool ok = false;
      const uint value = name.size() > 1 && (name[1] == u'x' || name[1] == u'X')
                             ? name.mid(2).toUInt(&ok, 16)
                             : name.mid(1).toUInt(&ok, 10);
      if (ok && value > 0 && value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF))
        code = value;
    }
    if (code == 0) {
      text += raw[i];
      continue;
    }
    text += QString::fromUcs4(&code, 1);
    i = semi;
  }
  return text;
}

// A resolved service URL longer than this is no URL of a device we can use.
constexpr int MaxServiceUrlLength = 2048;

// ARelative resolved against ABase: an absolute "http" URL with a host, or empty.
QString ResolvedUrl(const QUrl &ABase, const QByteArray &ARelative) {
  const QString relative = DecodeText(ARelative).trimmed();
  if (relative.isEmpty() || relative.size() > MaxServiceUrlLength)
    return {};
  const QUrl url = ABase.resolved(QUrl(relative));
  const QString text = url.toString(QUrl::FullyEncoded);
  if (!url.isValid() || url.scheme() != u"http"_s || url.host().isEmpty() ||
      text.size() > MaxServiceUrlLength)
    return {};
  return text;
}

// The base of a description's relative URLs: its URLBase when that is an
// "http" URL (on 0.0.0.0 it takes the document's host), else the document's own URL.
QUrl UrlBase(const QByteArray &AUrlBase, const QString &ADocumentUrl) {
  const QUrl document(ADocumentUrl);
  QUrl base(DecodeText(AUrlBase).trimmed());
  if (!base.isValid() || base.scheme() != u"http"_s || base.host().isEmpty())
    return document;
  if (base.host() == u"0.0.0.0"_s && !document.host().isEmpty())
    base.setHost(document.host());
  return base;
}

bool IsContentDirectory(const QByteArray &AServiceType) {
  return SameTypeAnyVersion(AServiceType.trimmed(),
                            "urn:schemas-upnp-org:service:ContentDirectory:1");
}

} // namespace

// The reader sees start tags only, so a field belongs to the device element
// whose start tag came last before it (a service's fields to the service whose
// start tag came last); a nested deviceList ends the fields of the device that
// holds it. Device descriptions list a device's own fields and services before
// its embedded devices, so this finds them.
bool ReadDeviceDescription(TUPnP_XmlStream &AStream, const QByteArray &AType,
                           TUPnPDevice &ADevice) {
  // The first occurrence of each field counts.
  struct TField {
    QByteArray Text;
    bool Seen = false;
    void Take(TUPnP_XmlStream &AFrom) {
      if (!Seen)
        Text = AFrom.TagValue();
      Seen = true;
    }
  };
  struct TService {
    TField Type, Control, Scpd;
  };
  struct TFields {
    TField Type, Model, Description, FriendlyName, Udn;
    TService Service;   // the service being read
    TService Directory; // the first ContentDirectory of the device
    bool InService = false;
    bool HasDirectory = false;
  } current;
  TField urlBase;
  bool inDevice = false;
  int devices = 0;
  int services = 0;
  const auto endService = [&] {
    if (current.InService && !current.HasDirectory &&
        IsContentDirectory(current.Service.Type.Text)) {
      current.Directory = current.Service;
      current.HasDirectory = true;
    }
    current.Service = {};
    current.InService = false;
  };
  const auto matches = [&] {
    endService();
    return inDevice && SameTypeAnyVersion(current.Type.Text.trimmed(), AType);
  };
  const auto take = [&] {
    ADevice.ModelName = DecodeText(current.Model.Text);
    ADevice.Description = DecodeText(current.Description.Text);
    ADevice.DeviceType = DecodeText(current.Type.Text.trimmed());
    ADevice.FriendlyName = DecodeText(current.FriendlyName.Text);
    ADevice.Udn = DecodeText(current.Udn.Text.trimmed());
    ADevice.ContentDirectory = {};
    if (current.HasDirectory) {
      const QUrl base = UrlBase(urlBase.Text, ADevice.DocumentUrl);
      ADevice.ContentDirectory = {DecodeText(current.Directory.Type.Text.trimmed()),
                                  ResolvedUrl(base, current.Directory.Control.Text),
                                  ResolvedUrl(base, current.Directory.Scpd.Text)};
    }
    return true;
  };

  AStream.ResetParser();
  while (!AStream.Eof()) {
    const QByteArray name = AStream.TagName();
    if (name == "device" || name == "deviceList") {
      if (matches())
        return take();
      inDevice = name == "device";
      current = {};
      if (inDevice && ++devices > MaxDeviceElements)
        return false;
    } else if (name == "URLBase") {
      urlBase.Take(AStream);
    } else if (inDevice) {
      if (name == "service") {
        endService();
        current.InService = ++services <= MaxServiceElements;
      } else if (current.InService && name == "serviceType")
        current.Service.Type.Take(AStream);
      else if (current.InService && name == "controlURL")
        current.Service.Control.Take(AStream);
      else if (current.InService && name == "SCPDURL")
        current.Service.Scpd.Take(AStream);
      else if (name == "deviceType")
        current.Type.Take(AStream);
      else if (name == "modelName")
        current.Model.Take(AStream);
      else if (name == "modelDescription")
        current.Description.Take(AStream);
      else if (name == "friendlyName")
        current.FriendlyName.Take(AStream);
      else if (name == "UDN")
        current.Udn.Take(AStream);
    }
    AStream.NextTag();
  }
  return matches() && take();
}
