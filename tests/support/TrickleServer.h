#pragma once

// A web service that trickles: it listens on one loopback address and port
// from a thread of its own, reads each request head, sends a 200 head and then
// its body one byte every AIntervalMs, until the body is out, the test
// releases it (the rest goes out at once) or the client has gone. Bounded: it
// stops by itself at the end of the body and when destroyed.

#include "LoopbackListener.h"

#include <QByteArray>
#include <QString>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

class TTrickleServer {
public:
  TTrickleServer(const QString &AAddress, int APort, QByteArray ABody, int AIntervalMs)
      : FBody(std::move(ABody)), FInterval(AIntervalMs),
        FListener(AAddress, APort, [this](int AFd) {
          ++FRequests;
          Answer(AFd);
        }) {}
  TTrickleServer(const TTrickleServer &) = delete;
  TTrickleServer &operator=(const TTrickleServer &) = delete;

  bool IsListening() const { return FListener.IsListening(); }
  // The rest of the body goes out at once.
  void Release() { FReleased = true; }
  // Requests accepted, body bytes sent in all, and whether the last client
  // went away before its body was out.
  int Requests() const { return FRequests; }
  qint64 Sent() const { return FSent; }
  bool ClientLeft() const { return FClientLeft; }

private:
  void Answer(int AFd) {
    QByteArray head;
    char buffer[4096];
    while (!FListener.Stopping() && !head.contains("\r\n\r\n") && head.size() < 65536) {
      pollfd readable{AFd, POLLIN, 0};
      if (::poll(&readable, 1, 50) <= 0)
        continue;
      const ssize_t got = ::recv(AFd, buffer, sizeof buffer, 0);
      if (got <= 0)
        return;
      head.append(buffer, got);
    }
    const QByteArray answer = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " +
                              QByteArray::number(FBody.size()) + "\r\nConnection: close\r\n\r\n";
    if (!Send(AFd, answer))
      return;
    qsizetype at = 0;
    while (!FListener.Stopping() && at < FBody.size()) {
      const qsizetype step = FReleased ? FBody.size() - at : 1;
      if (!Send(AFd, FBody.mid(at, step))) {
        FClientLeft = true;
        return;
      }
      at += step;
      FSent += step;
      // Waits in small steps, so that a client that has gone is seen soon.
      for (int waited = 0; waited < FInterval && !FListener.Stopping() && !FReleased; waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      pollfd gone{AFd, POLLIN, 0};
      if (::poll(&gone, 1, 0) > 0 && ::recv(AFd, buffer, sizeof buffer, MSG_DONTWAIT) == 0) {
        FClientLeft = true;
        return;
      }
    }
  }
  static bool Send(int AFd, const QByteArray &AData) {
    return ::send(AFd, AData.constData(), static_cast<size_t>(AData.size()), MSG_NOSIGNAL) ==
           AData.size();
  }

  QByteArray FBody;
  int FInterval;
  std::atomic<bool> FReleased{false};
  std::atomic<int> FRequests{0};
  std::atomic<qint64> FSent{0};
  std::atomic<bool> FClientLeft{false};
  TLoopbackListener FListener; // last: its thread ends first
};
