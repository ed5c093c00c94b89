/*
 * Serves canned HTTP answers from a background thread. The constructor binds a listening socket
 * and only then starts the thread running Serve. Serve polls in 50 ms steps so it notices FStop,
 * accepts one connection at a time and hands it to Answer. Answer reads the request head, records
 * it and picks an answer under FMutex, then sends that answer with the lock released. The Set
 * methods fill FAnswers under the same mutex, so a test may change answers while the thread runs.
 */
#include "CannedHttpServer.h"

#include <QMutexLocker>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>

namespace {

// Sends all of AData unless the peer has gone; false then.
bool SendAll(int AFd, const char *AData, qint64 ASize) {
  while (ASize > 0) {
    // MSG_NOSIGNAL turns a vanished peer into an error return instead of SIGPIPE, and a send that
    // runs into the 2 s send timeout also returns an error and ends the loop.
    const ssize_t sent = ::send(AFd, AData, static_cast<size_t>(ASize), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR)
      continue;
    if (sent <= 0)
      return false;
    AData += sent;
    ASize -= sent;
  }
  return true;
}

} // namespace

TCannedHttpServer::TCannedHttpServer(const QString &AAddress, int APort) {
  // On any failure FListenFd stays -1 and no thread starts, so IsListening reports false.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return;
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(APort));
  if (::inet_pton(AF_INET, AAddress.toLatin1().constData(), &address.sin_addr) != 1 ||
      ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
      ::listen(fd, 8) != 0) {
    ::close(fd);
    return;
  }
  FListenFd = fd;
  FThread = std::thread([this] { Serve(); });
}

TCannedHttpServer::TCannedHttpServer(const QString &AAddress, int APort, const QByteArray &AAnswer)
    : TCannedHttpServer(AAddress, APort) {
  // An empty prefix matches every target, so this answer is used wherever no longer prefix is set.
  SetAnswer({}, AAnswer);
}

TCannedHttpServer::~TCannedHttpServer() {
  // Set before joining, because both loops recheck FStop after each 50 ms poll and the join waits
  // for that.
  FStop = true;
  if (FThread.joinable())
    FThread.join();
  if (FListenFd >= 0)
    ::close(FListenFd);
}

void TCannedHttpServer::SetDocument(const QByteArray &APathPrefix, const QByteArray &ABody) {
  const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=\"utf-8\"\r\n"
                          "Content-Length: " +
                          QByteArray::number(ABody.size()) + "\r\nConnection: close\r\n\r\n";
  QMutexLocker lock(&FMutex);
  // Limit equals the body size, so Answer sends the body once, as a single piece.
  FAnswers.insert(APathPrefix, {head, ABody, ABody.size()});
}

void TCannedHttpServer::SetAnswer(const QByteArray &APathPrefix, const QByteArray &AAnswer) {
  QMutexLocker lock(&FMutex);
  FAnswers.insert(APathPrefix, {AAnswer, {}, 0});
}

void TCannedHttpServer::SetStream(const QByteArray &APathPrefix, const QByteArray &AHead,
                                  const QByteArray &AChunk, qint64 ALimit) {
  QMutexLocker lock(&FMutex);
  // With a 4096-byte chunk and ALimit 10000, Answer sends pieces of 4096, 4096 and 1808 bytes, the
  // last being the start of the chunk.
  FAnswers.insert(APathPrefix, {AHead, AChunk, ALimit});
}

QList<QByteArray> TCannedHttpServer::Requests() const {
  QMutexLocker lock(&FMutex);
  return FRequests;
}

QByteArray TCannedHttpServer::XmlAnswer(const QByteArray &ABody, int AStatus) {
  return "HTTP/1.1 " + QByteArray::number(AStatus) +
         " Canned\r\nContent-Type: text/xml\r\nConnection: close\r\nContent-Length: " +
         QByteArray::number(ABody.size()) + "\r\n\r\n" + ABody;
}

void TCannedHttpServer::Serve() {
  while (!FStop) {
    pollfd waiting{FListenFd, POLLIN, 0};
    if (::poll(&waiting, 1, 50) <= 0)
      continue;
    const int fd = ::accept4(FListenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
      continue;
    // A client that neither reads nor closes cannot hold the server for long.
    const timeval limit{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    Answer(fd);
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
  }
}

void TCannedHttpServer::Answer(int AFd) {
  // The request head, read for at most about two seconds.
  QByteArray head;
  // Reading also stops at 64 KiB, when the peer closes or errs, or on stop; a poll that times out
  // uses up a round.
  for (int rounds = 0; rounds < 40 && !head.contains("\r\n\r\n") && head.size() < 65536 && !FStop;
       ++rounds) {
    pollfd readable{AFd, POLLIN, 0};
    if (::poll(&readable, 1, 50) <= 0)
      continue;
    char buffer[4096];
    const ssize_t got = ::recv(AFd, buffer, sizeof buffer, 0);
    if (got <= 0)
      break;
    head.append(buffer, got);
  }
  TAnswer answer{"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", {}, 0};
  {
    QMutexLocker lock(&FMutex);
    FRequests.append(head);
    const QList<QByteArray> words = head.left(head.indexOf('\r')).split(' ');
    const QByteArray target = words.size() > 1 ? words[1] : QByteArray();
    // Starting at -1 lets an empty prefix of length 0 still win; longer matching prefixes then
    // replace it.
    qsizetype best = -1;
    for (auto it = FAnswers.cbegin(); it != FAnswers.cend(); ++it) {
      if (target.startsWith(it.key()) && it.key().size() > best) {
        best = it.key().size();
        answer = it.value();
      }
    }
  }
  FStreamed = 0;
  // A failed head send or an empty chunk ends here; Serve still shuts down and closes the socket.
  if (!SendAll(AFd, answer.Head.constData(), answer.Head.size()) || answer.Chunk.isEmpty())
    return;
  qint64 left = answer.Limit;
  while (left > 0 && !FStop) {
    const qint64 piece = std::min<qint64>(left, answer.Chunk.size());
    if (!SendAll(AFd, answer.Chunk.constData(), piece))
      return;
    FStreamed += piece;
    left -= piece;
  }
}
