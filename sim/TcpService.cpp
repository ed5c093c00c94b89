/*
 * Accepts connections on one listening socket per TTcpService and hands each connection to the
 * handler on a detached thread of its own. Listen must precede Start. A process-wide counter,
 * guarded by one mutex, caps live connections across all services at 1024 and signals each end,
 * which is what WaitForConnections waits on.
 */
#include "TcpService.h"

#include "SimSocket.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ovsim {

namespace {

std::mutex GConnectionMutex;
std::condition_variable GConnectionsDone;
int GConnections = 0;
constexpr int CMaxConnections = 1024;

} // namespace

bool TTcpService::Listen(const std::string &AAddress, std::uint16_t APort, std::string &AError) {
  TFd fd = ListenTcp(AAddress, APort, AError);
  if (!fd.Valid())
    return false;
  FListen = fd.Release();
  return true;
}

void TTcpService::Start(THandler AHandler) {
  FThread = std::thread([this, handler = std::move(AHandler)] {
    while (WaitFor(FListen, POLLIN, -1) == TWaitResult::wrReady) {
      const int fd = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0)
        continue;
      {
        std::lock_guard lock(GConnectionMutex);
        // At the cap, the new connection is closed at once, without the handler.
        if (GConnections >= CMaxConnections) {
          ::close(fd);
          continue;
        }
        ++GConnections;
      }
      std::thread([fd, handler] {
        handler(fd);
        std::lock_guard lock(GConnectionMutex);
        --GConnections;
        GConnectionsDone.notify_all();
      }).detach();
    }
  });
}

void TTcpService::Join() {
  if (FThread.joinable())
    FThread.join();
  if (FListen >= 0) {
    ::close(FListen);
    FListen = -1;
  }
}

bool TTcpService::WaitForConnections(int AMs) {
  std::unique_lock lock(GConnectionMutex);
  return GConnectionsDone.wait_for(lock, std::chrono::milliseconds(AMs),
                                   [] { return GConnections == 0; });
}

} // namespace ovsim
