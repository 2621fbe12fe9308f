/*
 * Tests how build_client_config turns ClientOptions into a session config, and the per-list
 * filters it applies. A list left unset keeps the library's default. A list that is given is
 * filtered in its own order, keeps duplicates and may end up empty. The kex filter also adds the
 * client's ext-info and strict-kex markers once, at the end. The tests also pin the transport
 * limits, window, packet, group-exchange and keepalive values, since every config carries them.
 */
#include "kelvane/client/client_config.hpp"

#include <gtest/gtest.h>

#include <span>
#include <string_view>

#include "ssh/names.hpp"

namespace kelvane {
namespace {

using Names = std::vector<std::string>;

// Copies a span of string_view names into owned strings, so registry and default lists compare
// directly with the vector<string> fields through EXPECT_EQ.
Names all(std::span<const std::string_view> names) { return Names(names.begin(), names.end()); }

// The two client kex markers are kept as std::string so they can sit inside Names literals and be
// pushed onto expected lists.
const std::string kExtInfo(kv::ssh::names::kExtInfoClient);
const std::string kStrict(kv::ssh::names::kStrictKexClient);

// Only keepalive_count_max is set, so every list must come out equal to its library default.
TEST(ClientConfig, AbsentListsKeepTheLibraryDefaultsAndTheFixedSettingsHold) {
  ClientOptions options;
  options.keepalive_count_max = 7;
  const auto config = build_client_config(options);
  EXPECT_EQ(config.preferred.kex, all(kv::ssh::names::default_kex()));
  EXPECT_EQ(config.preferred.key_types, all(kv::ssh::names::default_key_types()));
  EXPECT_EQ(config.preferred.ciphers, all(kv::ssh::names::default_ciphers()));
  EXPECT_EQ(config.preferred.macs, all(kv::ssh::names::default_macs()));
  EXPECT_EQ(config.preferred.compressions, all(kv::ssh::names::default_compressions()));
  // Pins the count and the first entry, so a change to the library's default kex order fails here
  // and not silently.
  EXPECT_EQ(config.preferred.kex.size(), 13u);
  EXPECT_EQ(config.preferred.kex.front(), "mlkem768x25519-sha256");

  // rfind with position 0 only matches at the start, so this checks that the identification string
  // has the "SSH-2.0-" prefix.
  EXPECT_EQ(config.client_id.rfind("SSH-2.0-", 0), 0u);
  EXPECT_EQ(config.limits.bytes_sent, 1073741824u);
  EXPECT_EQ(config.limits.bytes_received, 1073741824u);
  EXPECT_EQ(config.limits.time, std::chrono::seconds(3600));
  EXPECT_EQ(config.window_size, 2097152u);
  EXPECT_EQ(config.maximum_packet_size, 32768u);
  EXPECT_EQ(config.channel_buffer_size, 100u);
  EXPECT_FALSE(config.inactivity_timeout);
  // Group exchange asks for at least 3072 bits and prefers the maximum, 8192.
  EXPECT_EQ(config.gex.min, 3072u);
  EXPECT_EQ(config.gex.preferred, 8192u);
  EXPECT_EQ(config.gex.max, 8192u);
  // No interval: no keepalives, whatever the count (which always replaces the default 3).
  EXPECT_FALSE(config.keepalive_interval);
  EXPECT_EQ(config.keepalive_max, 7u);
}

// Interval 0 still yields a set optional of zero seconds, so it is the presence of the option that
// enables keepalives. With no count given, keepalive_max comes out as 0.
TEST(ClientConfig, KeepaliveIntervalInSecondsAndCountPassedOn) {
  for (const std::uint32_t interval : {0u, 15u}) {
    ClientOptions options;
    options.keepalive_interval_seconds = interval;
    const auto config = build_client_config(options);
    ASSERT_TRUE(config.keepalive_interval);
    EXPECT_EQ(*config.keepalive_interval, std::chrono::seconds(interval));
    EXPECT_EQ(config.keepalive_max, 0u);
  }
}

TEST(ClientConfig, CallerListsAreFilteredInOrderWithDuplicatesKept) {
  ClientOptions options;
  // Matching is exact and case-sensitive. "AES128-CTR" and "3des-cbc" drop, while "none", "clear"
  // and both copies of "aes128-ctr" stay, in their original order.
  options.ciphers = Names{"aes128-ctr", "AES128-CTR", "3des-cbc", "none", "aes128-ctr", "clear"};
  // "hmac-md5" drops, and " hmac-sha1" drops too because the leading space makes it a different
  // name.
  options.macs = Names{"hmac-md5", "hmac-sha1", "none", " hmac-sha1"};
  // "ZLIB" fails the case-sensitive match and "lz4" is unknown, so only the two lowercase zlib
  // names remain.
  options.compression_algorithms = Names{"ZLIB", "zlib", "zlib@openssh.com", "lz4"};
  options.kex_algorithms = Names{"curve25519-sha256", "sntrup761x25519-sha512@openssh.com", "curve25519-sha256"};
  const auto config = build_client_config(options);
  EXPECT_EQ(config.preferred.ciphers, (Names{"aes128-ctr", "none", "aes128-ctr", "clear"}));
  EXPECT_EQ(config.preferred.macs, (Names{"hmac-sha1", "none"}));
  EXPECT_EQ(config.preferred.compressions, (Names{"zlib", "zlib@openssh.com"}));
  // The sntrup name is dropped, both curve25519 entries stay, and the two markers follow them at
  // the end.
  EXPECT_EQ(config.preferred.kex, (Names{"curve25519-sha256", "curve25519-sha256", kExtInfo, kStrict}));
  // Untouched lists keep their defaults.
  EXPECT_EQ(config.preferred.key_types, all(kv::ssh::names::default_key_types()));
}

// Each filter must keep every name in its own registry. Kex also gains the two markers, so its
// expected list is the registry plus kExtInfo and kStrict.
TEST(ClientConfig, EveryRegistryNameSurvivesItsFilter) {
  EXPECT_EQ(filter_ciphers(all(kv::ssh::names::ciphers())), all(kv::ssh::names::ciphers()));
  EXPECT_EQ(filter_macs(all(kv::ssh::names::macs())), all(kv::ssh::names::macs()));
  EXPECT_EQ(filter_compressions(all(kv::ssh::names::compressions())), all(kv::ssh::names::compressions()));
  EXPECT_EQ(filter_key_types(all(kv::ssh::names::key_types())), all(kv::ssh::names::key_types()));
  auto kex = all(kv::ssh::names::kex_algorithms());
  auto expected = kex;
  expected.push_back(kExtInfo);
  expected.push_back(kStrict);
  EXPECT_EQ(filter_kex(kex), expected);
}

TEST(ClientConfig, TheKexMarkersAreAppendedOnceAndCannotBePlacedByTheCaller) {
  // An empty kex list still yields the two markers.
  EXPECT_EQ(filter_kex({}), (Names{kExtInfo, kStrict}));
  // A caller's own ext-info marker is not duplicated; the markers appear once, in fixed order.
  EXPECT_EQ(filter_kex({kExtInfo}), (Names{kExtInfo, kStrict}));
  // Markers the caller placed, client or server side, are removed and the client pair is
  // re-appended after "none". So {kStrict, "ext-info-s", server strict, "none"} becomes {"none",
  // kExtInfo, kStrict}.
  EXPECT_EQ(filter_kex({kStrict, "ext-info-s", std::string(kv::ssh::names::kStrictKexServer), "none"}),
            (Names{"none", kExtInfo, kStrict}));
}

TEST(ClientConfig, KeyTypesTakeWhatTheKeyLibraryParses) {
  const Names given{
      "ssh-ed25519",
      "ssh-ed25519-cert-v01@openssh.com",  // a certificate type: local@domain
      "x@y",
      "ssh-dss",
      "ssh-foo",                    // no "@", not a key type
      "a@b@c",                      // two "@"
      "@openssh.com",               // nothing before the "@"
      "ssh-ed25519@",               // nothing after it
      "ssh-\303\251d@openssh.com",  // not ASCII
      "SSH-ED25519",
  };
  // Known key type names pass as is. An unknown name passes only with exactly one "@", non-empty
  // ASCII on both sides ("x@y"). The uppercase "SSH-ED25519" is dropped like any other unknown
  // name without "@".
  EXPECT_EQ(filter_key_types(given), (Names{"ssh-ed25519", "ssh-ed25519-cert-v01@openssh.com", "x@y", "ssh-dss"}));
}

// An explicitly empty list, or one whose only name is filtered out, stays empty rather than
// falling back to the defaults.
TEST(ClientConfig, AListFilteredToNothingStaysEmpty) {
  ClientOptions options;
  options.ciphers = Names{};
  options.macs = Names{"umac-64@openssh.com"};
  const auto config = build_client_config(options);
  EXPECT_TRUE(config.preferred.ciphers.empty());
  EXPECT_TRUE(config.preferred.macs.empty());
}

}  // namespace
}  // namespace kelvane
