// The layout of one record: "[2024-05-01T12:34:56Z DEBUG kelvane] message\n" (the
// level padded to five characters), with the level in colour when asked.
// Thread-agnostic: pure functions.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "log/log.hpp"

namespace kv::log {

enum class Style { Auto, Always, Never };

// "always" and "never" as given; any other text, or none, is Auto.
Style parse_style(const char* text);

// Whether records are coloured for this style, given whether the output is a terminal.
bool use_colour(Style style, bool is_terminal);

// RFC 3339 UTC with seconds: "2024-05-01T12:34:56Z".
std::string rfc3339_utc(std::time_t when);

std::string format_record(Level level, std::string_view target, std::string_view message, std::time_t when,
                          bool colour);

}  // namespace kv::log
