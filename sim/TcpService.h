#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace ovsim {

// One listening TCP socket and its accept thread. Each connection runs on a
// detached thread of its own; WaitForConnections lets shutdown wait for them.
class TTcpService {
public:
  using THandler = std::function<void(int AFd)>;

  bool Listen(const std::string &AAddress, std::uint16_t APort, std::string &AError);
  void Start(THandler AHandler);
  void Join();
  // Waits until every connection thread of every service has ended, at most AMs.
  static bool WaitForConnections(int AMs);

  ~TTcpService() { Join(); }

private:
  int FListen = -1;
  std::thread FThread;
};

} // namespace ovsim
