/*
 * Checks the key-exchange factory against the name registry. Each registered name but "none" must
 * build an object whose name, hash and group-exchange flag match find_kex. Names outside the
 * registry must throw UnsupportedAlgorithm carrying the name.
 */
#include "ssh/kex.hpp"

#include <gtest/gtest.h>

#include "ssh/names.hpp"
#include "ssh/packet_error.hpp"

namespace kv::ssh {
namespace {

TEST(Kex, EveryRunnableNameMakesItsMethod) {
  for (auto name : names::kex_algorithms()) {
    if (name == "none") continue;
    auto kex = make_key_exchange(name);
    ASSERT_NE(kex, nullptr) << name;
    EXPECT_EQ(kex->name(), name);
    EXPECT_EQ(kex->hash(), find_kex(name)->hash);
    EXPECT_EQ(kex->group_exchange(), find_kex(name)->kind == KexKind::DhGroupExchange) << name;
    // Only group-exchange methods take gex_request; the others must refuse it and have a non-empty
    // first message ready at once.
    if (!kex->group_exchange()) {
      EXPECT_THROW(kex->gex_request(), PacketError);
      EXPECT_FALSE(kex->client_init().empty());
    }
  }
}

// "none" names no key exchange; it and names outside the registry fail cleanly.
TEST(Kex, NoneAndUnknownNamesAreUnsupported) {
  // The reserved "none", a marker name, a method outside the registry, and the empty string.
  for (auto name : {"none", "ext-info-c", "sntrup761x25519-sha512@openssh.com", ""}) {
    try {
      make_key_exchange(name);
      ADD_FAILURE() << name;
    } catch (const PacketError& e) {
      EXPECT_EQ(e.kind(), PacketError::Kind::UnsupportedAlgorithm) << name;
      EXPECT_EQ(e.text(), name);
    }
  }
}

}  // namespace
}  // namespace kv::ssh
