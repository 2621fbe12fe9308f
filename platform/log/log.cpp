/*
 * Holds the process-wide logging configuration and writes records. init() parses a Config,
 * publishes it through an atomic pointer and stores its max level in max_filter. That lets
 * enabled() reject most records with one relaxed load, before it touches the filter. write()
 * checks the filter and the regex, formats the line and hands it to write_all on the current
 * output descriptor. Replaced configurations are kept in retired() instead of being freed.
 */
#include "log/log.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "log/filter.hpp"
#include "log/format.hpp"

namespace kv::log {
namespace {

struct Config {
  Filter filter;
  Style style = Style::Auto;
};

// Constant-initialized, so usable from other libraries' load-time initializers.
std::atomic<const Config*> current{nullptr};
std::atomic<int> max_filter{kOff};
std::atomic<int> output_fd{2};

// Replaced configurations stay alive: a reader may still hold the old pointer.
// Reconfiguring is for tests, so the few kept are no cost.
std::mutex& retired_mutex() {
  static std::mutex m;
  return m;
}
std::vector<std::unique_ptr<const Config>>& retired() {
  static std::vector<std::unique_ptr<const Config>> configs;
  return configs;
}

void write_all(const std::string& text) {
  const int fd = output_fd.load(std::memory_order_relaxed);
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    // Partial writes are resumed and EINTR is retried; any other error drops the rest of the
    // record without a report.
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace

bool enabled(Level level, std::string_view target) {
  // A record above every directive's level is rejected without reading the configuration. Before
  // any init, max_filter is kOff, so nothing passes.
  if (level_filter(level) > max_filter.load(std::memory_order_relaxed)) return false;
  const Config* config = current.load(std::memory_order_acquire);
  return config && config->filter.enabled(level, target);
}

void write(Level level, std::string_view target, std::string_view message) {
  const Config* config = current.load(std::memory_order_acquire);
  if (!config || !config->filter.enabled(level, target) || !config->filter.matches(message)) return;
  const bool colour = use_colour(config->style, ::isatty(output_fd.load(std::memory_order_relaxed)) == 1);
  write_all(format_record(level, target, message, std::time(nullptr), colour));
}

void init(std::optional<std::string_view> filter, std::optional<std::string_view> style) {
  std::vector<std::string> warnings;
  auto config = std::make_unique<Config>();
  config->filter = Filter::parse(filter.value_or("error"), &warnings);
  const std::string style_text(style.value_or(""));
  // style_text is a copy because parse_style needs a NUL-terminated string, which a string_view
  // need not be.
  config->style = parse_style(style ? style_text.c_str() : nullptr);
  for (const auto& w : warnings) write_all("warning: " + w + ", ignoring it\n");

  std::lock_guard lock(retired_mutex());
  // Holding the mutex here makes two concurrent init calls store max_filter and swap current in
  // the same order.
  max_filter.store(config->filter.max_level(), std::memory_order_relaxed);
  const Config* old = current.exchange(config.release(), std::memory_order_acq_rel);
  if (old) retired().emplace_back(old);
}

void init_from_env() {
  static std::once_flag once;
  std::call_once(once, [] {
    const char* filter = std::getenv("KELVANE_LOG");
    const char* style = std::getenv("KELVANE_LOG_STYLE");
    init(filter ? std::optional<std::string_view>(filter) : std::nullopt,
         style ? std::optional<std::string_view>(style) : std::nullopt);
  });
}

void set_output_fd(int fd) { output_fd.store(fd, std::memory_order_relaxed); }

}  // namespace kv::log
