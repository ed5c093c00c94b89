#pragma once

// What every face of the simulator shares: the options it was started with,
// the track table, the console lines and the request recording.

#include "SimTracks.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace ovsim {

struct TSimOptions {
  std::string Address = "127.0.0.1";
  std::uint16_t MediaPort = 52100;
  std::uint16_t WsPort = 52199;
  bool Ssdp = true;
  std::string Model = "Orvane";
  std::string Description = "Orvane Media Server";
  std::vector<TSimTrack> Tracks;
  bool MediaRefuse = false;
  std::string WsFault;           // empty-playlist | status-204 | status-500 | slow | truncated
  bool SsdpDeadLocation = false; // LOCATION names a port that accepts but never answers
  int SsdpFlood = 0;             // extra bogus answers per search
  std::string RecordPath;
};

// Console lines (stdout, flushed per line) and the request record file, both
// written from many connection threads.
class TSimLog {
public:
  ~TSimLog();
  bool OpenRecord(const std::string &APath, std::string &AError);
  // Appends "=== <port> <count>\n", the raw head, "\n".
  void Record(std::uint16_t APort, std::string_view AHead);
  void Line(const std::string &AText);

private:
  std::mutex FMutex;
  std::FILE *FRecord = nullptr;
};

struct TSimContext {
  TSimOptions Options;
  TSimLog Log;

  const TSimTrack *FindByPath(std::string_view ADecodedPath) const;
  const TSimTrack *FindByKey(std::string_view AKey) const;
  // "http://ADDR:PORT" with IPv6 literals in brackets.
  std::string BaseUrl(std::uint16_t APort) const;
  std::string Udn() const;
};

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

// Serves one connection of the media port.
void ServeMedia(TSimContext &AContext, int AFd);
// Serves one connection of the web-service port.
void ServeWebService(TSimContext &AContext, int AFd);
// Accepts and reads, but never answers (the dead description location).
void ServeSilence(TSimContext &AContext, int AFd);

// Shortest text that reads back as the same double ("271", "232.08").
std::string FormatNumber(double AValue);

// Escapes &, <, >, " for XML text and attribute values.
std::string XmlEscape(std::string_view AText);

// Answers UPnP searches until a stop is requested. Returns false (with
// AError) when the multicast socket cannot be set up.
class TSsdpResponder {
public:
  explicit TSsdpResponder(TSimContext &AContext) : FContext(AContext) {}
  ~TSsdpResponder() { Join(); }
  bool Open(std::string &AError);
  void Start();
  void Join();

private:
  void Run();
  TSimContext &FContext;
  int FSocket = -1;
  int FReplySocket = -1;
  std::thread FThread;
};

} // namespace ovsim
