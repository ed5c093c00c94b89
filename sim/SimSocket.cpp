/*
 * Implements the socket helpers around one process-wide stop flag: RequestStop sets GStop under
 * GStopMutex and wakes every Pause, while WaitFor checks it again between polls of at most
 * CPollStepMs. SendAll and LingeringClose wait only through WaitFor, so a stop ends them within
 * one poll step.
 */
#include "SimSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ovsim {

namespace {

std::atomic<bool> GStop{false};
std::mutex GStopMutex;
std::condition_variable GStopCondition;

constexpr int CPollStepMs = 100;
constexpr int CSendStallLimitMs = 30000;

} // namespace

// The flag is set under the mutex so that a Pause which has just checked its predicate cannot miss
// the notification and sleep its full time.
void RequestStop() {
  {
    std::lock_guard lock(GStopMutex);
    GStop = true;
  }
  GStopCondition.notify_all();
}

bool StopRequested() {
  return GStop.load();
}

bool Pause(int AMs) {
  std::unique_lock lock(GStopMutex);
  // wait_for with a predicate returns true when GStop became set, so Pause returns false on a stop
  // and true after the full AMs.
  return !GStopCondition.wait_for(lock, std::chrono::milliseconds(AMs),
                                  [] { return GStop.load(); });
}

void TFd::Reset(int AFd) {
  if (FFd >= 0)
    ::close(FFd);
  FFd = AFd;
}

TWaitResult WaitFor(int AFd, short AEvents, int AMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(AMs);
  for (;;) {
    if (StopRequested())
      return TWaitResult::wrStopped;
    // With AMs < 0 each round polls for CPollStepMs and no deadline applies; otherwise the step
    // shrinks to the time left, so a 250 ms wait polls 100, 100, then 50 ms.
    int step = CPollStepMs;
    if (AMs >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0)
        return TWaitResult::wrTimeout;
      step = static_cast<int>(std::min<long long>(left, CPollStepMs));
    }
    pollfd p{AFd, AEvents, 0};
    const int n = ::poll(&p, 1, step);
    // POLLHUP counts as ready so that the caller's next read or write meets the end of the
    // connection; revents such as POLLERR or POLLNVAL without a requested event give wrError.
    if (n > 0)
      return (p.revents & AEvents) || (p.revents & POLLHUP) ? TWaitResult::wrReady
                                                            : TWaitResult::wrError;
    if (n < 0 && errno != EINTR)
      return TWaitResult::wrError;
  }
}

bool SendAll(int AFd, std::string_view AData) {
  while (!AData.empty()) {
    if (WaitFor(AFd, POLLOUT, CSendStallLimitMs) != TWaitResult::wrReady)
      return false;
    // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE. The 30 s limit applies to each wait,
    // so a slow peer that keeps taking data can take longer in total.
    const ssize_t n = ::send(AFd, AData.data(), AData.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        continue;
      return false;
    }
    AData.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

TFd ListenTcp(const std::string &AAddress, std::uint16_t APort, std::string &AError) {
  sockaddr_storage storage{};
  socklen_t length = 0;
  // The address is tried as IPv4 first, then as IPv6; storage is zeroed so that fields left unset,
  // such as the IPv6 flow info, stay 0.
  int family = AF_INET;
  if (auto *v4 = reinterpret_cast<sockaddr_in *>(&storage);
      ::inet_pton(AF_INET, AAddress.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(APort);
    length = sizeof(sockaddr_in);
  } else if (auto *v6 = reinterpret_cast<sockaddr_in6 *>(&storage);
             ::inet_pton(AF_INET6, AAddress.c_str(), &v6->sin6_addr) == 1) {
    family = AF_INET6;
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(APort);
    length = sizeof(sockaddr_in6);
  } else {
    AError = "not an IP address: " + AAddress;
    return {};
  }
  TFd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.Valid()) {
    AError = std::string("socket: ") + std::strerror(errno);
    return {};
  }
  // SO_REUSEADDR lets the ports be bound again while old connections still sit in TIME_WAIT; a
  // failure to set it is ignored.
  const int one = 1;
  ::setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd.Get(), reinterpret_cast<sockaddr *>(&storage), length) != 0) {
    AError = "bind " + AAddress + ":" + std::to_string(APort) + ": " + std::strerror(errno);
    return {};
  }
  if (::listen(fd.Get(), 128) != 0) {
    AError = std::string("listen: ") + std::strerror(errno);
    return {};
  }
  return fd;
}

std::string PeerName(int AFd) {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  if (::getpeername(AFd, reinterpret_cast<sockaddr *>(&storage), &length) != 0)
    return "?";
  char text[INET6_ADDRSTRLEN] = {};
  if (storage.ss_family == AF_INET) {
    const auto *v4 = reinterpret_cast<sockaddr_in *>(&storage);
    ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(v4->sin_port));
  }
  const auto *v6 = reinterpret_cast<sockaddr_in6 *>(&storage);
  ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
  // IPv6 peers are bracketed, as in "[::1]:8200", so that the port stays apart from the address's
  // colons.
  std::string name(1, '[');
  name.append(text).append("]:").append(std::to_string(ntohs(v6->sin6_port)));
  return name;
}

void LingeringClose(TFd &AFd) {
  if (!AFd.Valid())
    return;
  ::shutdown(AFd.Get(), SHUT_WR);
  char sink[4096];
  size_t drained = 0;
  // Draining stops after 1 MiB, after 1 s without data, at the peer's end of stream or on an
  // error, or on a stop request.
  while (drained < (1u << 20) && WaitFor(AFd.Get(), POLLIN, 1000) == TWaitResult::wrReady) {
    const ssize_t n = ::recv(AFd.Get(), sink, sizeof sink, MSG_DONTWAIT);
    if (n <= 0)
      break;
    drained += static_cast<size_t>(n);
  }
  AFd.Reset();
}

} // namespace ovsim

namespace ovsim {

void ResetConnection(TFd &AFd) {
  if (!AFd.Valid())
    return;
  // l_onoff 1 with l_linger 0 makes close drop any unsent data and send RST.
  const linger hard{1, 0};
  ::setsockopt(AFd.Get(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  AFd.Reset();
}

} // namespace ovsim
