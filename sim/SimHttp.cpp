/*
 * Server-side HTTP/1.1 request handling over a raw socket: ReadRequestHead peeks and then consumes
 * bytes only up to the blank line, so the request body stays in the socket for ReadRequestBody,
 * which reads exactly the declared length under both a per-wait and an overall time limit.
 * ParseRequest turns the head bytes into a TRequest, whose Header, Path and Query accessors work
 * on the stored text. The remaining functions are standalone parsers and formatters for query
 * strings, percent escapes, byte Range sets and npt time ranges. Each parser rejects input it
 * cannot read whole rather than guessing at it.
 */
#include "SimHttp.h"

#include "SimSocket.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <poll.h>
#include <sys/socket.h>

namespace ovsim {

namespace {

// Strips blanks and tabs from both ends, and also a trailing CR, so a header value keeps nothing
// of the line ending.
std::string_view Trim(std::string_view AText) {
  while (!AText.empty() && (AText.front() == ' ' || AText.front() == '\t'))
    AText.remove_prefix(1);
  while (!AText.empty() && (AText.back() == ' ' || AText.back() == '\t' || AText.back() == '\r'))
    AText.remove_suffix(1);
  return AText;
}

// Accepts the RFC 9110 tchar set (letters, digits and the listed punctuation); used to vet method
// and header names.
bool IsTokenChar(char AChar) {
  const auto c = static_cast<unsigned char>(AChar);
  return std::isalnum(c) ||
         std::string_view("!#$%&'*+-.^_`|~").find(AChar) != std::string_view::npos;
}

// Whole-string decimal digits into a non-negative int64, no signs, no blanks.
std::optional<std::int64_t> ParseDigits(std::string_view AText) {
  // At most eighteen digits keeps the value below 10^18, so value * 10 + digit can never overflow
  // int64, whose maximum is about 9.22 * 10^18.
  if (AText.empty() || AText.size() > 18)
    return std::nullopt;
  std::int64_t value = 0;
  for (const char c : AText) {
    if (c < '0' || c > '9')
      return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// "ss[.fff]" or "h:mm:ss[.fff]".
std::optional<double> ParseNptTime(std::string_view AText) {
  if (AText.empty())
    return std::nullopt;
  // Parses one field; AFraction says whether a ".fff" part is allowed, which only the seconds
  // field or a bare seconds value permits. The digit checks run first, so from_chars only ever
  // sees digits with an optional fraction and never forms such as exponents.
  auto number = [](std::string_view APart, bool AFraction) -> std::optional<double> {
    if (APart.empty())
      return std::nullopt;
    const auto dot = APart.find('.');
    const auto whole = APart.substr(0, dot);
    if (whole.empty() || !ParseDigits(whole))
      return std::nullopt;
    if (dot != std::string_view::npos) {
      // Rejects a fraction where none is allowed and a bare trailing dot such as "5."; ParseDigits
      // sees only the first 18 fraction digits, so the loop below checks the rest.
      if (!AFraction || dot + 1 == APart.size() ||
          !ParseDigits(APart.substr(dot + 1, std::min<size_t>(APart.size() - dot - 1, 18))))
        return std::nullopt;
      for (const char c : APart.substr(dot + 1))
        if (c < '0' || c > '9')
          return std::nullopt;
    }
    double value = 0;
    const auto result = std::from_chars(APart.data(), APart.data() + APart.size(), value);
    if (result.ec != std::errc() || result.ptr != APart.data() + APart.size())
      return std::nullopt;
    return value;
  };
  // No colon means plain seconds, e.g. "30.5" gives 30.5.
  const auto colon1 = AText.find(':');
  if (colon1 == std::string_view::npos)
    return number(AText, true);
  const auto colon2 = AText.find(':', colon1 + 1);
  if (colon2 == std::string_view::npos)
    return std::nullopt;
  const auto hours = number(AText.substr(0, colon1), false);
  const auto minutesText = AText.substr(colon1 + 1, colon2 - colon1 - 1);
  const auto secondsText = AText.substr(colon2 + 1);
  // Minutes must be exactly two digits, and seconds at least two characters with no further colon.
  // E.g. "1:02:03.5" gives 3600 + 120 + 3.5 = 3723.5, while "1:2:03" and "0:00:60" are rejected.
  const auto minutes = minutesText.size() == 2 ? number(minutesText, false) : std::nullopt;
  const auto seconds = secondsText.size() >= 2 && secondsText.find(':') == std::string_view::npos
                           ? number(secondsText, true)
                           : std::nullopt;
  if (!hours || !minutes || !seconds || *minutes >= 60 || *seconds >= 60)
    return std::nullopt;
  return *hours * 3600 + *minutes * 60 + *seconds;
}

} // namespace

// ARaw is cleared first, so on any status but hsComplete it holds at most part of a head. Each
// round waits up to AIdleMs, peeks, scans for the terminator and consumes; a wait error counts as
// a closed connection.
THeadStatus ReadRequestHead(int AFd, std::string &ARaw, int AIdleMs) {
  ARaw.clear();
  char buffer[8192];
  for (;;) {
    switch (WaitFor(AFd, POLLIN, AIdleMs)) {
    case TWaitResult::wrReady:
      break;
    case TWaitResult::wrTimeout:
      return THeadStatus::hsTimeout;
    case TWaitResult::wrStopped:
      return THeadStatus::hsStopped;
    case TWaitResult::wrError:
      return THeadStatus::hsClosed;
    }
    // Peek first so that nothing after the head is consumed into ARaw.
    const ssize_t n = ::recv(AFd, buffer, sizeof buffer, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0)
      return THeadStatus::hsClosed;
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR)
        continue;
      return THeadStatus::hsClosed;
    }
    const std::string_view piece(buffer, static_cast<size_t>(n));
    // Look for the end of the head across the boundary with what came before.
    const size_t keep = std::min<size_t>(ARaw.size(), 3);
    // Up to three earlier bytes are prepended so a terminator split across reads is still found.
    // E.g. ARaw ending in "\r\n\r" and a piece starting "\n" match at window index 3, giving end 4
    // and take = 4 - 3 = 1 byte of the piece.
    const std::string window = ARaw.substr(ARaw.size() - keep) + std::string(piece);
    size_t end = std::string::npos;
    for (size_t i = 0; i < window.size(); ++i) {
      if (window[i] != '\n')
        continue;
      // LF LF covers bare-LF heads and also a CR LF followed by a bare LF.
      if (i >= 1 && window[i - 1] == '\n') {
        end = i + 1;
        break;
      }
      if (i >= 3 && window.compare(i - 3, 4, "\r\n\r\n") == 0) {
        end = i + 1;
        break;
      }
    }
    size_t take = piece.size();
    // With no terminator in view the whole peeked piece is consumed; otherwise only the bytes
    // through the terminator.
    if (end != std::string::npos && end > keep)
      take = end - keep;
    // Consumes only bytes already peeked, so it takes nothing past the head; it may return fewer
    // than take, and the loop then peeks again.
    const ssize_t got = ::recv(AFd, buffer, take, MSG_DONTWAIT);
    if (got <= 0)
      return THeadStatus::hsClosed;
    ARaw.append(buffer, static_cast<size_t>(got));
    // The limit is checked after appending, so a head of exactly CMaxRequestHead bytes can still
    // complete, while one byte more gives hsTooLarge.
    if (ARaw.size() > CMaxRequestHead)
      return THeadStatus::hsTooLarge;
    // Complete only when every byte through the terminator was actually consumed.
    if (end != std::string::npos && end > keep && static_cast<size_t>(got) == take)
      return THeadStatus::hsComplete;
  }
}

// An ALength of zero returns bsComplete at once without touching the socket.
TBodyStatus ReadRequestBody(int AFd, std::size_t ALength, std::string &ABody, int AIdleMs) {
  ABody.clear();
  char buffer[8192];
  // A client trickling its body ends by this deadline as well as by the idle wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(3 * AIdleMs);
  while (ABody.size() < ALength) {
    // E.g. with the default 10000 ms, the whole body must arrive within 30 s, even if each piece
    // comes just inside the idle wait.
    if (std::chrono::steady_clock::now() >= deadline)
      return TBodyStatus::bsTimeout;
    switch (WaitFor(AFd, POLLIN, AIdleMs)) {
    case TWaitResult::wrReady:
      break;
    case TWaitResult::wrTimeout:
      return TBodyStatus::bsTimeout;
    case TWaitResult::wrStopped:
      return TBodyStatus::bsStopped;
    case TWaitResult::wrError:
      return TBodyStatus::bsClosed;
    }
    // Never asks for more than the remaining body, so bytes that follow it stay in the socket.
    const ssize_t n =
        ::recv(AFd, buffer, std::min(sizeof buffer, ALength - ABody.size()), MSG_DONTWAIT);
    if (n == 0)
      return TBodyStatus::bsClosed;
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR)
        continue;
      return TBodyStatus::bsClosed;
    }
    ABody.append(buffer, static_cast<size_t>(n));
  }
  return TBodyStatus::bsComplete;
}

// Linear search in arrival order, so among duplicated headers the first one wins.
const std::string *TRequest::Header(std::string_view AName) const {
  for (const auto &[name, value] : Headers)
    if (EqualsNoCase(name, AName))
      return &value;
  return nullptr;
}

// With no '?', find gives npos and the whole target is the path.
std::string TRequest::Path() const {
  return Target.substr(0, Target.find('?'));
}

std::string TRequest::Query() const {
  const auto q = Target.find('?');
  return q == std::string::npos ? std::string() : Target.substr(q + 1);
}

// ARequest is reset first, so on false it keeps whatever was parsed before the failure. Every line
// must end in LF, and success needs an empty line after the request line: an empty first line, or
// a head without its blank line, is rejected.
bool ParseRequest(std::string_view ARaw, TRequest &ARequest) {
  ARequest = {};
  size_t lineStart = 0;
  bool first = true;
  while (lineStart < ARaw.size()) {
    const size_t lf = ARaw.find('\n', lineStart);
    if (lf == std::string_view::npos)
      return false;
    std::string_view line = ARaw.substr(lineStart, lf - lineStart);
    lineStart = lf + 1;
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    if (line.empty())
      return !first;
    if (first) {
      const auto sp1 = line.find(' ');
      // If the first space is missing, npos is passed on, this search fails too and the check
      // below rejects the line.
      const auto sp2 = line.find(' ', sp1 == std::string_view::npos ? sp1 : sp1 + 1);
      // Exactly two spaces: "GET / HTTP/1.1" splits into method, target and version, while a
      // target that contains a space is rejected.
      if (sp1 == std::string_view::npos || sp2 == std::string_view::npos ||
          line.find(' ', sp2 + 1) != std::string_view::npos)
        return false;
      ARequest.Method = std::string(line.substr(0, sp1));
      ARequest.Target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
      ARequest.Version = std::string(line.substr(sp2 + 1));
      // Only HTTP/1.x versions are accepted, matched by prefix.
      if (ARequest.Method.empty() || ARequest.Target.empty() ||
          ARequest.Version.rfind("HTTP/1.", 0) != 0)
        return false;
      for (const char c : ARequest.Method)
        if (!IsTokenChar(c))
          return false;
      first = false;
      continue;
    }
    const auto colon = line.find(':');
    // A line without a colon or with an empty name is malformed; a blank before the colon also
    // fails, since a blank is no token character.
    if (colon == std::string_view::npos || colon == 0)
      return false;
    const auto name = line.substr(0, colon);
    for (const char c : name)
      if (!IsTokenChar(c))
        return false;
    // Duplicate names are all kept, in arrival order.
    ARequest.Headers.emplace_back(std::string(name), std::string(Trim(line.substr(colon + 1))));
  }
  return false;
}

// A broken escape such as a final "%4" or "%zz" clears AOk, but it is copied through literally and
// decoding goes on; "%2F" becomes '/'.
std::string PercentDecode(std::string_view AText, bool &AOk) {
  AOk = true;
  std::string out;
  out.reserve(AText.size());
  for (size_t i = 0; i < AText.size(); ++i) {
    if (AText[i] != '%') {
      out += AText[i];
      continue;
    }
    // Two more characters must follow the '%', so i + 2 has to be a valid index.
    if (i + 2 >= AText.size() || !std::isxdigit(static_cast<unsigned char>(AText[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(AText[i + 2]))) {
      AOk = false;
      out += AText[i];
      continue;
    }
    out += static_cast<char>(std::stoi(std::string(AText.substr(i + 1, 2)), nullptr, 16));
    i += 2;
  }
  return out;
}

// Pairs are split on '&'; each name is decoded and compared exactly, case included, and the first
// match wins. A bare name without '=' yields an empty string, and a value with a broken escape is
// still returned, decoded as PercentDecode does.
std::optional<std::string> QueryValue(std::string_view AQuery, std::string_view AName) {
  while (!AQuery.empty()) {
    const auto amp = AQuery.find('&');
    const auto pair = AQuery.substr(0, amp);
    AQuery = amp == std::string_view::npos ? std::string_view() : AQuery.substr(amp + 1);
    const auto eq = pair.find('=');
    bool ok = true;
    if (PercentDecode(pair.substr(0, eq), ok) != AName)
      continue;
    return eq == std::string_view::npos ? std::string() : PercentDecode(pair.substr(eq + 1), ok);
  }
  return std::nullopt;
}

bool EqualsNoCase(std::string_view A, std::string_view B) {
  if (A.size() != B.size())
    return false;
  for (size_t i = 0; i < A.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(A[i])) !=
        std::tolower(static_cast<unsigned char>(B[i])))
      return false;
  return true;
}

TByteRange ResolveRange(std::string_view AValue, std::int64_t ASize) {
  TByteRange range;
  // Anything outside the single-range form leaves Kind at Ignore; a second dash rules out lists
  // such as "0-1,5-9".
  if (AValue.size() < 6 || !EqualsNoCase(AValue.substr(0, 6), "bytes="))
    return range;
  const auto spec = AValue.substr(6);
  const auto dash = spec.find('-');
  if (dash == std::string_view::npos || spec.find('-', dash + 1) != std::string_view::npos)
    return range;
  const auto firstText = spec.substr(0, dash);
  const auto lastText = spec.substr(dash + 1);
  // Suffix form: with ASize 1000, "-200" gives 800..999 and "-5000" is clamped to 0..999, while
  // "-0" or empty content is Unsatisfiable.
  if (firstText.empty()) {
    // Suffix range: the last n bytes.
    const auto count = ParseDigits(lastText);
    if (!count)
      return range;
    if (*count == 0 || ASize == 0) {
      range.Kind = TByteRange::TKind::Unsatisfiable;
      return range;
    }
    range.Kind = TByteRange::TKind::Satisfiable;
    range.First = ASize - std::min(*count, ASize);
    range.Last = ASize - 1;
    return range;
  }
  const auto first = ParseDigits(firstText);
  if (!first)
    return range;
  // An open end runs through the last byte, and an explicit end is clamped to it. With ASize 1000,
  // "500-2000" gives 500..999, "1000-" is Unsatisfiable and "5-3" is Ignore, because the order
  // check comes before the size check.
  std::int64_t last = ASize - 1;
  if (!lastText.empty()) {
    const auto parsed = ParseDigits(lastText);
    if (!parsed || *parsed < *first)
      return range;
    last = std::min(*parsed, ASize - 1);
  }
  if (*first >= ASize) {
    range.Kind = TByteRange::TKind::Unsatisfiable;
    return range;
  }
  range.Kind = TByteRange::TKind::Satisfiable;
  range.First = *first;
  range.Last = last;
  return range;
}

bool IsBytesUnit(std::string_view AValue) {
  return AValue.size() >= 6 && EqualsNoCase(AValue.substr(0, 6), "bytes=");
}

std::optional<std::vector<TByteRange>> ParseRangeSet(std::string_view AValue, std::int64_t ASize) {
  if (!IsBytesUnit(AValue))
    return std::nullopt;
  std::string_view set = AValue.substr(6);
  std::vector<TByteRange> ranges;
  // Blanks are trimmed only beside a comma, before a spec that follows one and after a spec that
  // precedes one, so "bytes= 0-1" or a trailing blank breaks the grammar.
  for (bool first = true;; first = false) {
    const auto comma = set.find(',');
    std::string_view spec = set.substr(0, comma);
    if (!first)
      while (!spec.empty() && (spec.front() == ' ' || spec.front() == '\t'))
        spec.remove_prefix(1);
    if (comma != std::string_view::npos)
      while (!spec.empty() && (spec.back() == ' ' || spec.back() == '\t'))
        spec.remove_suffix(1);
    // One spec at a time through the single-range resolver, which rejects
    // everything outside "a-b", "a-" and "-n".
    const TByteRange range = ResolveRange("bytes=" + std::string(spec), ASize);
    // An empty spec, as in "bytes=" or "0-1,,2-3", or any malformed one rejects the whole set, so
    // a returned vector has at least one entry; unsatisfiable ranges are kept in it.
    if (range.Kind == TByteRange::TKind::Ignore)
      return std::nullopt;
    ranges.push_back(range);
    if (comma == std::string_view::npos)
      break;
    set.remove_prefix(comma + 1);
  }
  return ranges;
}

// Every other byte becomes uppercase hex, including '/' and space: "a b/c" becomes "a%20b%2Fc".
std::string PercentEncode(std::string_view AText) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : AText) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += c;
    } else {
      out += '%';
      out += hex[u >> 4];
      out += hex[u & 15];
    }
  }
  return out;
}

// The first dash splits start from end, since neither time form contains one. E.g. "npt=30-" gives
// Start 30 with End left at -1, "npt=0:00:10-0:00:20.5" gives 10 to 20.5, and an end before the
// start is rejected.
std::optional<TNptRange> ParseNptRange(std::string_view AValue) {
  if (AValue.size() < 4 || !EqualsNoCase(AValue.substr(0, 4), "npt="))
    return std::nullopt;
  const auto spec = AValue.substr(4);
  const auto dash = spec.find('-');
  if (dash == std::string_view::npos)
    return std::nullopt;
  const auto start = ParseNptTime(spec.substr(0, dash));
  if (!start)
    return std::nullopt;
  TNptRange range;
  range.Start = *start;
  const auto endText = spec.substr(dash + 1);
  if (!endText.empty()) {
    const auto end = ParseNptTime(endText);
    if (!end || *end < *start)
      return std::nullopt;
    range.End = *end;
  }
  return range;
}

// E.g. 3723.5 becomes "3723.500".
std::string FormatSeconds(double ASeconds) {
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", ASeconds);
  return text;
}

// Codes not listed come back as "Unknown"; every result is a string literal.
const char *ReasonPhrase(int AStatus) {
  switch (AStatus) {
  case 200:
    return "OK";
  case 204:
    return "No Content";
  case 206:
    return "Partial Content";
  case 302:
    return "Found";
  case 307:
    return "Temporary Redirect";
  case 400:
    return "Bad Request";
  case 404:
    return "Not Found";
  case 405:
    return "Method Not Allowed";
  case 406:
    return "Not Acceptable";
  case 411:
    return "Length Required";
  case 413:
    return "Content Too Large";
  case 415:
    return "Unsupported Media Type";
  case 416:
    return "Requested Range Not Satisfiable";
  case 431:
    return "Request Header Fields Too Large";
  case 500:
    return "Internal Server Error";
  case 501:
    return "Not Implemented";
  case 503:
    return "Service Unavailable";
  default:
    return "Unknown";
  }
}

} // namespace ovsim
