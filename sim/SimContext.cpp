/*
 * Implements the shared state: a log that serialises console lines and request-head records from
 * many connection threads behind one mutex, and context helpers that search the option's track
 * table and build the URLs and device identity the services announce. Record writes only after
 * OpenRecord has succeeded, and returns quietly until then. Every URL helper starts from BaseUrl,
 * so IPv6 bracketing happens in one place.
 */
#include "SimContext.h"

#include "SimHttp.h"

namespace ovsim {

TSimLog::~TSimLog() {
  if (FRecord)
    std::fclose(FRecord);
}

bool TSimLog::OpenRecord(const std::string &APath, std::string &AError) {
  // Append in binary mode, so repeated runs add to one record and the raw head bytes pass through
  // unchanged.
  FRecord = std::fopen(APath.c_str(), "ab");
  if (!FRecord) {
    AError = "cannot open the record file " + APath;
    return false;
  }
  return true;
}

void TSimLog::Record(std::uint16_t APort, std::string_view AHead) {
  std::lock_guard lock(FMutex);
  // Record does nothing when OpenRecord was never called or failed.
  if (!FRecord)
    return;
  std::fprintf(FRecord, "=== %u %zu\n", static_cast<unsigned>(APort), AHead.size());
  std::fwrite(AHead.data(), 1, AHead.size(), FRecord);
  std::fputc('\n', FRecord);
  // Flushed per entry, so each record is complete in the file before the next request is logged.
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

std::string TSimContext::MediaUrl(const TSimTrack &ATrack) const {
  return BaseUrl(Options.MediaPort) + "/" + ATrack.UrlMediaType() + "/F" +
         PercentEncode(ATrack.Key);
}

std::string TSimContext::CaptionUrl(const TSimTrack &ATrack) const {
  const std::string path = "/Captions/F" + PercentEncode(ATrack.Key) + ".srt";
  if (!ATrack.Has(TBehaviour::bhCaptionUrl))
    return BaseUrl(Options.MediaPort) + path;
  // caption-url=0: the next port of the host, which serves nothing.
  if (ATrack.CaptionUrlShape == 0)
    return BaseUrl(static_cast<std::uint16_t>(Options.MediaPort + 1)) + path;
  // caption-url=1: the captions, with a user name and password.
  std::string url = BaseUrl(Options.MediaPort) + path;
  // Inserts the user info right after the scheme's "//", ahead of the host.
  return url.insert(url.find("//") + 2, "captions:secret@");
}

std::string TSimContext::OtherHost() const {
  // Whichever of the two loopback addresses is not the one being served.
  return Options.Address == "127.0.0.254" ? "127.0.0.253" : "127.0.0.254";
}

std::string TSimContext::Udn() const {
  // Stable per address and port, so that two simulators are two devices.
  std::uint64_t hash = 1469598103934665603ull;
  // A 64-bit FNV-1a hash over "address:wsport", so the same address and port always give the same
  // UDN.
  for (const char c : Options.Address + ":" + std::to_string(Options.WsPort)) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  char text[64];
  std::snprintf(text, sizeof text, "uuid:0b5e7a1c-4d2f-4e8a-9c61-%012llx",
                static_cast<unsigned long long>(hash & 0xFFFFFFFFFFFFull));
  return text;
}

} // namespace ovsim
