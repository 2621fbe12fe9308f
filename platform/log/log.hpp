// The process logger: records with a level and a target ("kelvane", "kv::ssh::session"),
// filtered by directives from KELVANE_LOG and written to standard error, one line per
// record, coloured according to KELVANE_LOG_STYLE.
//
// Until a configuration is installed (init_from_env() or init()) nothing is enabled.
// Build a message only when enabled() says so; KV_LOG does that for you:
//   KV_LOG(kv::log::Level::Debug, "kelvane", "kelvane connecting to " + rendering);
// Never log secrets.
// Thread-safe: any thread may call every function here.
#pragma once

#include <optional>
#include <string_view>

namespace kv::log {

enum class Level { Error, Warn, Info, Debug, Trace };

// Whether a record of this level and target passes the installed filter (the
// message regex, if any, is checked by write()).
bool enabled(Level level, std::string_view target);

// Writes one record if the filter lets it through, as one line with one write call.
void write(Level level, std::string_view target, std::string_view message);

// Installs the configuration from KELVANE_LOG (filter directives; absent means
// "error") and KELVANE_LOG_STYLE ("always", "never", anything else automatic), once per
// process: later calls do nothing. Unparsable directives are reported on standard error
// as "warning: <problem>, ignoring it" lines and skipped.
void init_from_env();

// Installs a configuration from the given texts, replacing the current one; nullopt
// stands for an unset variable. Same warnings as init_from_env(). For tests and tools.
void init(std::optional<std::string_view> filter, std::optional<std::string_view> style);

// Sends records and warnings to another file descriptor (default 2). For tests.
void set_output_fd(int fd);

}  // namespace kv::log

#define KV_LOG(level, target, ...)                        \
  do {                                                    \
    if (::kv::log::enabled((level), (target))) {          \
      ::kv::log::write((level), (target), (__VA_ARGS__)); \
    }                                                     \
  } while (0)
