#pragma once

// Socket helpers of the simulator: every blocking wait is a poll in short steps
// that also watches the process-wide stop flag, so a stalled connection never
// holds up shutdown for more than a fraction of a second.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ovsim {

// Asks every wait of the simulator to give up; called once at shutdown.
void RequestStop();
bool StopRequested();

// Sleeps AMs milliseconds unless a stop is requested first. False when stopping.
bool Pause(int AMs);

// An owned file descriptor, closed on destruction.
class TFd {
public:
  TFd() = default;
  explicit TFd(int AFd) : FFd(AFd) {}
  ~TFd() { Reset(); }
  TFd(TFd &&AOther) noexcept : FFd(AOther.Release()) {}
  TFd &operator=(TFd &&AOther) noexcept {
    if (this != &AOther)
      Reset(AOther.Release());
    return *this;
  }
  TFd(const TFd &) = delete;
  TFd &operator=(const TFd &) = delete;

  int Get() const { return FFd; }
  bool Valid() const { return FFd >= 0; }
  int Release() {
    const int fd = FFd;
    FFd = -1;
    return fd;
  }
  void Reset(int AFd = -1);

private:
  int FFd = -1;
};

enum class TWaitResult { wrReady, wrTimeout, wrStopped, wrError };

// Waits until AFd has one of AEvents (poll flags) or AMs milliseconds passed
// (AMs < 0: no limit other than a stop request).
TWaitResult WaitFor(int AFd, short AEvents, int AMs);

// Writes all of AData; false when the peer is gone, the write stalls for more
// than 30 s, or a stop is requested.
bool SendAll(int AFd, std::string_view AData);

// A listening TCP socket on AAddress:APort (IPv4 dotted or IPv6 literal), with
// SO_REUSEADDR. On failure returns an invalid descriptor and sets AError.
TFd ListenTcp(const std::string &AAddress, std::uint16_t APort, std::string &AError);

// "address:port" of a connected socket's peer.
std::string PeerName(int AFd);

// Half-closes the sending side, then reads and drops whatever the peer still
// sends for a short while, so that closing does not reset the connection while
// the peer is still reading the answer.
void LingeringClose(TFd &AFd);

// Closes with SO_LINGER 0, so the peer gets a reset (RST) instead of an orderly end.
void ResetConnection(TFd &AFd);

} // namespace ovsim
