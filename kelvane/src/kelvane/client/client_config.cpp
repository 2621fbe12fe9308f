/*
 * Builds the SSH library configuration for one connection from the caller's options. Each given
 * algorithm list is filtered against the library's known names and replaces the matching preferred
 * list; key types are checked by the key library's name parser instead. Absent lists keep the
 * defaults. The keepalive interval is set or cleared, and the keepalive count is copied as given.
 */
#include "kelvane/client/client_config.hpp"

#include <algorithm>
#include <chrono>
#include <span>
#include <string_view>

#include "keys/algorithm.hpp"
#include "ssh/names.hpp"

namespace kelvane {
namespace {

// Linear search per name: n names against m vocabulary entries cost up to n*m exact string
// comparisons. An empty input, or one with no known name, yields an empty list.
std::vector<std::string> keep_listed(const std::vector<std::string>& names,
                                     std::span<const std::string_view> vocabulary) {
  std::vector<std::string> out;
  for (const auto& name : names) {
    if (std::find(vocabulary.begin(), vocabulary.end(), name) != vocabulary.end()) out.push_back(name);
  }
  return out;
}

}  // namespace

std::vector<std::string> filter_ciphers(const std::vector<std::string>& names) {
  return keep_listed(names, kv::ssh::names::ciphers());
}

std::vector<std::string> filter_macs(const std::vector<std::string>& names) {
  return keep_listed(names, kv::ssh::names::macs());
}

std::vector<std::string> filter_compressions(const std::vector<std::string>& names) {
  return keep_listed(names, kv::ssh::names::compressions());
}

std::vector<std::string> filter_key_types(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const auto& name : names) {
    // A name is kept when the parser returns a value; anything it rejects is dropped without
    // error.
    if (kv::keys::parse_algorithm_name(name)) out.push_back(name);
  }
  return out;
}

std::vector<std::string> filter_kex(const std::vector<std::string>& names) {
  // The markers are appended after filtering, so they survive even when every caller's name is
  // dropped: an input of ["bogus"] becomes just the two markers.
  auto out = keep_listed(names, kv::ssh::names::kex_algorithms());
  out.emplace_back(kv::ssh::names::kExtInfoClient);
  out.emplace_back(kv::ssh::names::kStrictKexClient);
  return out;
}

kv::ssh::Config build_client_config(const ClientOptions& options) {
  kv::ssh::Config config;
  auto& preferred = config.preferred;
  if (options.ciphers) preferred.ciphers = filter_ciphers(*options.ciphers);
  if (options.kex_algorithms) preferred.kex = filter_kex(*options.kex_algorithms);
  if (options.key_types) preferred.key_types = filter_key_types(*options.key_types);
  if (options.macs) preferred.macs = filter_macs(*options.macs);
  if (options.compression_algorithms) preferred.compressions = filter_compressions(*options.compression_algorithms);
  // An absent interval leaves the configuration with no interval rather than the library's default
  // one; a value of 30 becomes std::chrono::seconds(30).
  if (options.keepalive_interval_seconds) {
    config.keepalive_interval = std::chrono::seconds(*options.keepalive_interval_seconds);
  } else {
    config.keepalive_interval.reset();
  }
  // Copied whether or not an interval is set, so the default 0 passes through unchanged.
  config.keepalive_max = options.keepalive_count_max;
  return config;
}

}  // namespace kelvane
