// ovsim: a simulated Orvane media server for trying out and testing the
// tester. Serves synthetic tracks on the media port, the web service and the
// device description on the web-service port, and answers UPnP searches.

#include "SimContext.h"
#include "SimServices.h"
#include "SimSocket.h"
#include "SimText.h"
#include "SsdpResponder.h"
#include "TcpService.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <pthread.h>
#include <string>
#include <unistd.h>

using namespace ovsim;

namespace {

// After the fixed text, prints each behaviour (with "=VALUE" for switches that take a number),
// each directory fault, and the demo playlist in track-line form, so a printed line can be given
// back to --track.
void PrintHelp() {
  std::printf("Usage: ovsim [options]\n"
              "\n"
              "A simulated Orvane media server. Serves synthetic tracks (bytes computed from\n"
              "the offset: byte i = (i * 7 + i / 251) & 0xFF) on the media port, the web\n"
              "service, the UPnP device description and a ContentDirectory (SOAP Browse\n"
              "over the same tracks) on the web-service port, and\n"
              "answers UPnP searches on 239.255.255.250:1900.\n"
              "Prints \"READY <address>\" once every socket listens, then one line per\n"
              "request served. Stops cleanly on Ctrl-C (SIGINT) or SIGTERM (exit code 0);\n"
              "a bad command line or a port that cannot be bound gives exit code 2.\n"
              "On a loopback address, UPnP searches are answered for loopback senders only.\n"
              "\n"
              "Options:\n"
              "  --address ADDR        address to serve on (default 127.0.0.1)\n"
              "  --media-port N        media port (default 52100)\n"
              "  --ws-port N           web-service port (default 52199)\n"
              "  --no-ssdp             do not answer UPnP searches\n"
              "  --model NAME          UPnP modelName (default \"Orvane\")\n"
              "  --description TEXT    UPnP modelDescription (default \"Orvane Media Server\")\n"
              "  --track LINE          add a track (repeatable; replaces the demo playlist)\n"
              "                        LINE = KEY|MEDIATYPE|SIZE|DURATION|BEHAVIOURS|NAME\n"
              "                        e.g. \"1001|Audio|10000000|200|well-behaved|First Song\"\n"
              "                        MEDIATYPE \"Audio\" is served under /Music/F<KEY>,\n"
              "                        any other under /<MEDIATYPE>/F<KEY>\n"
              "  --tracks FILE         read track lines from FILE (# starts a comment)\n"
              "  --media-fault refuse  do not listen on the media port (connections refused)\n"
              "  --ws-fault NAME       web-service fault: empty-playlist | status-204 |\n"
              "                        status-500 | slow (answer stalls 8 s midway) |\n"
              "                        truncated (the XML document is cut off)\n"
              "  --ssdp-fault NAME     dead-location (LOCATION names a port that accepts but\n"
              "                        never answers: the web-service port minus one) |\n"
              "                        flood=N (N extra bogus answers per search, each with\n"
              "                        a location of its own)\n"
              "  --cd-fault NAME       ContentDirectory fault (repeatable; NAME,NAME too),\n"
              "                        see \"Directory faults\" below\n"
              "  --record FILE         append every request head received (media and web\n"
              "                        service) to FILE as \"=== <port> <byte count>\\n\",\n"
              "                        the raw bytes, \"\\n\"\n"
              "  --help                this text\n"
              "\n"
              "Behaviours (comma-separated in LINE; \"well-behaved\" means none):\n");
  for (const auto &info : BehaviourTable()) {
    std::string name = info.Name;
    if (info.Value) {
      name += '=';
      name += info.Value;
    }
    // Names are padded to 24 columns so the help texts line up.
    std::printf("  %-24s %s\n", name.c_str(), info.Help);
  }
  std::printf("\nDirectory faults (--cd-fault; the ContentDirectory is served on the\n"
              "web-service port: /ContentDirectory/scpd.xml, /ContentDirectory/control):\n");
  for (const auto &info : DirectoryFaultTable())
    std::printf("  %-24s %s\n", info.Name, info.Help);
  std::printf("\nWithout --track/--tracks the demo playlist is served:\n");
  for (const auto &track : DemoTracks())
    std::printf("  %s|%s|%lld|%s|%s|%s\n", track.Key.c_str(), track.MediaType.c_str(),
                static_cast<long long>(track.Size), FormatNumber(track.Duration).c_str(),
                track.BehaviourNames().c_str(), track.Name.c_str());
}

// The single exit for a bad command line and for sockets that cannot be set up: a message on
// stderr and exit code 2.
[[noreturn]] void Fail(const std::string &AText) {
  std::fprintf(stderr, "ovsim: %s\n", AText.c_str());
  std::exit(2);
}

// The whole text must be a decimal number from 1 to 65535: "0", "70000", "80x" and "" are refused.
// The empty check is needed because strtol stops at once on "" and leaves end at the terminator.
std::uint16_t ParsePort(const std::string &AText) {
  char *end = nullptr;
  const long value = std::strtol(AText.c_str(), &end, 10);
  if (AText.empty() || *end != '\0' || value < 1 || value > 65535)
    Fail("bad port: " + AText);
  return static_cast<std::uint16_t>(value);
}

// Reads options left to right; value() consumes the next argument or fails. Scalar options keep
// their last value, while --track, --tracks and --cd-fault add up. --help exits as soon as it is
// reached.
TSimOptions ParseOptions(int argc, char **argv) {
  TSimOptions options;
  bool haveTracks = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc)
        Fail(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--help" || arg == "-h") {
      PrintHelp();
      std::exit(0);
    } else if (arg == "--address") {
      options.Address = value();
    } else if (arg == "--media-port") {
      options.MediaPort = ParsePort(value());
    } else if (arg == "--ws-port") {
      options.WsPort = ParsePort(value());
    } else if (arg == "--no-ssdp") {
      options.Ssdp = false;
    } else if (arg == "--model") {
      options.Model = value();
    } else if (arg == "--description") {
      options.Description = value();
    } else if (arg == "--track") {
      // --track and --tracks append in command-line order, and any use of either replaces the demo
      // playlist. A --tracks file with no track lines therefore leaves the server with no tracks.
      TSimTrack track;
      std::string error;
      if (!ParseTrackLine(value(), track, error))
        Fail("--track: " + error);
      options.Tracks.push_back(std::move(track));
      haveTracks = true;
    } else if (arg == "--tracks") {
      std::string error;
      if (!ReadTrackFile(value(), options.Tracks, error))
        Fail("--tracks: " + error);
      haveTracks = true;
    } else if (arg == "--media-fault") {
      if (value() != "refuse")
        Fail("--media-fault: only \"refuse\" is known");
      options.MediaRefuse = true;
    } else if (arg == "--ws-fault") {
      options.WsFault = value();
      // The five names accepted here are the ones ServeWebService compares against.
      if (options.WsFault != "empty-playlist" && options.WsFault != "status-204" &&
          options.WsFault != "status-500" && options.WsFault != "slow" &&
          options.WsFault != "truncated")
        Fail("--ws-fault: unknown fault " + options.WsFault);
    } else if (arg == "--ssdp-fault") {
      const std::string fault = value();
      if (fault == "dead-location") {
        options.SsdpDeadLocation = true;
      } else if (fault.rfind("flood=", 0) == 0) {
        char *end = nullptr;
        const long count = std::strtol(fault.c_str() + 6, &end, 10);
        if (fault.size() == 6 || *end != '\0' || count < 0 || count > 100000)
          Fail("--ssdp-fault: bad flood count in " + fault);
        options.SsdpFlood = static_cast<int>(count);
      } else {
        Fail("--ssdp-fault: unknown fault " + fault);
      }
    } else if (arg == "--cd-fault") {
      const std::string faults = value();
      // Splits at commas, with "<=" so the piece after a trailing comma is looked up too. "x,y"
      // yields "x" (at 0, comma 1), then "y" (at 2, comma 3), then stops at 4. An empty piece must
      // match a table name or fails. A name given twice just sets its bit again.
      for (std::size_t at = 0; at <= faults.size();) {
        const std::size_t comma = std::min(faults.find(',', at), faults.size());
        const std::string name = faults.substr(at, comma - at);
        const auto &table = DirectoryFaultTable();
        const auto found =
            std::find_if(table.begin(), table.end(),
                         [&](const TDirectoryFaultInfo &AInfo) { return name == AInfo.Name; });
        if (found == table.end())
          Fail("--cd-fault: unknown fault " + name);
        options.DirectoryFaults.set(static_cast<std::size_t>(found->Fault));
        at = comma + 1;
      }
    } else if (arg == "--record") {
      options.RecordPath = value();
    } else {
      Fail("unknown option " + arg + " (see --help)");
    }
  }
  if (!haveTracks)
    options.Tracks = DemoTracks();
  return options;
}

} // namespace

// Every socket is bound before any thread starts, so a bind failure exits with code 2 before READY
// is printed. The main thread then sleeps in sigwait until SIGINT or SIGTERM, asks every thread to
// stop, joins them, and gives connection threads up to two seconds.
int main(int argc, char **argv) {
  TSimContext context;
  context.Options = ParseOptions(argc, argv);
  const TSimOptions &options = context.Options;

  // Signals are taken by sigwait on the main thread only; every other thread
  // inherits the blocked mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Must come before any thread is created: threads inherit this mask, so the signals stay pending
  // for sigwait instead of going to a thread under their default action, which ends the process.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // A send to a peer that has gone returns an error instead of killing the process.
  std::signal(SIGPIPE, SIG_IGN);

  std::string error;
  if (!options.RecordPath.empty() && !context.Log.OpenRecord(options.RecordPath, error))
    Fail(error);

  TTcpService media;
  TTcpService webService;
  TTcpService deadLocation;
  // With MediaRefuse the media port is never opened, so connections to it are refused.
  if (!options.MediaRefuse && !media.Listen(options.Address, options.MediaPort, error))
    Fail(error);
  if (!webService.Listen(options.Address, options.WsPort, error))
    Fail(error);
  // The dead-location port is the web-service port minus one, the same port Run puts in LOCATION.
  if (options.SsdpDeadLocation &&
      !deadLocation.Listen(options.Address, static_cast<std::uint16_t>(options.WsPort - 1), error))
    Fail(error);
  TSsdpResponder ssdp(context);
  bool ssdpOpen = false;
  // A UPnP socket that cannot be set up is not fatal: the server runs on without search answers.
  if (options.Ssdp) {
    ssdpOpen = ssdp.Open(error);
    if (!ssdpOpen)
      std::fprintf(stderr, "ovsim: UPnP answers disabled: %s\n", error.c_str());
  }

  // The handlers hold context by reference; it outlives them because main waits for the
  // connections or leaves by _Exit.
  if (!options.MediaRefuse)
    media.Start([&context](int AFd) { ServeMedia(context, AFd); });
  webService.Start([&context](int AFd) { ServeWebService(context, AFd); });
  if (options.SsdpDeadLocation)
    deadLocation.Start([&context](int AFd) { ServeSilence(context, AFd); });
  if (ssdpOpen)
    ssdp.Start();

  // Printed only after every listener and thread has started, so a reader of READY can connect at
  // once.
  context.Log.Line("READY " + options.Address);
  for (const auto &track : options.Tracks)
    context.Log.Line("track " + context.BaseUrl(options.MediaPort) + track.MediaPath() + " " +
                     track.MediaType + " " + std::to_string(track.Size) + " bytes " +
                     FormatNumber(track.Duration) + " s [" + track.BehaviourNames() + "] " +
                     track.Name);

  int signal = 0;
  sigwait(&signals, &signal);
  context.Log.Line(std::string("stopping on ") + (signal == SIGINT ? "SIGINT" : "SIGTERM"));
  RequestStop();
  // Join is called on every service, including ones never started, which have no thread to join.
  media.Join();
  webService.Join();
  deadLocation.Join();
  ssdp.Join();
  // Connection threads are detached and cannot be joined. If any is still running after 2000 ms,
  // the process leaves with _Exit, which skips destructors and does not flush stdio, hence the
  // explicit flush. The exit code is 0 either way.
  if (!TTcpService::WaitForConnections(2000)) {
    // A connection thread still busy cannot hold the process: leave without
    // running destructors under its feet.
    std::fflush(stdout);
    std::_Exit(0);
  }
  return 0;
}
