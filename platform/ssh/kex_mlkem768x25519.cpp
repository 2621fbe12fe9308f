/*
 * Runs the client side of the ML-KEM-768 and X25519 hybrid. client_init makes both key pairs and
 * sends their public halves joined. server_reply splits the server's fixed-size reply,
 * decapsulates one half, agrees on the other and hashes both secrets into K. client_init must come
 * first; the joined value it leaves in c_init_ also marks that it ran.
 */
#include "ssh/kex_mlkem768x25519.hpp"

#include <string>

#include "crypto/digest.hpp"
#include "crypto/mlkem768.hpp"
#include "crypto/secret_array.hpp"
#include "crypto/secret_bytes.hpp"
#include "ssh/kex_common.hpp"
#include "ssh/kex_curve25519.hpp"
#include "ssh/packet_error.hpp"
#include "wire/writer.hpp"

namespace kv::ssh::kex {
namespace {

// The server sends the ML-KEM ciphertext followed by a 32-byte X25519 public key, so any other
// length is refused before either half is used.
constexpr std::size_t kReplySize = crypto::mlkem768::kCiphertextSize + 32;

class Mlkem768X25519 final : public KeyExchange {
 public:
  explicit Mlkem768X25519(const KexInfo& info) : info_(info) {}

  std::string_view name() const override { return info_.name; }
  KexHash hash() const override { return info_.hash; }

  std::vector<std::uint8_t> client_init() override {
    kem_ = crypto::mlkem768::keygen();
    x25519_ = X25519::generate();
    c_init_ = kem_.encapsulation_key;
    c_init_.insert(c_init_.end(), x25519_.public_key.begin(), x25519_.public_key.end());
    wire::Writer w;
    w.u8(kMsgKexdhInit).string(c_init_);
    return w.take();
  }

  KexOutput server_reply(std::span<const std::uint8_t> payload, const ExchangeIds& ids) override {
    if (c_init_.empty()) throw PacketError::kex_message("reply before the init message");
    ServerReply reply = parse_server_reply(payload, kMsgKexdhReply, ValueEncoding::String);
    if (reply.value.size() != kReplySize)
      throw PacketError::kex_value("hybrid reply of " + std::to_string(reply.value.size()) + " bytes");
    wire::Writer fields;
    // The hash fields are the two joined values exactly as sent and received.
    fields.string(c_init_).string(reply.value);
    // Each secret is wiped when this scope ends, also when the X25519 half is refused.
    const crypto::SecretArray<crypto::mlkem768::kSharedSecretSize> pq =
        crypto::mlkem768::decapsulate(kem_.decapsulation_key, reply.value.first(crypto::mlkem768::kCiphertextSize));
    const crypto::SecretBytes classic = x25519_.agree(reply.value.subspan(crypto::mlkem768::kCiphertextSize));
    crypto::SecretArray<32> k;
    // K is SHA-256 over the post-quantum secret and then the classic one, 32 bytes in all, and is
    // passed on as a string.
    crypto::Digest(crypto::DigestAlgorithm::Sha256).update(pq).update(classic).finish_into(k.span());
    return exchange_output(info_.hash, ids, reply, fields.bytes(), encode_string(k));
  }

 private:
  const KexInfo& info_;
  crypto::mlkem768::KeyPair kem_;
  X25519 x25519_;
  std::vector<std::uint8_t> c_init_;
};

}  // namespace

std::unique_ptr<KeyExchange> make_mlkem768x25519(const KexInfo& info) { return std::make_unique<Mlkem768X25519>(info); }

}  // namespace kv::ssh::kex
