#include "SimContext.h"

#include "SimSocket.h"

#include <atomic>
#include <charconv>
#include <condition_variable>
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

TSimLog::~TSimLog() {
  if (FRecord)
    std::fclose(FRecord);
}

bool TSimLog::OpenRecord(const std::string &APath, std::string &AError) {
  FRecord = std::fopen(APath.c_str(), "ab");
  if (!FRecord) {
    AError = "cannot open the record file " + APath;
    return false;
  }
  return true;
}

void TSimLog::Record(std::uint16_t APort, std::string_view AHead) {
  std::lock_guard lock(FMutex);
  if (!FRecord)
    return;
  std::fprintf(FRecord, "=== %u %zu\n", static_cast<unsigned>(APort), AHead.size());
  std::fwrite(AHead.data(), 1, AHead.size(), FRecord);
  std::fputc('\n', FRecord);
  std::fflush(FRecord);
}

void TSimLog::Line(const std::string &AText) {
  std::lock_guard lock(FMutex);
  std::fwrite(AText.data(), 1, AText.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

const TSimTrack *TSimContext::FindByPath(std::string_view ADecodedPath) const {
  for (const auto &track : Options.Tracks)
    if (track.MediaPath() == ADecodedPath)
      return &track;
  return nullptr;
}

const TSimTrack *TSimContext::FindByKey(std::string_view AKey) const {
  for (const auto &track : Options.Tracks)
    if (track.Key == AKey)
      return &track;
  return nullptr;
}

std::string TSimContext::BaseUrl(std::uint16_t APort) const {
  const bool v6 = Options.Address.find(':') != std::string::npos;
  return "http://" + (v6 ? "[" + Options.Address + "]" : Options.Address) + ":" +
         std::to_string(APort);
}

std::string TSimContext::Udn() const {
  // Stable per address and port, so that two simulators are two devices.
  std::uint64_t hash = 1469598103934665603ull;
  for (const char c : Options.Address + ":" + std::to_string(Options.WsPort)) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  char text[64];
  std::snprintf(text, sizeof text, "uuid:0b5e7a1c-4d2f-4e8a-9c61-%012llx",
                static_cast<unsigned long long>(hash & 0xFFFFFFFFFFFFull));
  return text;
}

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

std::string FormatNumber(double AValue) {
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, AValue);
  return std::string(text, result.ptr);
}

std::string XmlEscape(std::string_view AText) {
  std::string out;
  out.reserve(AText.size());
  for (const char c : AText) {
    switch (c) {
    case '&':
      out += "&amp;";
      break;
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    case '"':
      out += "&quot;";
      break;
    default:
      out += c;
    }
  }
  return out;
}

} // namespace ovsim
