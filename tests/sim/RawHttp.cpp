/*
 * Speaks HTTP over plain sockets for the simulator's tests. RawExchange connects through
 * ConnectTo, sends the request bytes unchanged and reads until the peer closes, falls silent for
 * the time-out or passes the byte limit. It then splits what arrived into status, headers and
 * body, decoding chunked bodies with DecodeChunked. The response's lookups search the parsed
 * header list without regard to case, and MatchesContent checks a body against SimContentByte from
 * a given offset.
 */
#include "RawHttp.h"

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Reads a hex size line, copies that many bytes and skips them plus the CRLF after them. It stops
// at a zero size, a size that does not parse or a missing line end, keeping what it has so far.
// Example: "3\r\nabc\r\n0\r\n\r\n" copies "abc", moves to 1+2+3+2 = 8 and stops at "0".
QByteArray DecodeChunked(const QByteArray &AData) {
  QByteArray out;
  qsizetype at = 0;
  while (at < AData.size()) {
    const qsizetype lineEnd = AData.indexOf("\r\n", at);
    if (lineEnd < 0)
      break;
    bool ok = false;
    const qint64 size = AData.mid(at, lineEnd - at).toLongLong(&ok, 16);
    if (!ok || size == 0)
      break;
    out += AData.mid(lineEnd + 2, size);
    at = lineEnd + 2 + size + 2;
  }
  return out;
}

} // namespace

// Tells an absent header from one sent with an empty value, which Header alone cannot.
bool TRawResponse::HasHeader(const QByteArray &AName) const {
  for (const auto &[name, value] : Headers)
    if (name.compare(AName, Qt::CaseInsensitive) == 0)
      return true;
  return false;
}

QByteArray TRawResponse::Header(const QByteArray &AName) const {
  for (const auto &[name, value] : Headers)
    if (name.compare(AName, Qt::CaseInsensitive) == 0)
      return value;
  return {};
}

// Gives -1 both when the header is absent and when its first value is not a number.
std::int64_t TRawResponse::ContentLength() const {
  bool ok = false;
  const qint64 value = Header("Content-Length").toLongLong(&ok);
  return HasHeader("Content-Length") && ok ? value : -1;
}

// IPv4 only. Returns -1 if the socket or the connect fails, closing any socket it opened;
// otherwise the caller owns the descriptor and must close it.
int ConnectTo(const QString &AAddress, int APort) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(APort));
  ::inet_pton(AF_INET, AAddress.toLatin1().constData(), &address.sin_addr);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
    if (fd >= 0)
      ::close(fd);
    return -1;
  }
  return fd;
}

TRawResponse RawExchange(const QString &AAddress, int APort, const QByteArray &ARequest,
                         const TRawOptions &AOptions) {
  TRawResponse response;
  const int fd = ConnectTo(AAddress, APort);
  if (fd < 0)
    return response;
  response.Connected = true;
  for (qsizetype sent = 0; sent < ARequest.size();) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error rather than SIGPIPE. After a
    // failed send, the loop still reads whatever the peer sent.
    const ssize_t n = ::send(fd, ARequest.constData() + sent, ARequest.size() - sent, MSG_NOSIGNAL);
    if (n <= 0)
      break;
    sent += n;
  }
  QByteArray buffer(1 << 20, '\0');
  // The limit is checked before each read, so Raw can exceed MaxBytes by up to one buffer.
  while (response.Raw.size() < AOptions.MaxBytes) {
    pollfd p{fd, POLLIN, 0};
    // The time-out measures silence between reads, not the whole exchange.
    if (::poll(&p, 1, AOptions.TimeoutMs) <= 0)
      break;
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n <= 0)
      break;
    response.Raw.append(buffer.constData(), n);
  }
  ::close(fd);

  // Without the blank line, Head is all of Raw, HeadComplete is false and Body stays empty.
  const qsizetype headEnd = response.Raw.indexOf("\r\n\r\n");
  response.HeadComplete = headEnd >= 0;
  response.Head = response.HeadComplete ? response.Raw.left(headEnd + 4) : response.Raw;
  // Lines are split on LF and trimmed, which drops the CR. Only a first line starting with "HTTP/"
  // sets Status, e.g. 206 from "HTTP/1.1 206 Partial Content". Lines with no colon, or one at the
  // very start, are skipped.
  QList<QByteArray> lines = response.Head.split('\n');
  if (!lines.isEmpty()) {
    const QList<QByteArray> statusParts = lines.first().trimmed().split(' ');
    if (statusParts.size() >= 2 && statusParts[0].startsWith("HTTP/"))
      response.Status = statusParts[1].toInt();
    for (qsizetype i = 1; i < lines.size(); ++i) {
      const QByteArray line = lines[i].trimmed();
      const qsizetype colon = line.indexOf(':');
      if (colon > 0)
        response.Headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
    }
  }
  if (response.HeadComplete) {
    response.Body = response.Raw.mid(headEnd + 4);
    if (response.Header("Transfer-Encoding").compare("chunked", Qt::CaseInsensitive) == 0)
      response.Body = DecodeChunked(response.Body);
  }
  return response;
}

QByteArray RequestHead(const QByteArray &AMethod, const QByteArray &APath, const QString &AHost,
                       int APort, const QList<QByteArray> &AExtra) {
  QByteArray head = AMethod + ' ' + APath + " HTTP/1.1\r\n";
  head += "Host: " + AHost.toLatin1() + ':' + QByteArray::number(APort) + "\r\n";
  head += "Connection: close\r\n";
  for (const QByteArray &line : AExtra)
    head += line + "\r\n";
  head += "\r\n";
  return head;
}

bool MatchesContent(const QByteArray &ABody, std::int64_t AOffset) {
  for (qsizetype i = 0; i < ABody.size(); ++i)
    if (static_cast<unsigned char>(ABody[i]) != SimContentByte(AOffset + i))
      return false;
  return true;
}
