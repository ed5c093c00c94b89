#pragma once

// Response heads and bodies as the simulator writes them.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ovsim {

struct TResponseHead {
  int Status = 200;
  // When not empty, written instead of "HTTP/1.1 <Status> <reason>" (without CR LF).
  std::string StatusLine;
  std::vector<std::pair<std::string, std::string>> Headers;

  void Add(std::string AName, std::string AValue) {
    Headers.emplace_back(std::move(AName), std::move(AValue));
  }
  // Status line, Date, Server, the headers in order, Connection: close, empty line.
  // APadding (may be empty) goes in front of the closing empty line.
  std::string Text(const std::string &APadding = {}) const;
};

// Sends AStatus with a short text body (none for HEAD and 204) and Connection: close.
bool SendStatus(int AFd, int AStatus, bool AIsHead,
                const std::vector<std::pair<std::string, std::string>> &AExtra = {});

// Sends ALength content bytes from AOffset; chunked framing when AChunked.
bool SendContent(int AFd, std::int64_t AOffset, std::int64_t ALength, bool AChunked);

// ALength (at most CContentSlice) content bytes from AOffset, without copying.
constexpr std::int64_t CContentSlice = 256 * 1024;
std::string_view ContentSlice(std::int64_t AOffset, std::int64_t ALength);

// The current time as an HTTP-date (RFC 7231 IMF-fixdate).
std::string HttpDate();

} // namespace ovsim
