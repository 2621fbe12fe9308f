/*
 * Runs ECDH over P-256, P-384 or P-521. client_init sends the uncompressed point Q_C in message
 * 30. server_reply checks the server's Q_S from message 31 before deriving the shared secret, then
 * hashes Q_C and Q_S as strings together with K as an mpint.
 */
#include "ssh/kex_ecdh.hpp"

#include <openssl/evp.h>

#include <memory>

#include "crypto/error.hpp"
#include "crypto/pkey.hpp"
#include "ssh/kex_common.hpp"
#include "ssh/packet_error.hpp"
#include "wire/writer.hpp"

namespace kv::ssh::kex {
namespace {

crypto::Curve curve_of(const KexInfo& info) {
  switch (info.group) {
    case 256: return crypto::Curve::P256;
    case 384: return crypto::Curve::P384;
    // Any group other than 256 or 384 selects P-521.
    default: return crypto::Curve::P521;
  }
}

// The server's point as a key, after every check RFC 5656 3.2.2 asks for.
crypto::PKey peer_point(crypto::Curve curve, std::span<const std::uint8_t> q) {
  // An uncompressed point is 0x04 followed by x and y, each of the field size: 65 bytes for P-256,
  // 97 for P-384 and 133 for P-521.
  if (q.size() != 1 + 2 * crypto::curve_field_bytes(curve) || q[0] != 0x04)
    throw PacketError::kex_value("EC point not in uncompressed form");
  crypto::PKey peer;
  try {
    // Decoding fails for a point that is not on the curve, and that is reported as a key-exchange
    // value error.
    peer = crypto::PKey::ec_from_point(curve, q);
  } catch (const crypto::CryptoError&) {
    throw PacketError::kex_value("EC point not on the curve");
  }
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
      EVP_PKEY_CTX_new_from_pkey(nullptr, peer.get(), nullptr), &EVP_PKEY_CTX_free);
  // The full public-key check runs on top of decoding, and a null context counts as a failure.
  if (!ctx || EVP_PKEY_public_check(ctx.get()) != 1) {
    // The errors are cleared so that the failed check's errors do not stay queued for a later,
    // unrelated OpenSSL call.
    crypto::clear_openssl_errors();
    throw PacketError::kex_value("EC point fails the public-key check");
  }
  return peer;
}

class Ecdh final : public KeyExchange {
 public:
  explicit Ecdh(const KexInfo& info) : info_(info), curve_(curve_of(info)) {}

  std::string_view name() const override { return info_.name; }
  KexHash hash() const override { return info_.hash; }

  std::vector<std::uint8_t> client_init() override {
    key_ = crypto::PKey::generate_ec(curve_);
    q_c_ = key_.ec_public_point();
    wire::Writer w;
    w.u8(kMsgKexdhInit).string(q_c_);
    return w.take();
  }

  KexOutput server_reply(std::span<const std::uint8_t> payload, const ExchangeIds& ids) override {
    // A null key means client_init has not run.
    if (!key_) throw PacketError::kex_message("reply before the init message");
    ServerReply reply = parse_server_reply(payload, kMsgKexdhReply, ValueEncoding::String);
    crypto::PKey peer = peer_point(curve_, reply.value);
    crypto::SecretBytes x;
    try {
      x = key_.derive(peer);
    } catch (const crypto::CryptoError& e) {
      throw PacketError::kex_value(std::string("ECDH failed: ") + e.what());
    }
    wire::Writer fields;
    fields.string(q_c_).string(reply.value);
    // encode_mpint gives K the minimal mpint form of the derived secret.
    return exchange_output(info_.hash, ids, reply, fields.bytes(), encode_mpint(x));
  }

 private:
  const KexInfo& info_;
  crypto::Curve curve_;
  crypto::PKey key_;
  std::vector<std::uint8_t> q_c_;
};

}  // namespace

std::unique_ptr<KeyExchange> make_ecdh(const KexInfo& info) { return std::make_unique<Ecdh>(info); }

}  // namespace kv::ssh::kex
