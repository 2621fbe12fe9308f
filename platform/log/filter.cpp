/*
 * Parses a logging specification into a Filter and answers queries against it. parse() splits off
 * an optional regex after '/' and turns each comma-separated item into a Directive. It then sorts
 * the directives by target length, so enabled() can scan from the back and stop at the most
 * specific target that covers the one asked about. max_level() reports the most verbose level of
 * any directive, and matches() applies the regex to a message.
 */
#include "log/filter.hpp"

#include <algorithm>
#include <cctype>

namespace kv::log {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto at = s.find(sep);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

bool target_covers(std::string_view directive, std::string_view target) {
  if (target.size() < directive.size() || target.substr(0, directive.size()) != directive) return false;
  // Coverage holds only at a "::" boundary: directive "kv" covers "kv" and "kv::ssh", but not
  // "kvx".
  return target.size() == directive.size() || target.substr(directive.size(), 2) == "::";
}

std::string invalid_spec(std::string_view what) { return "invalid logging spec '" + std::string(what) + "'"; }

void warn(std::vector<std::string>* warnings, std::string text) {
  if (warnings) warnings->push_back(std::move(text));
}

// "target=level": nullopt (with a warning) when it is not a valid one.
std::optional<Directive> parse_target_level(std::string_view item, const std::vector<std::string_view>& parts,
                                            std::vector<std::string>* warnings) {
  const auto target = trim(parts[0]);
  const auto level_text = trim(parts[1]);
  // More than one '=' (as in a=b=c), or an empty target, is reported by quoting the whole item.
  if (parts.size() > 2 || target.empty()) {
    warn(warnings, invalid_spec(item));
    return std::nullopt;
  }
  // An empty level, as in "kv::ssh=", means every level, the same as a bare target.
  if (level_text.empty()) return Directive{std::string(target), level_filter(Level::Trace)};
  auto level = parse_level_filter(level_text);
  if (!level) {
    warn(warnings, invalid_spec(level_text));
    return std::nullopt;
  }
  return Directive{std::string(target), *level};
}

// One comma-separated item (trimmed, not empty): a level, a target or "target=level".
std::optional<Directive> parse_directive(std::string_view item, std::vector<std::string>* warnings) {
  const auto parts = split(item, '=');
  if (parts.size() > 1) return parse_target_level(item, parts, warnings);
  if (auto level = parse_level_filter(parts[0])) return Directive{std::nullopt, *level};
  // Text that is not a level name is taken as a target with every level enabled.
  return Directive{std::string(parts[0]), level_filter(Level::Trace)};
}

void parse_directives(std::string_view text, std::vector<Directive>& out, std::vector<std::string>* warnings) {
  for (auto item : split(text, ',')) {
    item = trim(item);
    if (item.empty()) continue;
    if (auto directive = parse_directive(item, warnings)) out.push_back(std::move(*directive));
  }
}

}  // namespace

std::optional<LevelFilter> parse_level_filter(std::string_view text) {
  std::string lower(text);
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "off") return kOff;
  if (lower == "error") return level_filter(Level::Error);
  if (lower == "warn") return level_filter(Level::Warn);
  if (lower == "info") return level_filter(Level::Info);
  if (lower == "debug") return level_filter(Level::Debug);
  if (lower == "trace") return level_filter(Level::Trace);
  return std::nullopt;
}

Filter Filter::parse(std::string_view spec, std::vector<std::string>* warnings) {
  Filter filter;
  const auto halves = split(spec, '/');
  if (halves.size() > 2) {
    warn(warnings, invalid_spec(spec) + " (too many '/'s)");
  } else {
    parse_directives(halves[0], filter.directives_, warnings);
    if (halves.size() == 2) {
      try {
        filter.regex_.emplace(std::string(halves[1]), std::regex::ECMAScript | std::regex::optimize);
      } catch (const std::regex_error& e) {
        warn(warnings, "invalid regex filter '" + std::string(halves[1]) + "': " + e.what());
      }
    }
  }
  // When no directive survives, whether the spec was empty or rejected as a whole, error for every
  // target applies.
  if (filter.directives_.empty()) filter.directives_.push_back({std::nullopt, level_filter(Level::Error)});
  // Catch-all first, then ever longer targets; among equals the later one stays later.
  std::stable_sort(filter.directives_.begin(), filter.directives_.end(), [](const Directive& a, const Directive& b) {
    // Adding one places every named target after the catch-all, which weighs 0.
    const auto la = a.target ? a.target->size() + 1 : 0;
    const auto lb = b.target ? b.target->size() + 1 : 0;
    return la < lb;
  });
  return filter;
}

bool Filter::enabled(Level level, std::string_view target) const {
  for (auto it = directives_.rbegin(); it != directives_.rend(); ++it) {
    // Scanning from the back visits longer targets first, and among equal lengths the later
    // directive first. So "kelvane=debug,kelvane=error" answers with error. The first covering
    // directive decides, even when it rejects the level.
    if (!it->target || target_covers(*it->target, target)) return level_filter(level) <= it->level;
  }
  return false;
}

bool Filter::matches(std::string_view message) const {
  if (!regex_) return true;
  // regex_search rather than regex_match, so the pattern may match any part of the message.
  return std::regex_search(message.begin(), message.end(), *regex_);
}

LevelFilter Filter::max_level() const {
  LevelFilter max = kOff;
  for (const auto& d : directives_) max = std::max(max, d.level);
  return max;
}

}  // namespace kv::log
