/*
 * Renders one log record as a single line and decides whether to colour it. format_record joins
 * the UTC timestamp, the five-character level name, the target and the message. When colour is on,
 * it wraps the brackets in kDim and the level in the sequence from level_colour, and follows each
 * escape with kReset.
 */
#include "log/format.hpp"

#include <cstdio>
#include <cstring>

namespace kv::log {
namespace {

const char* level_text(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN ";
    case Level::Info: return "INFO ";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  // Reached only for a value outside the enumerators; it keeps the column five characters wide.
  return "?????";
}

const char* level_colour(Level level) {
  switch (level) {
    case Level::Error: return "\x1b[31m";
    case Level::Warn: return "\x1b[33m";
    case Level::Info: return "\x1b[32m";
    case Level::Debug: return "\x1b[34m";
    case Level::Trace: return "\x1b[36m";
  }
  return "";
}

constexpr const char* kDim = "\x1b[2m";
constexpr const char* kReset = "\x1b[0m";

}  // namespace

Style parse_style(const char* text) {
  if (text && std::strcmp(text, "always") == 0) return Style::Always;
  if (text && std::strcmp(text, "never") == 0) return Style::Never;
  return Style::Auto;
}

bool use_colour(Style style, bool is_terminal) {
  switch (style) {
    case Style::Always: return true;
    case Style::Never: return false;
    case Style::Auto: return is_terminal;
  }
  return false;
}

std::string rfc3339_utc(std::time_t when) {
  std::tm tm{};
  // gmtime_r converts to UTC into the local tm, so concurrent callers do not share a static
  // buffer.
  gmtime_r(&when, &tm);
  char buf[80];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

std::string format_record(Level level, std::string_view target, std::string_view message, std::time_t when,
                          bool colour) {
  std::string line;
  line.reserve(40 + target.size() + message.size());
  if (colour) line += kDim;
  line += '[';
  if (colour) line += kReset;
  line += rfc3339_utc(when);
  line += ' ';
  if (colour) line += level_colour(level);
  line += level_text(level);
  if (colour) line += kReset;
  line += ' ';
  line += target;
  if (colour) line += kDim;
  line += ']';
  if (colour) line += kReset;
  line += ' ';
  line += message;
  line += '\n';
  return line;
}

}  // namespace kv::log
