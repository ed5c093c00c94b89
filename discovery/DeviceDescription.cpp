// Reading a device description document.

#include "DeviceFinder.h"

#include "UPnP_XmlStreamer.h"

using namespace Qt::StringLiterals;

namespace {

// Device elements examined per description, so that a hostile document cannot
// make the reader scan its megabyte over and over.
constexpr int MaxDeviceElements = 32;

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

} // namespace

// The reader sees start tags only, so a field belongs to the device element
// whose start tag came last before it; a nested deviceList ends the fields of
// the device that holds it. Device descriptions list a device's own fields
// before its embedded devices, so this finds them.
bool ReadDeviceDescription(TUPnP_XmlStream &AStream, const QByteArray &AType,
                           TUPnPDevice &ADevice) {
  struct TFields {
    QByteArray Type, Model, Description;
    bool HasType = false, HasModel = false, HasDescription = false;
  } current;
  bool inDevice = false;
  int devices = 0;
  const auto matches = [&] { return inDevice && current.Type.trimmed() == AType; };
  const auto take = [&] {
    ADevice.ModelName = DecodeText(current.Model);
    ADevice.Description = DecodeText(current.Description);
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
    } else if (inDevice) {
      if (name == "deviceType" && !current.HasType) {
        current.Type = AStream.TagValue();
        current.HasType = true;
      } else if (name == "modelName" && !current.HasModel) {
        current.Model = AStream.TagValue();
        current.HasModel = true;
      } else if (name == "modelDescription" && !current.HasDescription) {
        current.Description = AStream.TagValue();
        current.HasDescription = true;
      }
    }
    AStream.NextTag();
  }
  return matches() && take();
}
