/*
 * Builds the protection for one direction from negotiated names and derived keys. make() looks up
 * the cipher and checks key and IV lengths exactly. It hands AES-GCM and ChaCha20-Poly1305 to
 * their own factories, and otherwise wraps an optional AES stream and a MAC in CipherWithMac.
 * CipherWithMac orders the cipher and the MAC by mode. With encrypt-then-MAC the length stays
 * clear and the MAC covers the ciphertext. Otherwise the MAC covers the plaintext and
 * open_length() decrypts the first block, which open() then skips.
 */
#include "ssh/packet_protection.hpp"

#include <cstring>
#include <string>

#include "ssh/cipher_aes.hpp"
#include "ssh/cipher_aes_gcm.hpp"
#include "ssh/cipher_chacha20_poly1305.hpp"
#include "ssh/mac.hpp"
#include "ssh/packet_error.hpp"
#include "wire/endian.hpp"

namespace kv::ssh {

void PacketProtection::seal_from(std::uint32_t seq, std::span<std::uint8_t> packet, std::size_t at,
                                 std::span<const std::uint8_t> source, std::span<std::uint8_t> tag) {
  // The default copies the source bytes into place, then seals the whole packet as usual.
  if (!source.empty()) std::memcpy(packet.data() + at, source.data(), source.size());
  seal(seq, packet, tag);
}

namespace {

// A non-AEAD cipher (or none) with a MAC (or none). Encrypt-and-MAC: the MAC covers the
// plaintext packet and the whole packet is encrypted. Encrypt-then-MAC: the length stays
// in clear and the MAC covers it and the ciphertext, so it is checked before decrypting.
class CipherWithMac final : public PacketProtection {
 public:
  CipherWithMac(std::unique_ptr<AesStream> cipher, bool cbc, std::size_t block, const MacInfo& mac_info,
                std::span<const std::uint8_t> mac_key)
      : cipher_(std::move(cipher)), block_(block), mac_(mac_info.kind, mac_key), etm_(mac_info.etm), cbc_(cbc) {}

  std::size_t block_size() const override { return block_; }
  std::size_t tag_size() const override { return mac_.size(); }
  bool length_outside() const override { return etm_; }
  // Encrypt-then-MAC checks the MAC before anything is decrypted, so only CBC with the MAC over
  // the plaintext reports a leak.
  bool failure_point_leaks() const override { return cbc_ && !etm_; }

  void seal(std::uint32_t seq, std::span<std::uint8_t> packet, std::span<std::uint8_t> tag) override {
    if (etm_) {
      // Encrypting from byte 4 keeps packet_length in clear, and the MAC then covers both the
      // length and the ciphertext.
      encrypt(packet.subspan(4));
      mac_.compute(seq, packet, tag);
    } else {
      // The MAC is taken over the plaintext, then the whole packet, the length field included, is
      // encrypted.
      mac_.compute(seq, packet, tag);
      encrypt(packet);
    }
  }

  std::uint32_t open_length(std::uint32_t, std::span<std::uint8_t> head) override {
    // Without EtM the head is one whole block. It is decrypted in place, and the stream's state
    // moves past it, so open() must continue at block_ and open_length() must run only once per
    // packet.
    if (!etm_) encrypt(head);
    return wire::load_u32(head.data());
  }

  bool open(std::uint32_t seq, std::span<std::uint8_t> packet, std::span<const std::uint8_t> tag) override {
    if (etm_) {
      // On a failed MAC nothing has been decrypted yet, since the MAC covers the ciphertext.
      if (!mac_.verify(seq, packet, tag)) return false;
      encrypt(packet.subspan(4));
      return true;
    }
    // Here the MAC is checked on the decrypted plaintext, after the whole packet has been
    // decrypted.
    encrypt(packet.subspan(block_));  // the first block was decrypted by open_length
    return mac_.verify(seq, packet, tag);
  }

 private:
  void encrypt(std::span<std::uint8_t> data) {
    // With no cipher ("none"), the data is left as it is.
    if (cipher_) cipher_->apply(data);
  }

  std::unique_ptr<AesStream> cipher_;  // null: no encryption
  std::size_t block_;
  Mac mac_;
  bool etm_;
  bool cbc_;
};

void check_length(std::string_view what, std::size_t have, std::size_t want) {
  // Any size other than the algorithm's exact key or IV length is rejected.
  if (have != want) throw PacketError::crypto(std::string(what) + " of the wrong length");
}

std::unique_ptr<PacketProtection> make(bool encrypt, std::string_view cipher_name, std::string_view mac_name,
                                       const DirectionKeys& keys) {
  const CipherInfo* c = find_cipher(cipher_name);
  if (!c) throw PacketError::unsupported(std::string(cipher_name));
  check_length("cipher key", keys.key.size(), c->key_len);
  check_length("cipher IV", keys.iv.size(), c->iv_len);
  // AEAD ciphers return before the MAC lookup, so the negotiated MAC name is not used for them.
  switch (c->kind) {
    case CipherKind::AesGcm: return make_aes_gcm_protection(encrypt, keys.key, keys.iv);
    case CipherKind::Chacha20Poly1305: return make_chacha20_poly1305_protection(keys.key);
    case CipherKind::None:
    case CipherKind::AesCtr:
    case CipherKind::AesCbc: break;
  }
  const MacInfo* m = find_mac(mac_name);
  if (!m) throw PacketError::unsupported(std::string(mac_name));
  check_length("MAC key", keys.mac_key.size(), m->key_len);
  std::unique_ptr<AesStream> stream;
  // The encrypt flag picks the stream's direction; a null stream means no encryption.
  if (c->kind != CipherKind::None) stream = std::make_unique<AesStream>(c->kind, encrypt, keys.key, keys.iv);
  return std::make_unique<CipherWithMac>(std::move(stream), c->kind == CipherKind::AesCbc, c->block_size, *m,
                                         keys.mac_key);
}

}  // namespace

std::unique_ptr<PacketProtection> make_protection(ProtectionRole role, const DirectionAlgorithms& algorithms,
                                                  const DirectionKeys& keys) {
  return make(role == ProtectionRole::Seal, algorithms.cipher, algorithms.mac, keys);
}

std::unique_ptr<PacketProtection> make_clear_protection() {
  // A block of 8 and the "none" MAC give a tag of zero bytes and the minimum padding multiple.
  return std::make_unique<CipherWithMac>(nullptr, false, 8, *find_mac("none"), std::span<const std::uint8_t>());
}

}  // namespace kv::ssh
