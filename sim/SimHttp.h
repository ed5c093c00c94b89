#pragma once

// The simulator's own small HTTP/1.1 server side: reading a bounded request
// head, taking it apart, and the parsers for the Range and TimeSeekRange
// request headers. Deliberately strict: what does not parse is not guessed at.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ovsim {

// Largest request head accepted; a longer one is answered 431.
constexpr std::size_t CMaxRequestHead = 64 * 1024;

enum class THeadStatus { hsComplete, hsClosed, hsTooLarge, hsTimeout, hsStopped };

// Reads up to and including the empty line that ends the head (CR LF CR LF, or
// a bare LF LF). ARaw gets exactly the bytes of the head; bytes after it are
// dropped. Waits at most AIdleMs for each piece.
THeadStatus ReadRequestHead(int AFd, std::string &ARaw, int AIdleMs = 10000);

enum class TBodyStatus { bsComplete, bsClosed, bsTimeout, bsStopped };

// Reads exactly ALength bytes of request body (what follows the head read by
// ReadRequestHead). Waits at most AIdleMs for each piece and 3 * AIdleMs in all.
TBodyStatus ReadRequestBody(int AFd, std::size_t ALength, std::string &ABody, int AIdleMs = 10000);

struct TRequest {
  std::string Method;
  std::string Target; // as sent: path and query
  std::string Version;
  std::vector<std::pair<std::string, std::string>> Headers; // values trimmed

  // The first header of that name (case ignored), or nullptr.
  const std::string *Header(std::string_view AName) const;
  std::string Path() const;  // Target up to '?'
  std::string Query() const; // after '?', empty when none
};

// False when the request line or a header line is malformed.
bool ParseRequest(std::string_view ARaw, TRequest &ARequest);

// Percent-decoding; AOk becomes false on a broken escape.
std::string PercentDecode(std::string_view AText, bool &AOk);

// Value of query parameter AName (percent-decoded), nullopt when absent.
std::optional<std::string> QueryValue(std::string_view AQuery, std::string_view AName);

bool EqualsNoCase(std::string_view A, std::string_view B);

// A single byte range resolved against a content size.
struct TByteRange {
  enum class TKind { Ignore, Satisfiable, Unsatisfiable } Kind = TKind::Ignore;
  std::int64_t First = 0;
  std::int64_t Last = -1;
};

// "bytes=a-b", "bytes=a-" or "bytes=-n". Anything else (several ranges,
// blanks, last < first, numbers too large) is TKind::Ignore: the header is then
// treated as absent.
TByteRange ResolveRange(std::string_view AValue, std::int64_t ASize);

// Every range of a "bytes=" header (RFC 9110 14.1.1: comma-separated
// "a-b", "a-" and "-n", blanks allowed around commas), each resolved against
// ASize as ResolveRange does (TKind::Unsatisfiable for one that cannot be served).
// nullopt when the unit is not "bytes" or the set breaks the grammar (letters,
// "5-3", an empty set).
std::optional<std::vector<TByteRange>> ParseRangeSet(std::string_view AValue, std::int64_t ASize);

// True when AValue names the bytes unit ("bytes=...", case ignored).
bool IsBytesUnit(std::string_view AValue);

// Percent-encodes everything but unreserved characters (RFC 3986), for one
// path segment.
std::string PercentEncode(std::string_view AText);

// "npt=START-[END]" with START/END in seconds ("30", "30.0") or clock form
// ("00:00:30.000", "0:00:30"). End < 0 when absent.
struct TNptRange {
  double Start = 0;
  double End = -1;
};
std::optional<TNptRange> ParseNptRange(std::string_view AValue);

// "%.3f" of ASeconds.
std::string FormatSeconds(double ASeconds);

// Canonical reason phrase of a status code.
const char *ReasonPhrase(int AStatus);

} // namespace ovsim
