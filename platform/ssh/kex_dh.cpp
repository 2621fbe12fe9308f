/*
 * Implements finite-field Diffie-Hellman over the fixed groups. dh_group_prime picks the prime by
 * group number, and DhKeys::generate draws x and computes e = g^x mod p. DhGroup sends e in
 * message 30, then takes f from message 31 and turns f^x mod p into K. DhKeys and the range check
 * also serve the group exchange.
 */
#include "ssh/kex_dh.hpp"

#include <openssl/bn.h>

#include <vector>

#include "crypto/error.hpp"
#include "crypto/random.hpp"
#include "ssh/kex_common.hpp"
#include "ssh/packet_error.hpp"
#include "wire/writer.hpp"

namespace kv::ssh::kex {

crypto::BigNum dh_group_prime(int group) {
  // p stays null if a lookup fails, which is caught after the switch.
  BIGNUM* p = nullptr;
  switch (group) {
    case 1: p = BN_get_rfc2409_prime_1024(nullptr); break;
    case 14: p = BN_get_rfc3526_prime_2048(nullptr); break;
    case 15: p = BN_get_rfc3526_prime_3072(nullptr); break;
    case 16: p = BN_get_rfc3526_prime_4096(nullptr); break;
    case 17: p = BN_get_rfc3526_prime_6144(nullptr); break;
    case 18: p = BN_get_rfc3526_prime_8192(nullptr); break;
    // Any group number outside this list is refused as unsupported.
    default: throw PacketError::unsupported("diffie-hellman group " + std::to_string(group));
  }
  if (!p) throw PacketError::crypto("BN_get_rfc prime");
  return crypto::BigNum(p);
}

bool dh_value_in_range(const crypto::BigNum& v, const crypto::BigNum& p) {
  const crypto::BigNum one = crypto::BigNum::from_word(1);
  // Refusing 1, p-1 and everything outside that range keeps K from being a trivial value such as
  // 0, 1 or p-1.
  return v > one && v < p - one;
}

DhKeys DhKeys::generate(const crypto::BigNum& p, const crypto::BigNum& g) {
  DhKeys k{p, g, {}, {}};
  // 512 bits of exponent: at least twice the strength of the largest group; less only for
  // a prime too small to hold it.
  const int bits = std::min(512, p.bits() - 2);
  // A prime under 66 bits leaves fewer than 64 bits of exponent, so it is refused as too small.
  if (bits < 64) throw PacketError::group_size(static_cast<std::uint64_t>(p.bits()));
  std::vector<std::uint8_t> top(static_cast<std::size_t>(bits / 8) + 1, 0);
  // Using bits/8 + 1 bytes with 1 shifted by bits%8 in the first byte gives 2^bits. For 100 bits,
  // 13 bytes with 0x10 in front give 2^4 * 2^96 = 2^100.
  top[0] = static_cast<std::uint8_t>(1u << (bits % 8));
  const crypto::BigNum bound = crypto::BigNum::from_bytes(top);  // 2^bits
  // A server's group may be degenerate (g of tiny order): give up rather than loop.
  for (int attempt = 0; attempt < 16; ++attempt) {
    k.x = crypto::BigNum::random_below(bound);
    k.e = crypto::BigNum::mod_exp(g, k.x, p);
    // x must be at least 2, and e must pass the same range check that the server's f faces.
    if (dh_value_in_range(k.e, p) && k.x.bits() >= 2) return k;
  }
  throw PacketError::kex_value("group gives no usable public value");
}

crypto::SecretBytes DhKeys::agree(std::span<const std::uint8_t> f) const {
  // f is the unsigned mpint magnitude that parse_server_reply returned.
  const crypto::BigNum fv = crypto::BigNum::from_bytes(f);
  if (!dh_value_in_range(fv, p)) throw PacketError::kex_value("DH value f out of range");
  return crypto::BigNum::mod_exp(fv, x, p).to_secret_bytes();
}

namespace {

class DhGroup final : public KeyExchange {
 public:
  explicit DhGroup(const KexInfo& info) : info_(info) {}

  std::string_view name() const override { return info_.name; }
  KexHash hash() const override { return info_.hash; }

  std::vector<std::uint8_t> client_init() override {
    keys_ = DhKeys::generate(dh_group_prime(info_.group), crypto::BigNum::from_word(2));
    // e_ also marks that client_init ran, which server_reply checks.
    e_ = keys_.e.to_bytes();
    wire::Writer w;
    w.u8(kMsgKexdhInit).mpint_unsigned(e_);
    return w.take();
  }

  KexOutput server_reply(std::span<const std::uint8_t> payload, const ExchangeIds& ids) override {
    if (e_.empty()) throw PacketError::kex_message("reply before the init message");
    ServerReply reply = parse_server_reply(payload, kMsgKexdhReply, ValueEncoding::Mpint);
    crypto::SecretBytes k = keys_.agree(reply.value);
    wire::Writer fields;
    // H covers e and f as mpints, in that order.
    fields.mpint_unsigned(e_).mpint_unsigned(reply.value);
    return exchange_output(info_.hash, ids, reply, fields.bytes(), encode_mpint(k));
  }

 private:
  const KexInfo& info_;
  DhKeys keys_;
  std::vector<std::uint8_t> e_;
};

}  // namespace

std::unique_ptr<KeyExchange> make_dh_group(const KexInfo& info) { return std::make_unique<DhGroup>(info); }

}  // namespace kv::ssh::kex
