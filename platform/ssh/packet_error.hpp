// The failure value of the transport's crypto and packet layer (ciphers, MACs,
// compression, packet sealing and opening, key-exchange math). The protocol engine
// catches PacketError and carries its value on inside its own error type, so it has no
// layer of its own.
// Renderings (debug()):
//   PacketAuth                 a MAC or AEAD tag did not verify
//   PacketLength(40000)        packet_length outside the limits or not a block multiple
//   PaddingLength(3)           padding_length below 4 or not inside the packet
//   PayloadTooLarge(300000)    a payload to seal is larger than the codec takes
//   Compress                   zlib refused to compress
//   Decompress                 the peer's compressed stream is corrupt
//   DecompressedTooLarge       a payload grows past the decompression bound
//   KexMessage("...")          a server's key-exchange message is malformed
//   KexValue("...")            a server's public value is invalid (not on the curve, out of range, ...)
//   GroupSize(1024)            a group-exchange prime of an unacceptable size (bits)
//   UnsupportedAlgorithm("x")  a name without an implementation ("none" key exchange)
//   Crypto("...")              libcrypto failed where it should not
// Thread-agnostic value type.
#pragma once

#include <cstdint>
#include <string>

#include "error/error.hpp"

namespace kv::ssh {

class PacketError : public err::Error {
 public:
  enum class Kind {
    PacketAuth,
    PacketLength,
    PaddingLength,
    PayloadTooLarge,
    Compress,
    Decompress,
    DecompressedTooLarge,
    KexMessage,
    KexValue,
    GroupSize,
    UnsupportedAlgorithm,
    Crypto,
  };

  static PacketError packet_auth() { return PacketError(Kind::PacketAuth, 0, {}); }
  static PacketError packet_length(std::uint64_t n) { return PacketError(Kind::PacketLength, n, {}); }
  static PacketError padding_length(std::uint64_t n) { return PacketError(Kind::PaddingLength, n, {}); }
  static PacketError payload_too_large(std::uint64_t n) { return PacketError(Kind::PayloadTooLarge, n, {}); }
  static PacketError compress() { return PacketError(Kind::Compress, 0, {}); }
  static PacketError decompress() { return PacketError(Kind::Decompress, 0, {}); }
  static PacketError decompressed_too_large() { return PacketError(Kind::DecompressedTooLarge, 0, {}); }
  static PacketError kex_message(std::string what) { return PacketError(Kind::KexMessage, 0, std::move(what)); }
  static PacketError kex_value(std::string what) { return PacketError(Kind::KexValue, 0, std::move(what)); }
  static PacketError group_size(std::uint64_t bits) { return PacketError(Kind::GroupSize, bits, {}); }
  static PacketError unsupported(std::string name) {
    return PacketError(Kind::UnsupportedAlgorithm, 0, std::move(name));
  }
  // Also records the libcrypto error queue's first entry (and clears the queue).
  static PacketError crypto(std::string what);

  Kind kind() const { return kind_; }
  std::uint64_t number() const { return number_; }   // PacketLength, PaddingLength, PayloadTooLarge, GroupSize
  const std::string& text() const { return text_; }  // KexMessage, KexValue, UnsupportedAlgorithm, Crypto

 private:
  PacketError(Kind kind, std::uint64_t number, std::string text);

  Kind kind_;
  std::uint64_t number_;
  std::string text_;
};

}  // namespace kv::ssh
