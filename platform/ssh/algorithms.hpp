// The algorithm registry: every negotiable cipher, MAC, key-exchange and compression
// name with the parameters the transport needs to key and run it. Its order is the order
// of the name lists of names.hpp (and of the JavaScript supported* lists).
// Thread-agnostic constant data.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace kv::ssh {

enum class CipherKind {
  None,              // "clear" and "none": no encryption (also the protection before the first NEWKEYS)
  AesCtr,            // aes128/192/256-ctr
  AesCbc,            // aes128/192/256-cbc
  AesGcm,            // aes128/256-gcm@openssh.com (AEAD)
  Chacha20Poly1305,  // chacha20-poly1305@openssh.com (AEAD)
};

struct CipherInfo {
  std::string_view name;
  CipherKind kind;
  std::size_t key_len;     // bytes of key material derived for it
  std::size_t iv_len;      // bytes of IV material derived for it
  std::size_t block_size;  // the padding multiple (8 for the stream-like ones)
  std::size_t tag_len;     // AEAD tag bytes after each packet (0 when a MAC is used)
  bool aead;               // true: the negotiated MAC is ignored and gets no key
};

enum class MacKind { None, HmacSha1, HmacSha256, HmacSha512 };

struct MacInfo {
  std::string_view name;
  MacKind kind;
  std::size_t key_len;  // bytes of key material derived for it
  std::size_t mac_len;  // bytes of MAC after each packet
  bool etm;             // encrypt-then-MAC: length in clear, MAC over the ciphertext
};

// The hash of a key exchange (exchange hash and key derivation).
enum class KexHash { Sha1, Sha256, Sha384, Sha512 };

enum class KexKind {
  None,             // "none": listed, never run (see kex.hpp)
  Curve25519,       // curve25519-sha256, curve25519-sha256@libssh.org
  EcdhNist,         // ecdh-sha2-nistp256/384/521
  DhGroup,          // diffie-hellman-group1/14/15/16/17/18-*
  DhGroupExchange,  // diffie-hellman-group-exchange-sha1/-sha256
  Mlkem768X25519,   // mlkem768x25519-sha256
};

struct KexInfo {
  std::string_view name;
  KexKind kind;
  KexHash hash;
  int group;  // DhGroup: the group number of the name (1, 14, ..., 18); EcdhNist: 256/384/521; else 0
  // False only for "none", which names no key exchange at all. The engine leaves such
  // names out of the KEXINIT it sends (find_kex(n) && !runnable), so they are never
  // negotiated: a preference list holding nothing else fails negotiation cleanly.
  // make_key_exchange() refuses them with UnsupportedAlgorithm as a last guard.
  bool runnable;
};

enum class CompressionKind {
  None,         // "none"
  Zlib,         // "zlib": from the NEWKEYS on
  ZlibDelayed,  // "zlib@openssh.com": from the user-authentication success on
};

struct CompressionInfo {
  std::string_view name;
  CompressionKind kind;
};

// Lookups by exact (case-sensitive) name; nullptr for a name outside the registry.
const CipherInfo* find_cipher(std::string_view name);
const MacInfo* find_mac(std::string_view name);
const KexInfo* find_kex(std::string_view name);
const CompressionInfo* find_compression(std::string_view name);

// The compression kind of a negotiated name; throws PacketError (UnsupportedAlgorithm)
// for a name outside the registry.
CompressionKind compression_kind(std::string_view name);

// The whole registry.
std::span<const CipherInfo> cipher_registry();
std::span<const MacInfo> mac_registry();
std::span<const KexInfo> kex_registry();
std::span<const CompressionInfo> compression_registry();

// Bytes of the hash output.
std::size_t hash_length(KexHash hash);

}  // namespace kv::ssh
