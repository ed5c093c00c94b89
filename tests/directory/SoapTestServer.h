#pragma once

// A scripted loopback HTTP server for SOAP tests: it reads each request's head
// and its Content-Length body, hands the body to the test's handler and sends
// back the whole answer the handler makes (head and body). Records every
// request as it arrived. One connection at a time, from a thread of its own;
// bounded: a request is read for at most about two seconds and 1 MiB, an
// answer is sent once, the thread stops when the server is destroyed.

#include "LoopbackListener.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QString>

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <functional>

class TSoapTestServer {
public:
  using THandler = std::function<QByteArray(const QByteArray &ABody)>;

  TSoapTestServer(const QString &AAddress, int APort, THandler AHandler)
      : FHandler(std::move(AHandler)), FListener(AAddress, APort, [this](int AFd) { Serve(AFd); }) {
  }

  bool IsListening() const { return FListener.IsListening(); }
  // Every request, head and body, as it arrived.
  QList<QByteArray> Requests() const {
    QMutexLocker lock(&FMutex);
    return FRequests;
  }

  // A whole 200 (or AStatus) answer with a SOAP body.
  static QByteArray Answer(const QByteArray &ABody, int AStatus = 200) {
    return "HTTP/1.1 " + QByteArray::number(AStatus) +
           (AStatus == 200 ? " OK" : " Internal Server Error") +
           "\r\nContent-Type: text/xml; charset=\"utf-8\"\r\nConnection: close\r\n"
           "Content-Length: " +
           QByteArray::number(ABody.size()) + "\r\n\r\n" + ABody;
  }

private:
  void Serve(int AFd) {
    const timeval limit{2, 0};
    ::setsockopt(AFd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    Exchange(AFd);
    ::shutdown(AFd, SHUT_WR);
  }
  void Exchange(int AFd) {
    QByteArray request;
    qsizetype wanted = -1; // head plus body, once the head is complete
    for (int rounds = 0; rounds < 40 && !FListener.Stopping() && request.size() < (1 << 20);
         ++rounds) {
      if (wanted < 0) {
        const qsizetype end = request.indexOf("\r\n\r\n");
        if (end >= 0)
          wanted = end + 4 + ContentLength(request.first(end));
      }
      if (wanted >= 0 && request.size() >= wanted)
        break;
      pollfd readable{AFd, POLLIN, 0};
      if (::poll(&readable, 1, 50) <= 0)
        continue;
      char buffer[8192];
      const ssize_t got = ::recv(AFd, buffer, sizeof buffer, 0);
      if (got <= 0)
        break;
      request.append(buffer, got);
    }
    {
      QMutexLocker lock(&FMutex);
      FRequests.append(request);
    }
    const qsizetype end = request.indexOf("\r\n\r\n");
    const QByteArray answer = FHandler(end >= 0 ? request.mid(end + 4) : QByteArray());
    qsizetype at = 0;
    while (at < answer.size() && !FListener.Stopping()) {
      const ssize_t sent = ::send(AFd, answer.constData() + at,
                                  static_cast<size_t>(answer.size() - at), MSG_NOSIGNAL);
      if (sent <= 0)
        return;
      at += sent;
    }
  }
  static qsizetype ContentLength(const QByteArray &AHead) {
    for (const QByteArray &line : AHead.split('\n')) {
      if (line.toLower().startsWith("content-length:"))
        return line.mid(15).trimmed().toLongLong();
    }
    return 0;
  }

  THandler FHandler;
  mutable QMutex FMutex;
  QList<QByteArray> FRequests;
  TLoopbackListener FListener; // last: its thread ends first
};
