// Filter directives: "directive,directive,.../regex". Each directive is a level
// ("debug"), a target ("kv::ssh", meaning every level for it) or "target=level"; level
// names are error, warn, info, debug, trace and off, in any case. A directive for a
// target covers that target and its "::" children; the longest matching target wins,
// and a directive without target covers everything else. The optional text after the
// one '/' is an ECMAScript regex that a message must contain a match of.
// No directive at all means "error" for everything.
// Thread-agnostic: a parsed Filter is immutable and safe to share.
#pragma once

#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "log/log.hpp"

namespace kv::log {

// Off, or the most verbose level admitted: 0 = off, 1 = error ... 5 = trace.
using LevelFilter = int;
inline constexpr LevelFilter kOff = 0;
inline constexpr LevelFilter level_filter(Level level) { return static_cast<int>(level) + 1; }

// A level name as a filter, or nullopt if the text is not one.
std::optional<LevelFilter> parse_level_filter(std::string_view text);

struct Directive {
  std::optional<std::string> target;  // nullopt: every target
  LevelFilter level = kOff;
};

class Filter {
 public:
  // Parses a specification. Each problem is appended to *warnings as a description
  // ("invalid logging spec 'x'") and the offending part is ignored.
  static Filter parse(std::string_view spec, std::vector<std::string>* warnings);

  bool enabled(Level level, std::string_view target) const;
  bool matches(std::string_view message) const;
  LevelFilter max_level() const;

 private:
  std::vector<Directive> directives_;  // sorted by target length, catch-all first
  std::optional<std::regex> regex_;
};

}  // namespace kv::log
