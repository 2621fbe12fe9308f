// The protection of one direction of the packet stream: a cipher with a MAC, or an AEAD
// cipher, keyed from a key exchange. PacketSealer and PacketOpener drive it; the
// protocol engine only makes one per direction at each NEWKEYS and installs it.
//
// Packet layout (RFC 4253 section 6): [u32 packet_length][u8 padding_length][payload]
// [padding] then the MAC or tag. With an encrypt-then-MAC MAC or an AEAD cipher the
// length field stays outside the padded, encrypted body (ChaCha20-Poly1305 encrypts it
// with its own key); otherwise the whole packet is one encrypted, padded unit.
// Runs inside the session task (a runtime worker); one instance per direction, not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "ssh/keys_derive.hpp"

namespace kv::ssh {

class PacketProtection {
 public:
  virtual ~PacketProtection() = default;

  // The padding multiple: the cipher's block size, at least 8.
  virtual std::size_t block_size() const = 0;
  // Bytes of MAC or AEAD tag that follow each packet.
  virtual std::size_t tag_size() const = 0;
  // Whether packet_length stays outside the padded body (EtM MAC, AES-GCM, ChaCha20-Poly1305).
  virtual bool length_outside() const = 0;
  // Bytes the opener needs to learn packet_length: 4 when the length is outside, else one block.
  std::size_t head_size() const { return length_outside() ? 4 : block_size(); }
  // Whether the moment a length or MAC check fails would tell an attacker something:
  // CBC with the length inside the encryption, where a forged first block decrypts to a
  // length the opener then waits for (see PacketOpener).
  virtual bool failure_point_leaks() const { return false; }

  // Encrypts `packet` (the whole packet from the length field on, padded) in place and
  // writes the MAC or tag (tag_size() bytes) to `tag`.
  virtual void seal(std::uint32_t seq, std::span<std::uint8_t> packet, std::span<std::uint8_t> tag) = 0;
  // The same for a packet laid out but for the bytes at [at, at + source.size()), which
  // are taken from `source` as they are encrypted (a channel's data, not copied in
  // first). By default they are copied in and the packet sealed in place.
  virtual void seal_from(std::uint32_t seq, std::span<std::uint8_t> packet, std::size_t at,
                         std::span<const std::uint8_t> source, std::span<std::uint8_t> tag);

  // Learns packet_length from the first head_size() bytes of a packet. May decrypt them
  // in place (when the length is inside the encryption); call once per packet, then open().
  virtual std::uint32_t open_length(std::uint32_t seq, std::span<std::uint8_t> head) = 0;
  // Verifies the MAC or tag of the whole packet (head included, as open_length left it)
  // in constant time and decrypts the rest in place. False when verification fails:
  // the packet must then not be used.
  virtual bool open(std::uint32_t seq, std::span<std::uint8_t> packet, std::span<const std::uint8_t> tag) = 0;
};

// Which half of the codec a protection serves (CBC and GCM run differently each way).
enum class ProtectionRole { Seal, Open };

// The protection for one direction's negotiated cipher and MAC, keyed with `keys`
// (derive_new_keys). Throws PacketError (UnsupportedAlgorithm) for an unknown name.
std::unique_ptr<PacketProtection> make_protection(ProtectionRole role, const DirectionAlgorithms& algorithms,
                                                  const DirectionKeys& keys);

// No encryption and no MAC: what both directions use before the first NEWKEYS.
std::unique_ptr<PacketProtection> make_clear_protection();

}  // namespace kv::ssh
