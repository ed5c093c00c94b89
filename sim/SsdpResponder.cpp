// UPnP search answers: M-SEARCH on 239.255.255.250:1900 for the media server
// type (or ssdp:all) gets a unicast answer with the description's location
// after a random delay of up to 200 ms.

#include "SsdpResponder.h"
#include "SimHttp.h"
#include "SimResponse.h"
#include "SimSocket.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <unistd.h>

namespace ovsim {

namespace {

// The SSDP multicast group and port, per UPnP.
constexpr const char *CMulticastGroup = "239.255.255.250";
constexpr std::uint16_t CSsdpPort = 1900;
constexpr const char *CMediaServerType = "urn:schemas-upnp-org:device:MediaServer:1";
// Upper bound on queued answers. A search arriving while the queue is full loses the answers that
// do not fit, so a flood of 100000 per search never queues more than 4096.
constexpr size_t CMaxPending = 4096;

using TClock = std::chrono::steady_clock;

// One answer datagram, sent to To once Due has passed.
struct TPendingAnswer {
  TClock::time_point Due;
  sockaddr_in To{};
  std::string Text;
};

// The SERVER header names the device's model as its product token, so that a
// searcher can tell an Orvane device even when its description cannot be read.
std::string ProductToken(std::string AModel) {
  // Turns the model into a single token: "Media Box/2" becomes "Media_Box_2", and an empty model
  // becomes "unknown". Answer appends "/1.0" as its version.
  for (char &c : AModel) {
    if (c == ' ' || c == '/' || c == '\t')
      c = '_';
  }
  return AModel.empty() ? std::string("unknown") : AModel;
}

// The unicast search response. ST is always the media-server type, also when the search asked for
// ssdp:all. USN is the device UDN joined to that type with "::".
std::string Answer(const std::string &ALocation, const std::string &AUsn,
                   const std::string &AProduct) {
  return "HTTP/1.1 200 OK\r\n"
         "CACHE-CONTROL: max-age=1800\r\n"
         "DATE: " +
         HttpDate() +
         "\r\n"
         "EXT:\r\n"
         "LOCATION: " +
         ALocation +
         "\r\n"
         "SERVER: Linux/1.0 UPnP/1.0 " +
         AProduct +
         "/1.0\r\n"
         "ST: " +
         std::string(CMediaServerType) +
         "\r\n"
         "USN: " +
         AUsn + "::" + CMediaServerType + "\r\n\r\n";
}

// The search target of a well-formed M-SEARCH, or empty.
std::string SearchTarget(std::string_view ADatagram) {
  // Search datagrams may end without the blank line that closes a head, so one CRLF is added when
  // none is found, letting ParseRequest find the end. The request must then be M-SEARCH on "*",
  // with MAN exactly "ssdp:discover" in quotes and an ST header. An empty result means the
  // datagram is ignored, which includes an empty ST value.
  std::string raw(ADatagram);
  if (raw.find("\r\n\r\n") == std::string::npos && raw.find("\n\n") == std::string::npos)
    raw += "\r\n";
  TRequest request;
  if (!ParseRequest(raw, request) || request.Method != "M-SEARCH" || request.Target != "*")
    return {};
  const std::string *man = request.Header("MAN");
  const std::string *st = request.Header("ST");
  if (!man || *man != "\"ssdp:discover\"" || !st)
    return {};
  return *st;
}

bool IsLoopback(const std::string &AAddress) {
  in_addr address{};
  return ::inet_pton(AF_INET, AAddress.c_str(), &address) == 1 &&
         (ntohl(address.s_addr) >> 24) == 127;
}

} // namespace

// Two sockets are made. One is bound to port 1900 on every address with address and port reuse, so
// other SSDP listeners on the machine can share the port, and it joins the group on the served
// interface. The other is bound to the served address on an ephemeral port and sends the answers.
// Both stay in TFd holders until every step has succeeded, then pass to the members.
bool TSsdpResponder::Open(std::string &AError) {
  in_addr interfaceAddress{};
  if (::inet_pton(AF_INET, FContext.Options.Address.c_str(), &interfaceAddress) != 1) {
    AError = "UPnP answers need an IPv4 --address";
    return false;
  }
  TFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd.Valid()) {
    AError = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  const int one = 1;
  const int zero = 0;
  ::setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  ::setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
  // Only the group joined below, on the interface joined below: never the
  // searches that other programs' memberships let in on other interfaces.
  ::setsockopt(fd.Get(), IPPROTO_IP, IP_MULTICAST_ALL, &zero, sizeof zero);
  sockaddr_in bindAddress{};
  bindAddress.sin_family = AF_INET;
  bindAddress.sin_port = htons(CSsdpPort);
  // Bound to any address rather than the interface address, because group datagrams are addressed
  // to the group and a socket bound to a unicast address would not receive them.
  bindAddress.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(fd.Get(), reinterpret_cast<sockaddr *>(&bindAddress), sizeof bindAddress) != 0) {
    AError = std::string("bind 0.0.0.0:1900: ") + std::strerror(errno);
    return false;
  }
  ip_mreq membership{};
  ::inet_pton(AF_INET, CMulticastGroup, &membership.imr_multiaddr);
  membership.imr_interface = interfaceAddress;
  if (::setsockopt(fd.Get(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) != 0) {
    AError = std::string("joining ") + CMulticastGroup + " on " + FContext.Options.Address + ": " +
             std::strerror(errno);
    return false;
  }
  // Answers leave from the served address, so that the source matches LOCATION.
  TFd reply(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in replyAddress{};
  replyAddress.sin_family = AF_INET;
  replyAddress.sin_addr = interfaceAddress;
  if (!reply.Valid() ||
      ::bind(reply.Get(), reinterpret_cast<sockaddr *>(&replyAddress), sizeof replyAddress) != 0) {
    // errno here comes from whichever of socket or bind failed.
    AError = std::string("answer socket: ") + std::strerror(errno);
    return false;
  }
  FSocket = fd.Release();
  FReplySocket = reply.Release();
  return true;
}

// Starts nothing unless Open succeeded.
void TSsdpResponder::Start() {
  if (FSocket >= 0)
    FThread = std::thread([this] { Run(); });
}

// Joins first, then closes both sockets, so Run never uses a closed descriptor. A second call,
// such as the destructor's after an explicit Join, finds nothing left to do.
void TSsdpResponder::Join() {
  if (FThread.joinable())
    FThread.join();
  for (int *fd : {&FSocket, &FReplySocket})
    if (*fd >= 0) {
      ::close(*fd);
      *fd = -1;
    }
}

// Each pass sends every answer now due, waits for the next datagram at most until the earliest
// pending answer, then filters it and schedules the device's answer plus any flood answers.
void TSsdpResponder::Run() {
  const TSimOptions &o = FContext.Options;
  const bool loopbackOnly = IsLoopback(o.Address);
  const std::string udn = FContext.Udn();
  // With dead-location, LOCATION names the port below the web service, where ServeSilence accepts
  // and never answers.
  const std::uint16_t locationPort = o.SsdpDeadLocation ? o.WsPort - 1 : o.WsPort;
  const std::string location = FContext.BaseUrl(locationPort) + "/DeviceDescription.xml";
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> delay(0, 200);
  std::deque<TPendingAnswer> pending; // kept in order of due time
  std::uint64_t bogus = 0;

  while (!StopRequested()) {
    // Polling at most 100 ms keeps StopRequested checked often. With answers pending, the wait
    // runs to the first due time, clamped to 1..100 ms: 37 ms away waits 37, already due waits 1.
    int waitMs = 100;
    const auto now = TClock::now();
    while (!pending.empty() && pending.front().Due <= now) {
      const TPendingAnswer &answer = pending.front();
      ::sendto(FReplySocket, answer.Text.data(), answer.Text.size(), MSG_DONTWAIT,
               reinterpret_cast<const sockaddr *>(&answer.To), sizeof answer.To);
      pending.pop_front();
    }
    if (!pending.empty())
      waitMs = static_cast<int>(std::clamp<long long>(
          std::chrono::duration_cast<std::chrono::milliseconds>(pending.front().Due - now).count(),
          1, 100));
    pollfd p{FSocket, POLLIN, 0};
    if (::poll(&p, 1, waitMs) <= 0)
      continue;
    char buffer[4096];
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    const ssize_t n = ::recvfrom(FSocket, buffer, sizeof buffer, MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr *>(&from), &fromLength);
    // A source address of any other length is not IPv4 and is skipped.
    if (n <= 0 || fromLength != sizeof from)
      continue;
    // On a loopback address the simulator stays on the machine: searches
    // from anywhere else are not answered.
    if (loopbackOnly && (ntohl(from.sin_addr.s_addr) >> 24) != 127)
      continue;
    const std::string target = SearchTarget(std::string_view(buffer, static_cast<size_t>(n)));
    if (target.empty())
      continue;
    char fromText[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &from.sin_addr, fromText, sizeof fromText);
    const std::string fromName = std::string(fromText) + ":" + std::to_string(ntohs(from.sin_port));
    // Searches for other types are logged but get no answer.
    if (target != CMediaServerType && target != "ssdp:all") {
      FContext.Log.Line("ssdp " + fromName + " M-SEARCH " + target + " -> not answered");
      continue;
    }
    // Keeps the queue sorted by due time: upper_bound inserts after any equal due times, so the
    // front is always the next to send. When CMaxPending answers wait, the answer is dropped.
    auto schedule = [&](std::string AText) {
      if (pending.size() >= CMaxPending)
        return;
      TPendingAnswer answer{TClock::now() + std::chrono::milliseconds(delay(random)), from,
                            std::move(AText)};
      const auto at = std::upper_bound(
          pending.begin(), pending.end(), answer.Due,
          [](TClock::time_point ADue, const TPendingAnswer &AOther) { return ADue < AOther.Due; });
      pending.insert(at, std::move(answer));
    };
    schedule(Answer(location, udn, ProductToken(o.Model)));
    // The bogus counter persists across searches, so every bogus device gets a number of its own.
    // Even numbers point at port 9, odd ones at the web-service port, all under /bogus/.
    for (int i = 0; i < o.SsdpFlood; ++i, ++bogus) {
      // Bogus devices: locations on ports and paths that lead nowhere useful.
      const std::string bogusLocation =
          (bogus % 2 == 0 ? FContext.BaseUrl(9) : FContext.BaseUrl(o.WsPort)) + "/bogus/" +
          std::to_string(bogus) + ".xml";
      char bogusUdn[64];
      // The counter is written as 12 hex digits, e.g. 26 gives a UDN ending in 00000000001a.
      std::snprintf(bogusUdn, sizeof bogusUdn, "uuid:b0605000-0000-4000-8000-%012llx",
                    static_cast<unsigned long long>(bogus));
      schedule(Answer(bogusLocation, bogusUdn, "Bogus"));
    }
    // One log line per search; the bogus answers are only counted in it.
    FContext.Log.Line("ssdp " + fromName + " M-SEARCH " + target + " -> " + location +
                      (o.SsdpFlood > 0 ? " (+" + std::to_string(o.SsdpFlood) + " bogus)" : ""));
  }
}

} // namespace ovsim
