/*
 * Builds the URLs of a media server's web service and media port, fetches its playlist and a
 * track's field list, and turns those fields into a test target. ReadAnswer GETs a URL into a
 * TUPnP_XmlStream with a body cap, and only a complete answer with status 200 counts.
 * FetchPlaylist and FetchTrackAttributes then walk the received tags under a time budget, picking
 * "Field" elements by their Name attribute. An exception during a fetch ends the walk but keeps
 * what was already collected. TestTargetOf reads fields through AttributeValue and builds the
 * media URL with BuildMediaUrl, HostForUrl and PercentEncoded.
 */
#include "WebService.h"

#include "HttpClient.h"
#include "UPnP_XmlStreamer.h"

#include <QByteArrayView>
#include <QDeadlineTimer>
#include <QUrl>

#include <exception>
#include <string_view>

using namespace Qt::StringLiterals;

namespace WebService {

namespace {

// GETs AUrl into AXml; true when the answer is complete and its status is 200.
bool ReadAnswer(const QString &AUrl, TUPnP_XmlStream &AXml) {
  THttpClient client({}, WebServiceConnectTimeout, WebServiceReadTimeout);
  client.SetMaxBodySize(MaxWebServiceAnswer);
  // A full answer with any other status, such as 404, counts as a failure just like a broken
  // transfer.
  return client.Get(AUrl, AXml) && client.StatusCode() == 200;
}

} // namespace

// --- texts and URLs -------------------------------------------------------------

QByteArray XmlUnescape(const QByteArray &AText) {
  struct TEntity {
    std::string_view Text;
    char Byte;
  };
  // Only these five named entities are decoded, so a numeric reference such as "&#38;" passes
  // through unchanged because no entry matches it.
  static constexpr TEntity Entities[] = {
      {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}};

  QByteArray result;
  result.reserve(AText.size());
  qsizetype i = 0;
  while (i < AText.size()) {
    const auto byte = static_cast<unsigned char>(AText[i]);
    qsizetype advance = 1;
    char out = static_cast<char>(byte);
    // An '&' that starts no listed entity is copied as is, so "a&b" stays "a&b".
    if (byte == '&') {
      const QByteArrayView rest = QByteArrayView(AText).sliced(i);
      for (const TEntity &entity : Entities) {
        if (rest.startsWith(QByteArrayView(entity.Text.data(), qsizetype(entity.Text.size())))) {
          out = entity.Byte;
          advance = qsizetype(entity.Text.size());
          break;
        }
      }
    } else if ((byte < 0x20 && byte != 0x09 && byte != 0x0A && byte != 0x0D) || byte == 0xC0 ||
               byte == 0xC1 || byte == 0xFE || byte == 0xFF) {
      // Each byte is judged alone: control bytes other than tab, LF and CR become '?', and so do
      // 0xC0, 0xC1, 0xFE and 0xFF; all other bytes, including the parts of multi-byte UTF-8, are
      // kept.
      out = '?';
    }
    result.append(out);
    // The index skips the whole entity, so "&amp;x" appends '&' and then moves five bytes on to
    // 'x'.
    i += advance;
  }
  return result;
}

// Strips every character with a code of 0x20 or less from both ends, so "\t key \n" becomes "key"
// and a text made only of such characters becomes empty.
QString TrimControls(const QString &AText) {
  qsizetype first = 0;
  qsizetype last = AText.size();
  while (first < last && AText[first].unicode() <= 0x20)
    ++first;
  while (last > first && AText[last - 1].unicode() <= 0x20)
    --last;
  return AText.sliced(first, last - first);
}

QString PercentEncoded(const QString &AText) {
  // toPercentEncoding leaves exactly the unreserved set of RFC 3986 alone.
  return QString::fromLatin1(QUrl::toPercentEncoding(AText));
}

// Surrounding brackets are removed first, so "::1" and "[::1]" both give "[::1]"; inside the
// brackets colons stay literal and '%' is encoded, so "fe80::1%eth0" becomes "[fe80::1%25eth0]".
QString HostForUrl(const QString &AHost) {
  QString host = AHost;
  if (host.size() >= 2 && host.startsWith(u'[') && host.endsWith(u']'))
    host = host.sliced(1, host.size() - 2);
  if (host.contains(u':'))
    return u'[' + QString::fromLatin1(QUrl::toPercentEncoding(host, ":")) + u']';
  // Names and IPv4 addresses pass unchanged; "/", "?", "#", "@", ":" and the
  // like are encoded so that a host can never become a path or a port.
  return QString::fromLatin1(QUrl::toPercentEncoding(host, "!$&'()*+,;="));
}

QString BuildMediaUrl(const QString &AHost, const QString &AMediaType, const QString &AKey) {
  const QString mediaType = AMediaType == u"Audio"_s ? u"Music"_s : AMediaType;
  return u"http://%1:52100/%2/F%3"_s.arg(HostForUrl(AHost), PercentEncoded(mediaType),
                                         PercentEncoded(AKey));
}

QString BuildPlaylistUrl(const QString &AHost) {
  return u"http://%1:52199/OVWS/v1/Playback/Playlist?Zone=-1"_s.arg(HostForUrl(AHost));
}

QString BuildTrackInfoUrl(const QString &AHost, const QString &AKey) {
  return u"http://%1:52199/OVWS/v1/File/GetInfo?File=%2"_s.arg(HostForUrl(AHost),
                                                               PercentEncoded(AKey));
}

// --- playlist -------------------------------------------------------------------

QString TrackKeyOfItem(const QString &AItemText) {
  // The key is the trimmed text before the first NoBreakSpace. With no separator, or with the
  // separator at the very start, the key is empty.
  const qsizetype separator = AItemText.indexOf(NoBreakSpace);
  return separator < 0 ? QString() : TrimControls(AItemText.left(separator));
}

QList<TPlaylistItem> FetchPlaylist(const QString &AHost) {
  QList<TPlaylistItem> items;
  // An empty host returns an empty list without any network use.
  if (AHost.isEmpty())
    return items;
  try {
    TUPnP_XmlStream xml(MaxWebServiceAnswer);
    if (!ReadAnswer(BuildPlaylistUrl(AHost), xml))
      return items;
    // The budget starts after the download, so it limits only the tag walk.
    const QDeadlineTimer walkBudget(MaxWalkTime);
    xml.ResetParser();
    QByteArray key;
    do {
      xml.NextTag();
      if (xml.TagName() != "Field")
        continue;
      // Items are formed by order: a "Key" field is kept until the next "Name" field, which
      // appends the pair and clears the key. A Name with no Key before it gets an empty key, and
      // of two Keys in a row only the later one is used.
      const QByteArray field = xml.TagAttributeValue("Name");
      if (field == "Key")
        key = xml.TagValue();
      if (field == "Name") {
        items.append({QString::fromUtf8(key), QString::fromUtf8(xml.TagValue())});
        key.clear();
      }
    } while (!xml.Eof() && !walkBudget.hasExpired());
  } catch (const std::exception &) {
    // What was read before the failure stays.
  }
  return items;
}

// --- track attributes -----------------------------------------------------------

TTrackAttributes FetchTrackAttributes(const QString &AHost, const QString &AKey) {
  TTrackAttributes attributes;
  if (AHost.isEmpty())
    return attributes;
  try {
    TUPnP_XmlStream xml(MaxWebServiceAnswer);
    if (!ReadAnswer(BuildTrackInfoUrl(AHost, AKey), xml))
      return attributes;
    const QDeadlineTimer walkBudget(MaxWalkTime);
    xml.ResetParser();
    do {
      xml.NextTag();
      if (xml.TagName() != "Field")
        continue;
      const QByteArray name = xml.TagAttributeValue("Name");
      // Fields without a Name attribute are dropped. Duplicate names are all kept in order, and
      // AttributeValue returns the first of them.
      if (name.isEmpty())
        continue;
      attributes.append({QString::fromUtf8(name), QString::fromUtf8(XmlUnescape(xml.TagValue()))});
    } while (!xml.Eof() && !walkBudget.hasExpired());
  } catch (const std::exception &) {
    // What was read before the failure stays.
  }
  return attributes;
}

// Returns the first match, trimmed, or an empty string when the name is absent.
QString AttributeValue(const TTrackAttributes &AAttributes, const QString &AName) {
  for (const auto &[name, value] : AAttributes) {
    if (name == AName)
      return TrimControls(value);
  }
  return {};
}

// When Key is missing the URL ends in "/F". Duration and File Size are passed on as trimmed text.
TTestTarget TestTargetOf(const QString &AHost, const TTrackAttributes &AAttributes) {
  return {BuildMediaUrl(AHost, AttributeValue(AAttributes, u"Media Type"_s),
                        AttributeValue(AAttributes, u"Key"_s)),
          AttributeValue(AAttributes, u"Duration"_s), AttributeValue(AAttributes, u"File Size"_s)};
}

} // namespace WebService
