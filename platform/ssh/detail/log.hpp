// The library's logging: records go to the process logger (log/log.hpp) when it is part
// of the build, and nowhere otherwise. Messages are built only when a record would pass.
#pragma once

#include <string>
#include <string_view>

#if __has_include("log/log.hpp")
#include "log/log.hpp"
#define KV_SSH_HAVE_LOG 1
#endif

namespace kv::ssh::detail {

enum class LogLevel { Error, Warn, Info, Debug, Trace };

inline bool log_enabled(LogLevel level, std::string_view target) {
#ifdef KV_SSH_HAVE_LOG
  return ::kv::log::enabled(static_cast<::kv::log::Level>(level), target);
#else
  (void)level;
  (void)target;
  return false;
#endif
}

inline void log_write(LogLevel level, std::string_view target, std::string_view message) {
#ifdef KV_SSH_HAVE_LOG
  ::kv::log::write(static_cast<::kv::log::Level>(level), target, message);
#else
  (void)level;
  (void)target;
  (void)message;
#endif
}

}  // namespace kv::ssh::detail

// KV_SSH_LOG(Debug, target, expr-building-a-string)
#define KV_SSH_LOG(level, target, ...)                                                          \
  do {                                                                                          \
    if (::kv::ssh::detail::log_enabled(::kv::ssh::detail::LogLevel::level, (target))) {         \
      ::kv::ssh::detail::log_write(::kv::ssh::detail::LogLevel::level, (target), (__VA_ARGS__)); \
    }                                                                                           \
  } while (0)
