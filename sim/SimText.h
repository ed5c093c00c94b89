#pragma once

// Texts the simulator's answers are built from.

#include <string>
#include <string_view>

namespace ovsim {

// Shortest text that reads back as the same double ("271", "232.08").
std::string FormatNumber(double AValue);

// Escapes &, <, >, " for XML text and attribute values.
std::string XmlEscape(std::string_view AText);

} // namespace ovsim
