/*
 * Implements AES-GCM packet protection. The constructor builds one cipher context and keeps the
 * 12-byte IV as the running nonce. Each seal, seal_from or open call resets the context's IV to
 * that nonce. It then feeds the 4-byte length as additional authenticated data and encrypts or
 * decrypts the rest in place. Last, it steps the nonce's counter, so both sides must make exactly
 * one such call per packet, in the same order.
 */
#include "ssh/cipher_aes_gcm.hpp"

#include <array>
#include <cstring>
#include <string>

#include "crypto/cipher.hpp"
#include "ssh/packet_error.hpp"
#include "wire/endian.hpp"

namespace kv::ssh {
namespace {

class AesGcm final : public PacketProtection {
 public:
  AesGcm(bool encrypt, std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv)
      : ctx_("AES-" + std::to_string(key.size() * 8) + "-GCM",
             encrypt ? crypto::CipherDirection::Encrypt : crypto::CipherDirection::Decrypt, key, iv) {
    // The size check runs after ctx_ is already built from the same IV, since members are
    // initialised before the constructor body.
    if (iv.size() != nonce_.size()) throw PacketError::crypto("AES-GCM needs a 12-byte IV");
    std::memcpy(nonce_.data(), iv.data(), nonce_.size());
  }

  std::size_t block_size() const override { return 16; }
  std::size_t tag_size() const override { return 16; }
  bool length_outside() const override { return true; }

  void seal(std::uint32_t, std::span<std::uint8_t> packet, std::span<std::uint8_t> tag) override {
    start();
    ctx_.aad(packet.first(4));
    auto body = packet.subspan(4);
    ctx_.update(body, body);
    ctx_.finish();
    ctx_.get_tag(tag);
    next_invocation();
  }

  void seal_from(std::uint32_t, std::span<std::uint8_t> packet, std::size_t at, std::span<const std::uint8_t> source,
                 std::span<std::uint8_t> tag) override {
    start();
    ctx_.aad(packet.first(4));
    // Bytes from 4 up to `at` are encrypted in place, `source` is encrypted straight into the
    // packet at `at`, and the bytes after it in place. The stream is fed in packet order, so the
    // tag covers the packet as assembled.
    auto before = packet.subspan(4, at - 4);
    ctx_.update(before, before);
    ctx_.update(source, packet.subspan(at, source.size()));
    auto after = packet.subspan(at + source.size());
    ctx_.update(after, after);
    ctx_.finish();
    ctx_.get_tag(tag);
    next_invocation();
  }

  std::uint32_t open_length(std::uint32_t, std::span<std::uint8_t> head) override {
    // The length is not encrypted, so it is read as it came; it is still authenticated as AAD when
    // open runs.
    return wire::load_u32(head.data());
  }

  bool open(std::uint32_t, std::span<std::uint8_t> packet, std::span<const std::uint8_t> tag) override {
    start();
    ctx_.aad(packet.first(4));
    auto body = packet.subspan(4);
    ctx_.update(body, body);
    ctx_.set_tag(tag);
    // finish reports whether the tag matched. The nonce advances either way, so a failed packet
    // still uses up its counter value.
    bool ok = ctx_.finish();
    next_invocation();
    return ok;
  }

 private:
  void start() { ctx_.set_iv(nonce_); }

  // The last 8 bytes of the nonce count packets (big-endian, wrapping).
  void next_invocation() {
    // Increments bytes 4 to 11 as one big-endian number, carrying left only while a byte wraps to
    // 0: ...00 ff becomes ...01 00. Bytes 0 to 3 stay fixed.
    for (int i = 11; i >= 4; --i)
      if (++nonce_[i] != 0) break;
  }

  crypto::CipherCtx ctx_;
  std::array<std::uint8_t, 12> nonce_;
};

}  // namespace

std::unique_ptr<PacketProtection> make_aes_gcm_protection(bool encrypt, std::span<const std::uint8_t> key,
                                                          std::span<const std::uint8_t> iv) {
  return std::make_unique<AesGcm>(encrypt, key, iv);
}

}  // namespace kv::ssh
