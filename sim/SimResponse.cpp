/*
 * Writes HTTP responses: heads with fixed Date, Server and Connection: close lines, short
 * plain-text status replies, and content bodies cut from a byte table built once from ContentByte.
 * The table holds one content period plus one block, so the block that starts at any offset modulo
 * the period is one contiguous slice, which ContentSlice and SendContent both rely on.
 */
#include "SimResponse.h"

#include "SimHttp.h"
#include "SimSocket.h"
#include "SimTracks.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace ovsim {

namespace {

constexpr std::int64_t CBlock = CContentSlice;

// One period of the content plus a block, so any block is one contiguous slice.
const std::string &ContentTable() {
  static const std::string table = [] {
    // E.g. an offset one byte before the end of the period still has a full block after it in the
    // table.
    std::string t(static_cast<size_t>(CContentPeriod + CBlock), '\0');
    for (size_t i = 0; i < t.size(); ++i)
      t[i] = static_cast<char>(ContentByte(static_cast<std::int64_t>(i)));
    return t;
  }();
  return table;
}

} // namespace

// The length is clamped to 0..CBlock, so a negative length gives an empty view and a longer one is
// cut to one block.
std::string_view ContentSlice(std::int64_t AOffset, std::int64_t ALength) {
  return std::string_view(ContentTable().data() + AOffset % CContentPeriod,
                          static_cast<size_t>(std::clamp<std::int64_t>(ALength, 0, CBlock)));
}

std::string HttpDate() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return text;
}

// A non-empty StatusLine replaces the generated one; APadding lands right before the blank line
// that ends the head.
std::string TResponseHead::Text(const std::string &APadding) const {
  std::string head = StatusLine.empty()
                         ? "HTTP/1.1 " + std::to_string(Status) + " " + ReasonPhrase(Status)
                         : StatusLine;
  head += "\r\n";
  head += "Date: " + HttpDate() + "\r\n";
  head += "Server: Linux UPnP/1.0 ovsim/1.0\r\n";
  for (const auto &[name, value] : Headers)
    head += name + ": " + value + "\r\n";
  head += "Connection: close\r\n";
  head += APadding;
  head += "\r\n";
  return head;
}

bool SendStatus(int AFd, int AStatus, bool AIsHead,
                const std::vector<std::pair<std::string, std::string>> &AExtra) {
  TResponseHead head;
  head.Status = AStatus;
  head.Headers = AExtra;
  std::string body;
  // A 204 answer carries no body, and so no Content-Type or Content-Length; for HEAD requests only
  // the head is sent.
  if (AStatus != 204) {
    body = std::to_string(AStatus) + " " + ReasonPhrase(AStatus) + "\n";
    head.Add("Content-Type", "text/plain");
    head.Add("Content-Length", std::to_string(body.size()));
  }
  return SendAll(AFd, head.Text()) && (AIsHead || SendAll(AFd, body));
}

bool SendContent(int AFd, std::int64_t AOffset, std::int64_t ALength, bool AChunked) {
  const std::string &table = ContentTable();
  while (ALength > 0) {
    const std::int64_t n = std::min(ALength, CBlock);
    const std::string_view slice(table.data() + AOffset % CContentPeriod, static_cast<size_t>(n));
    if (AChunked) {
      char size[32];
      // Each block becomes one chunk with its size in hex, e.g. 4096 bytes as "1000\r\n"; the
      // final zero chunk closes the body even when ALength is zero.
      std::snprintf(size, sizeof size, "%llx\r\n", static_cast<unsigned long long>(n));
      if (!SendAll(AFd, size) || !SendAll(AFd, slice) || !SendAll(AFd, "\r\n"))
        return false;
    } else if (!SendAll(AFd, slice)) {
      return false;
    }
    AOffset += n;
    ALength -= n;
  }
  return !AChunked || SendAll(AFd, "0\r\n\r\n");
}

} // namespace ovsim
