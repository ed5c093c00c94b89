#pragma once

// A listening TCP socket on one loopback address and port, served from a
// thread of its own: each accepted connection is handed to AServe, one at a
// time, and closed after it. Bounded: the thread looks at the stop flag at
// least every 50 ms and is joined when the listener is destroyed. A test
// server holds it as its last member, so that the thread ends before the
// rest of the server goes.

#include <QString>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

class TLoopbackListener {
public:
  using TServe = std::function<void(int AFd)>;

  TLoopbackListener(const QString &AAddress, int APort, TServe AServe) : FServe(std::move(AServe)) {
    FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    ::setsockopt(FListen, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(APort));
    ::inet_pton(AF_INET, AAddress.toLatin1().constData(), &address.sin_addr);
    if (::bind(FListen, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(FListen, 8) != 0) {
      ::close(FListen);
      FListen = -1;
      return;
    }
    FThread = std::thread([this] { Serve(); });
  }
  ~TLoopbackListener() {
    FStop = true;
    if (FThread.joinable())
      FThread.join();
    if (FListen >= 0)
      ::close(FListen);
  }
  TLoopbackListener(const TLoopbackListener &) = delete;
  TLoopbackListener &operator=(const TLoopbackListener &) = delete;

  bool IsListening() const { return FListen >= 0; }
  // The listener is going: a connection being served ends soon.
  bool Stopping() const { return FStop; }

private:
  void Serve() {
    while (!FStop) {
      pollfd waiting{FListen, POLLIN, 0};
      if (::poll(&waiting, 1, 50) <= 0)
        continue;
      const int fd = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0)
        continue;
      FServe(fd);
      ::close(fd);
    }
  }

  TServe FServe;
  int FListen = -1;
  std::atomic<bool> FStop{false};
  std::thread FThread;
};
