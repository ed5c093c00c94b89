#pragma once

// What every face of the simulator shares: the options it was started with,
// the track table, the console lines and the request recording. The faces
// themselves are in SimServices.h, the listening sockets in TcpService.h.

#include "SimDirectory.h"
#include "SimTracks.h"

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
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
  TDirectoryFaults DirectoryFaults;

  bool Has(TDirectoryFault AFault) const {
    return DirectoryFaults.test(static_cast<std::size_t>(AFault));
  }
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
  // The track's URL on the media port: the path's key percent-encoded.
  std::string MediaUrl(const TSimTrack &ATrack) const;
  // The caption URL the media port (and the directory) announces for the
  // track: on the media port, or as its caption-url=N switch says.
  std::string CaptionUrl(const TSimTrack &ATrack) const;
  // A loopback address that is not the one served, for answers that name
  // another host (nothing listens there unless a test puts something there).
  std::string OtherHost() const;
};

} // namespace ovsim
