#pragma once

// The simulator's faces, one connection each, and the start every HTTP face
// shares: reading, recording and parsing the request head.

#include "SimContext.h"
#include "SimHttp.h"
#include "SimSocket.h"

#include <cstdint>
#include <string>

namespace ovsim {

// Reads the request head of AConnection (a connection of AService, "media" or
// "ws", on APort), records it, and parses it into ARequest. A head over the
// size limit is answered 431 (the connection is then closed as the caller
// returns), a malformed one 400 with a lingering close; both are logged with
// APeer. True when ARequest is there to serve.
bool ReadServedRequest(TSimContext &AContext, TFd &AConnection, const std::string &AService,
                       std::uint16_t APort, const std::string &APeer, TRequest &ARequest);

// Serves one connection of the media port.
void ServeMedia(TSimContext &AContext, int AFd);
// Serves one connection of the web-service port.
void ServeWebService(TSimContext &AContext, int AFd);
// Serves a request of the web-service port for the ContentDirectory (paths
// under /ContentDirectory/: SCPD, control, events); false for other paths,
// which are left to the caller. Reads the SOAP body itself.
bool ServeDirectory(TSimContext &AContext, TFd &AConnection, const TRequest &ARequest,
                    const std::string &APeer, const std::string &APath);
// The device description's <serviceList> naming the ContentDirectory.
std::string DirectoryServiceList(const TSimContext &AContext);
// Accepts and reads, but never answers (the dead description location).
void ServeSilence(TSimContext &AContext, int AFd);

} // namespace ovsim
