#include "CurlCommand.h"

#include <QList>
#include <QUrl>

#include <utility>

using namespace Qt::StringLiterals;

namespace {

bool Plain(char AByte) {
  const auto byte = static_cast<unsigned char>(AByte);
  return byte >= 0x20 && byte < 0x7F;
}

// The curl command line's own defaults that a request of ours may not have
// sent: an empty value ("Accept:") tells curl to leave the field out.
constexpr const char *CurlDefaultFields[] = {"Host", "User-Agent", "Accept"};

} // namespace

QString ShellWord(const QByteArray &AText) {
  if (AText.isEmpty())
    return u"''"_s;
  QString word;
  bool quoted = false;
  for (const char byte : AText) {
    // A line feed stays inside the quotes: a command substitution would drop
    // it (a request's own words never hold one; its head's lines end there).
    if ((Plain(byte) && byte != '\'') || byte == '\n') {
      if (!quoted)
        word += u'\'';
      quoted = true;
      word += QLatin1Char(byte);
      continue;
    }
    if (quoted)
      word += u'\'';
    quoted = false;
    if (byte == '\'')
      word += u"\\'"_s;
    else // printf's octal escape: the byte itself, whatever the shell's locale
      word += u"\"$(printf '\\%1')\""_s.arg(uint(static_cast<unsigned char>(byte)), 3, 8,
                                            QLatin1Char('0'));
  }
  if (quoted)
    word += u'\'';
  return word;
}

QString CurlCommand(const TExchangeEvent &AExchange, const TCurlBounds &ABounds) {
  if (AExchange.RequestHead.isEmpty())
    return {};
  // The head's bytes as sent (not decoded: the command must send the same bytes).
  QList<QByteArray> lines = AExchange.RequestHead.split('\n');
  for (QByteArray &line : lines)
    if (line.endsWith('\r'))
      line.chop(1);
  const QList<QByteArray> start = lines.takeFirst().split(' ');
  const QByteArray method = start.size() >= 2 ? start[0] : AExchange.Method.toUtf8();
  const QByteArray target = start.size() >= 2 ? start[1] : QByteArray();
  const QByteArray version = start.size() >= 3 ? start.last() : QByteArray("HTTP/1.1");
  QList<std::pair<QByteArray, QByteArray>> fields;
  for (const QByteArray &line : std::as_const(lines)) {
    const qsizetype colon = line.indexOf(':');
    if (colon > 0)
      fields.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
  }
  const auto sent = [&fields](const char *AName) {
    for (const auto &[name, value] : fields)
      if (name.compare(AName, Qt::CaseInsensitive) == 0)
        return true;
    return false;
  };

  // -sS: no progress meter, but errors; -D -: the response head to standard
  // output; -o /dev/null: the body is not wanted, only how it ended; -g and
  // --path-as-is: the URL as it is, no globbing of [] {}, no squashing of "/../".
  QString command = u"curl -sS -D - -o /dev/null -g --path-as-is"_s;
  command += version == "HTTP/1.0" ? u" --http1.0"_s : u" --http1.1"_s;
  if (method == "HEAD")
    command += u" --head"_s; // -X HEAD would wait for a body
  else if (method != "GET")
    command += u" -X "_s + ShellWord(method);
  if (ABounds.ConnectTimeoutMs > 0)
    command += u" --connect-timeout "_s + QString::number(ABounds.ConnectTimeoutMs / 1000.0);
  if (ABounds.ReadTimeoutMs > 0) // a silent server: under a byte per second for the read time-out
    command +=
        u" --speed-limit 1 --speed-time "_s + QString::number((ABounds.ReadTimeoutMs + 999) / 1000);
  for (const char *name : CurlDefaultFields)
    if (!sent(name))
      command += u" -H "_s + ShellWord(QByteArray(name) + ':');
  for (const auto &[name, value] : fields)
    // "Name;" is curl's way to send a field with an empty value ("Name:" would remove it).
    command += u" -H "_s + ShellWord(value.isEmpty() ? name + ';' : name + ": " + value);

  // The request target as sent, on the URL's scheme and host.
  const QUrl url(AExchange.Url);
  QByteArray whole = AExchange.Url.toUtf8();
  if (target.startsWith('/') && url.isValid() && !url.host().isEmpty())
    whole = url.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery |
                         QUrl::RemoveFragment)
                .toEncoded() +
            target;
  command += u' ' + ShellWord(whole);
  return command;
}
