#include "WebService.h"

#include "HttpClient.h"
#include "UPnP_XmlStreamer.h"
#include "VisibleText.h"

#include <QByteArrayView>
#include <QDeadlineTimer>
#include <QUrl>

#include <exception>
#include <string_view>

using namespace Qt::StringLiterals;

namespace WebService {

namespace {

bool Cancelled(const TQueryLimits &ALimits) {
  return ALimits.Cancel != nullptr && ALimits.Cancel->load();
}

// GETs AUrl into AXml; an empty text when the answer is complete and its
// status is 200, else the reason.
QString ReadAnswer(const QString &AUrl, TUPnP_XmlStream &AXml, const TQueryLimits &ALimits) {
  THttpClient client({}, ALimits.ConnectTimeout, ALimits.ReadTimeout);
  client.SetMaxBodySize(ALimits.MaxAnswer);
  // A small answer is bounded by the query's deadline, not by a rate: a
  // playlist of a few KiB sent slowly but within the deadline is read whole.
  client.SetMinBodyRate(0);
  // The client's own bounds end the request: its total deadline, and the
  // caller's cancel flag, which it looks at while it waits for the server.
  client.SetTotalDeadline(ALimits.Deadline);
  client.SetCancelFlag(ALimits.Cancel);
  const bool ok = client.Get(AUrl, AXml);
  if (Cancelled(ALimits))
    return u"query cancelled"_s;
  if (!ok && client.ErrorMessage().startsWith(THttpClient::DeadlineError))
    return u"no complete answer within the deadline of %1 ms (%2 bytes received)"_s
        .arg(ALimits.Deadline)
        .arg(AXml.size());
  if (client.StatusCode() != 0 && client.StatusCode() != 200)
    return u"status %1 (%2)"_s.arg(client.StatusCode()).arg(VisibleText(client.StatusLine()));
  if (!ok)
    return u"request failed: %1"_s.arg(VisibleText(client.ErrorMessage()));
  return {};
}

// Walks every "Field" start tag of AXml and hands it to AOnField until the
// end, a cancel, the walk's time or AOnField's refusal (false); the reason
// for an early end, or an empty text.
template <class TOnField>
QString WalkFields(TUPnP_XmlStream &AXml, const TQueryLimits &ALimits, TOnField AOnField) {
  const QDeadlineTimer walkBudget(ALimits.WalkTime);
  AXml.ResetParser();
  QString stop;
  do {
    AXml.NextTag();
    if (AXml.TagName() != "Field")
      continue;
    if (!AOnField(stop))
      return stop;
    if (walkBudget.hasExpired())
      return u"the answer could not be read within %1 ms (malformed XML)"_s.arg(ALimits.WalkTime);
    if (Cancelled(ALimits))
      return u"query cancelled"_s;
  } while (!AXml.Eof());
  return {};
}

// GETs AUrl and walks the fields of the answer, handing each to
// AOnField(AXml, AStop) as WalkFields does; the reason the reading or the
// walk ended early, or an empty text. An answer not read whole, or not 200,
// is not walked; what AOnField kept before a failure stays kept.
template <class TOnField>
QString ReadFields(const QString &AUrl, const TQueryLimits &ALimits, TOnField AOnField) {
  try {
    TUPnP_XmlStream xml(ALimits.MaxAnswer);
    if (QString problem = ReadAnswer(AUrl, xml, ALimits); !problem.isEmpty())
      return problem;
    return WalkFields(xml, ALimits, [&](QString &AStop) { return AOnField(xml, AStop); });
  } catch (const std::exception &AError) {
    return u"reading the answer failed: %1"_s.arg(VisibleText(QString::fromUtf8(AError.what())));
  }
}

QString OverlapProblem(qsizetype ACount, const QString &AWhat) {
  return u"the answer's texts overlap (nested or unclosed elements): reading stopped after %1 %2"_s
      .arg(ACount)
      .arg(AWhat);
}

} // namespace

// --- texts and URLs -------------------------------------------------------------

QByteArray XmlUnescape(const QByteArray &AText) {
  struct TEntity {
    std::string_view Text;
    char Byte;
  };
  static constexpr TEntity Entities[] = {
      {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}};

  QByteArray result;
  result.reserve(AText.size());
  qsizetype i = 0;
  while (i < AText.size()) {
    const auto byte = static_cast<unsigned char>(AText[i]);
    qsizetype advance = 1;
    char out = static_cast<char>(byte);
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
      out = '?';
    }
    result.append(out);
    i += advance;
  }
  return result;
}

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

QString BuildPlaylistUrl(const QString &AHost, int APort) {
  return u"http://%1:%2/OVWS/v1/Playback/Playlist?Zone=-1"_s.arg(HostForUrl(AHost)).arg(APort);
}

QString BuildTrackInfoUrl(const QString &AHost, const QString &AKey, int APort) {
  return u"http://%1:%2/OVWS/v1/File/GetInfo?File=%3"_s.arg(HostForUrl(AHost))
      .arg(APort)
      .arg(PercentEncoded(AKey));
}

// --- playlist -------------------------------------------------------------------

QString DisplayName(const QString &AText) {
  // One pass over the five entities: "&amp;lt;" is "&lt;", never "<". Every
  // other character stays, control characters included (the caller shows
  // them visibly).
  static const std::pair<QStringView, QChar> entities[] = {
      {u"&amp;", u'&'}, {u"&lt;", u'<'}, {u"&gt;", u'>'}, {u"&quot;", u'"'}, {u"&apos;", u'\''}};
  QString shown;
  shown.reserve(AText.size());
  for (qsizetype i = 0; i < AText.size();) {
    bool decoded = false;
    if (AText.at(i) == u'&') {
      for (const auto &[entity, character] : entities)
        if (QStringView(AText).mid(i).startsWith(entity)) {
          shown += character;
          i += entity.size();
          decoded = true;
          break;
        }
    }
    if (!decoded)
      shown += AText.at(i++);
  }
  return shown;
}

QString TPlaylistItem::ShownName() const {
  return DisplayName(Name);
}

QString TrackKeyOfItem(const QString &AItemText) {
  const qsizetype separator = AItemText.indexOf(NoBreakSpace);
  return separator < 0 ? QString() : TrimControls(AItemText.left(separator));
}

TPlaylistResult ReadPlaylist(const QString &AHost, const TQueryLimits &ALimits, int APort) {
  TPlaylistResult result;
  if (AHost.isEmpty()) {
    result.Problem = u"no server chosen"_s;
    return result;
  }
  const qsizetype maxItems = ALimits.MaxItems >= 0 ? ALimits.MaxItems : MaxPlaylistItems;
  // Bytes of texts kept so far; never more than the answer's size.
  qint64 kept = 0;
  QByteArray key;
  result.Problem = ReadFields(
      BuildPlaylistUrl(AHost, APort), ALimits, [&](TUPnP_XmlStream &AXml, QString &AStop) {
        const QByteArray field = AXml.TagAttributeValue("Name");
        if (field != "Key" && field != "Name")
          return true;
        const QByteArrayView value = AXml.TagValueView();
        const qint64 keep = value.size() + (field == "Name" ? key.size() : 0);
        if (kept + keep > AXml.size()) {
          AStop = OverlapProblem(result.Items.size(), u"tracks"_s);
          return false;
        }
        if (field == "Key") {
          key = XmlUnescape(value.toByteArray());
          return true;
        }
        if (result.Items.size() >= maxItems) {
          AStop = u"more than %1 tracks: only the first %1 are listed"_s.arg(maxItems);
          return false;
        }
        kept += keep;
        result.Items.append({QString::fromUtf8(key), QString::fromUtf8(value)});
        key.clear();
        return true;
      });
  if (result.Items.isEmpty() && result.Problem.isEmpty())
    result.Problem = u"the answer lists no track"_s;
  return result;
}

// --- track attributes -----------------------------------------------------------

TAttributesResult ReadTrackAttributes(const QString &AHost, const QString &AKey,
                                      const TQueryLimits &ALimits, int APort) {
  TAttributesResult result;
  if (AHost.isEmpty()) {
    result.Problem = u"no server chosen"_s;
    return result;
  }
  const qsizetype maxItems = ALimits.MaxItems >= 0 ? ALimits.MaxItems : MaxTrackAttributes;
  // Bytes of texts kept so far; never more than the answer's size.
  qint64 kept = 0;
  result.Problem = ReadFields(
      BuildTrackInfoUrl(AHost, AKey, APort), ALimits, [&](TUPnP_XmlStream &AXml, QString &AStop) {
        const QByteArray name = AXml.TagAttributeValue("Name");
        if (name.isEmpty())
          return true;
        const QByteArrayView value = AXml.TagValueView();
        const qint64 keep = name.size() + value.size();
        if (kept + keep > AXml.size()) {
          AStop = OverlapProblem(result.Items.size(), u"attributes"_s);
          return false;
        }
        if (result.Items.size() >= maxItems) {
          AStop = u"more than %1 attributes: only the first %1 are read"_s.arg(maxItems);
          return false;
        }
        kept += keep;
        result.Items.append(
            {QString::fromUtf8(name), QString::fromUtf8(XmlUnescape(value.toByteArray()))});
        return true;
      });
  if (result.Items.isEmpty() && result.Problem.isEmpty())
    result.Problem = u"the answer lists no attribute"_s;
  return result;
}

QString AttributeValue(const TTrackAttributes &AAttributes, const QString &AName) {
  for (const auto &[name, value] : AAttributes) {
    if (name == AName)
      return TrimControls(value);
  }
  return {};
}

TTestTarget TestTargetOf(const QString &AHost, const TTrackAttributes &AAttributes) {
  return {BuildMediaUrl(AHost, AttributeValue(AAttributes, u"Media Type"_s),
                        AttributeValue(AAttributes, u"Key"_s)),
          AttributeValue(AAttributes, u"Duration"_s), AttributeValue(AAttributes, u"File Size"_s)};
}

} // namespace WebService
