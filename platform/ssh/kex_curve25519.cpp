/*
 * Runs the X25519 exchange. client_init makes the ephemeral pair and sends its 32-byte public
 * value in message 30. server_reply parses message 31 and agrees on the secret, then hashes both
 * public values as strings together with K as an mpint. server_reply throws if client_init has not
 * run.
 */
#include "ssh/kex_curve25519.hpp"

#include <algorithm>
#include <cstring>

#include "crypto/error.hpp"
#include "ssh/kex_common.hpp"
#include "ssh/packet_error.hpp"
#include "wire/writer.hpp"

namespace kv::ssh::kex {

X25519 X25519::generate() {
  X25519 x;
  x.key = crypto::PKey::generate(crypto::RawKeyType::X25519);
  auto pub = x.key.raw_public();
  // The size is checked so that the fixed 32-byte copy below cannot read past the key or leave
  // bytes unset.
  if (pub.size() != 32) throw PacketError::crypto("X25519 public key of the wrong size");
  std::memcpy(x.public_key.data(), pub.data(), 32);
  return x;
}

crypto::SecretBytes X25519::agree(std::span<const std::uint8_t> peer) const {
  if (peer.size() != 32)
    throw PacketError::kex_value("X25519 public value of " + std::to_string(peer.size()) + " bytes");
  crypto::SecretBytes k;
  try {
    k = key.derive(crypto::PKey::from_raw_public(crypto::RawKeyType::X25519, peer));
  } catch (const crypto::CryptoError&) {
    // libcrypto itself refuses the all-zero result of a low-order point.
    throw PacketError::kex_value("X25519 shared secret is zero");
  }
  // ORing every byte gives zero only when all the bytes are zero, which is the result for a
  // low-order peer point.
  std::uint8_t acc = 0;
  for (auto b : k) acc |= b;
  if (k.size() != 32 || acc == 0) throw PacketError::kex_value("X25519 shared secret is zero");
  return k;
}

namespace {

class Curve25519 final : public KeyExchange {
 public:
  explicit Curve25519(const KexInfo& info) : info_(info) {}

  std::string_view name() const override { return info_.name; }
  KexHash hash() const override { return info_.hash; }

  std::vector<std::uint8_t> client_init() override {
    ours_ = X25519::generate();
    wire::Writer w;
    w.u8(kMsgKexdhInit).string(ours_.public_key);
    return w.take();
  }

  KexOutput server_reply(std::span<const std::uint8_t> payload, const ExchangeIds& ids) override {
    // An empty key means client_init never ran, so there is no private key to agree with.
    if (!ours_.key) throw PacketError::kex_message("reply before the init message");
    ServerReply reply = parse_server_reply(payload, kMsgKexdhReply, ValueEncoding::String);
    crypto::SecretBytes shared = ours_.agree(reply.value);
    wire::Writer fields;
    fields.string(ours_.public_key).string(reply.value);
    // encode_mpint strips leading zeros and adds a sign byte when needed, which turns the raw
    // X25519 output into K.
    return exchange_output(info_.hash, ids, reply, fields.bytes(), encode_mpint(shared));
  }

 private:
  // Held by reference, so the KexInfo must outlive this exchange.
  const KexInfo& info_;
  X25519 ours_;
};

}  // namespace

std::unique_ptr<KeyExchange> make_curve25519(const KexInfo& info) { return std::make_unique<Curve25519>(info); }

}  // namespace kv::ssh::kex
