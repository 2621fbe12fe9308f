#include "ssh/cipher_chacha20_poly1305.hpp"

#include <openssl/crypto.h>

#include <array>
#include <cstring>

#include "crypto/cipher.hpp"
#include "crypto/compare.hpp"
#include "crypto/hmac.hpp"
#include "ssh/packet_error.hpp"
#include "wire/endian.hpp"

namespace kv::ssh {
namespace {

// OpenSSL's ChaCha20 IV is a 32-bit little-endian block counter followed by 96 bits of
// nonce; the original ChaCha20 used here has a 64-bit counter and a 64-bit nonce, so the
// counter's high word is zero and the nonce fills the last 8 bytes.
std::array<std::uint8_t, 16> chacha_iv(std::uint32_t seq, std::uint8_t counter) {
  std::array<std::uint8_t, 16> iv{};
  iv[0] = counter;
  wire::store_u32(iv.data() + 12, seq);
  return iv;
}

class Chacha20Poly1305 final : public PacketProtection {
 public:
  explicit Chacha20Poly1305(std::span<const std::uint8_t> key)
      : main_(make(key.first(32))), header_(make(key.subspan(32, 32))) {}
  ~Chacha20Poly1305() override { OPENSSL_cleanse(block0_.data(), block0_.size()); }

  std::size_t block_size() const override { return 8; }
  std::size_t tag_size() const override { return 16; }
  bool length_outside() const override { return true; }

  void seal(std::uint32_t seq, std::span<std::uint8_t> packet, std::span<std::uint8_t> tag) override {
    header_.set_iv(chacha_iv(seq, 0));
    header_.update(packet.first(4), packet.first(4));
    start_main(seq);
    auto body = packet.subspan(4);
    main_.update(body, body);  // block counter 1 on
    poly_.tag(poly_key(), packet, tag);
  }

  void seal_from(std::uint32_t seq, std::span<std::uint8_t> packet, std::size_t at,
                 std::span<const std::uint8_t> source, std::span<std::uint8_t> tag) override {
    header_.set_iv(chacha_iv(seq, 0));
    header_.update(packet.first(4), packet.first(4));
    start_main(seq);
    auto before = packet.subspan(4, at - 4);
    main_.update(before, before);  // block counter 1 on
    main_.update(source, packet.subspan(at, source.size()));
    auto after = packet.subspan(at + source.size());
    main_.update(after, after);
    poly_.tag(poly_key(), packet, tag);
  }

  std::uint32_t open_length(std::uint32_t seq, std::span<std::uint8_t> head) override {
    // The tag covers the encrypted length: decrypt a copy, leave the packet as it came.
    std::array<std::uint8_t, 4> len;
    header_.set_iv(chacha_iv(seq, 0));
    header_.update(head.first(4), len);
    return wire::load_u32(len.data());
  }

  bool open(std::uint32_t seq, std::span<std::uint8_t> packet, std::span<const std::uint8_t> tag) override {
    start_main(seq);
    std::array<std::uint8_t, 16> expected;
    poly_.tag(poly_key(), packet, expected);
    if (!crypto::ct_equal(expected, tag)) return false;
    auto body = packet.subspan(4);
    main_.update(body, body);  // block counter 1 on
    return true;
  }

 private:
  static crypto::CipherCtx make(std::span<const std::uint8_t> key) {
    return crypto::CipherCtx("ChaCha20", crypto::CipherDirection::Encrypt, key, chacha_iv(0, 0));
  }

  // K_2's keystream block 0 for this packet, whose first half is the Poly1305 key; the
  // stream then stands at block 1, where the payload starts.
  void start_main(std::uint32_t seq) {
    main_.set_iv(chacha_iv(seq, 0));
    block0_.fill(0);
    main_.update(block0_, block0_);
  }
  std::span<const std::uint8_t> poly_key() const { return std::span(block0_).first(32); }

  crypto::CipherCtx main_;    // K_2
  crypto::CipherCtx header_;  // K_1
  crypto::Poly1305 poly_;
  std::array<std::uint8_t, 64> block0_{};
};

}  // namespace

std::unique_ptr<PacketProtection> make_chacha20_poly1305_protection(std::span<const std::uint8_t> key) {
  if (key.size() != 64) throw PacketError::crypto("chacha20-poly1305 needs 64 bytes of key");
  return std::make_unique<Chacha20Poly1305>(key);
}

}  // namespace kv::ssh
