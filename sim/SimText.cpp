/*
 * to_chars without a format gives the shortest text that reads back as the same double. XmlEscape
 * copies every other character unchanged, apostrophes included.
 */
#include "SimText.h"

#include <charconv>

namespace ovsim {

std::string FormatNumber(double AValue) {
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, AValue);
  return std::string(text, result.ptr);
}

std::string XmlEscape(std::string_view AText) {
  std::string out;
  out.reserve(AText.size());
  for (const char c : AText) {
    switch (c) {
    case '&':
      out += "&amp;";
      break;
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    case '"':
      out += "&quot;";
      break;
    default:
      out += c;
    }
  }
  return out;
}

} // namespace ovsim
