// Reading one SSDP search answer.

#include "DeviceFinder.h"

#include <QHash>
#include <QList>
#include <QUrl>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

constexpr int MaxAnswerLines = 64;
constexpr int MaxLocationLength = 2048;

// The header fields of an answer, names upper-cased; empty when the datagram is
// no "HTTP/1.x 200" answer.
QHash<QByteArray, QByteArray> ParseAnswerHead(const QByteArray &ADatagram) {
  QHash<QByteArray, QByteArray> fields;
  const QList<QByteArray> lines = ADatagram.split('\n');
  if (lines.isEmpty() || lines.size() > MaxAnswerLines + 2)
    return fields;
  const QList<QByteArray> status = lines.first().trimmed().split(' ');
  if (status.size() < 2 || !status[0].toUpper().startsWith("HTTP/1.") || status[1] != "200")
    return fields;
  fields.insert(QByteArrayLiteral(":STATUS"), "200");
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QByteArray line = lines[i].trimmed();
    if (line.isEmpty())
      break;
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0)
      continue;
    const QByteArray name = line.left(colon).trimmed().toUpper();
    if (!fields.contains(name))
      fields.insert(name, line.mid(colon + 1).trimmed());
  }
  return fields;
}

// "Linux/6.1 UPnP/1.0 Orvane/1.0" gives "Orvane": the product token after the UPnP one.
QString ServerProduct(const QByteArray &AServer) {
  const QList<QByteArray> tokens = AServer.simplified().split(' ');
  for (qsizetype i = 0; i + 1 < tokens.size(); ++i) {
    if (tokens[i].toUpper().startsWith("UPNP/")) {
      const QByteArray product = tokens[i + 1];
      const qsizetype slash = product.indexOf('/');
      return QString::fromUtf8(slash < 0 ? product : product.left(slash));
    }
  }
  return {};
}

// A location we are willing to fetch: an absolute "http" URL with a host, of sane length.
bool AcceptableLocation(const QByteArray &ALocation) {
  if (ALocation.isEmpty() || ALocation.size() > MaxLocationLength)
    return false;
  const QUrl url(QString::fromUtf8(ALocation), QUrl::StrictMode);
  return url.isValid() && url.scheme() == u"http"_s && !url.host().isEmpty();
}

// A type's version: a number of at most 9 digits (no sign, no space).
bool IsVersion(QByteArrayView AText) {
  return !AText.isEmpty() && AText.size() <= 9 &&
         std::all_of(AText.begin(), AText.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

bool SameTypeAnyVersion(QByteArrayView AType, QByteArrayView AOther) {
  const qsizetype colon = AType.lastIndexOf(':');
  const qsizetype otherColon = AOther.lastIndexOf(':');
  return colon > 0 && colon == otherColon && AType.first(colon) == AOther.first(otherColon) &&
         IsVersion(AType.sliced(colon + 1)) && IsVersion(AOther.sliced(otherColon + 1));
}

std::optional<TSsdpAnswer> ParseSsdpAnswer(const QByteArray &ADatagram, const QByteArray &AType) {
  const auto fields = ParseAnswerHead(ADatagram);
  if (fields.isEmpty())
    return std::nullopt;
  // An answer for another type (a device that answers every search) is not
  // ours; a device of a newer version may name its own version.
  const auto st = fields.find(QByteArrayLiteral("ST"));
  if (st != fields.end() && *st != AType && !SameTypeAnyVersion(*st, AType))
    return std::nullopt;
  const QByteArray location = fields.value(QByteArrayLiteral("LOCATION"));
  if (!AcceptableLocation(location))
    return std::nullopt;
  return TSsdpAnswer{QString::fromUtf8(location),
                     ServerProduct(fields.value(QByteArrayLiteral("SERVER")))};
}
