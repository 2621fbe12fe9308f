// Finite-field Diffie-Hellman (RFC 4253 section 8): the fixed groups of
// diffie-hellman-group1-sha1 (RFC 2409 Oakley group 2), -group14-sha1/-sha256,
// -group15/16/17/18-sha512 (RFC 3526 / RFC 8268), with g = 2, e and f sent as mpints and
// checked to lie strictly between 1 and p-1; K = f^x mod p as an mpint. DhKeys is the
// math the group exchange (kex_gex.hpp) shares.
// Not thread-safe: one instance per exchange.
#pragma once

#include <memory>
#include <span>

#include "crypto/bignum.hpp"
#include "crypto/secret_bytes.hpp"
#include "ssh/kex.hpp"

namespace kv::ssh::kex {

std::unique_ptr<KeyExchange> make_dh_group(const KexInfo& info);

// The prime of a fixed group by its number in the method name (1, 14, 15, 16, 17, 18).
crypto::BigNum dh_group_prime(int group);

// Whether 1 < v < p-1.
bool dh_value_in_range(const crypto::BigNum& v, const crypto::BigNum& p);

// An ephemeral key x (512 random bits, fewer for a smaller p) and e = g^x mod p.
struct DhKeys {
  crypto::BigNum p, g, x, e;

  static DhKeys generate(const crypto::BigNum& p, const crypto::BigNum& g);
  // f^x mod p for the server's f (an mpint magnitude). Throws PacketError (KexValue) for
  // f outside (1, p-1).
  crypto::SecretBytes agree(std::span<const std::uint8_t> f) const;
};

}  // namespace kv::ssh::kex
