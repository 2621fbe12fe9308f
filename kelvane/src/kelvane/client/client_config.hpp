// The client configuration of one connection: the SSH library's defaults with the
// caller's algorithm lists (filtered against the library's vocabularies), keepalive
// interval and keepalive count. connect builds it once and shares it with the session.
// Thread-agnostic; pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ssh/config.hpp"

namespace kelvane {

// What connect's caller may set. An absent list keeps the library's default list.
struct ClientOptions {
  std::optional<std::vector<std::string>> ciphers;
  std::optional<std::vector<std::string>> kex_algorithms;
  std::optional<std::vector<std::string>> key_types;
  std::optional<std::vector<std::string>> macs;
  std::optional<std::vector<std::string>> compression_algorithms;
  std::optional<std::uint32_t> keepalive_interval_seconds;
  std::uint32_t keepalive_count_max = 0;
};

// The caller's lists with the names the library cannot use silently dropped; order and
// duplicates are kept. Matching is exact and case-sensitive.
std::vector<std::string> filter_ciphers(const std::vector<std::string>& names);
std::vector<std::string> filter_macs(const std::vector<std::string>& names);
std::vector<std::string> filter_compressions(const std::vector<std::string>& names);
// Key types: whatever the key library's name parser takes (the ten key types, or a
// local@domain name such as a certificate type).
std::vector<std::string> filter_key_types(const std::vector<std::string>& names);
// Key exchanges: the survivors, then "ext-info-c" and the client strict key exchange
// marker, always and once. A caller can never place the markers itself: neither is a
// key-exchange name.
std::vector<std::string> filter_kex(const std::vector<std::string>& names);

kv::ssh::Config build_client_config(const ClientOptions& options);

}  // namespace kelvane
