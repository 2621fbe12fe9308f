/*
 * Fixed tables of the negotiable cipher, MAC, key-exchange and compression names with their keying
 * parameters, looked up by exact name through one template scan. The find_* functions return a
 * pointer into a table, or nullptr. compression_kind turns a miss into a PacketError. The
 * *_registry functions hand out whole tables as spans, which stay valid for the program's lifetime
 * because the arrays are static constants.
 */
#include "ssh/algorithms.hpp"

#include "ssh/names.hpp"
#include "ssh/packet_error.hpp"

namespace kv::ssh {
namespace {

// Field order is name, kind, key_len, iv_len, block_size, tag_len, aead. For example aes128-gcm
// derives 16 key bytes and a 12-byte IV, pads to 16 and appends a 16-byte tag; the stream-like
// kinds pad to 8.
constexpr CipherInfo kCiphers[] = {
    {"clear", CipherKind::None, 0, 0, 8, 0, false},
    {"none", CipherKind::None, 0, 0, 8, 0, false},
    {"aes128-ctr", CipherKind::AesCtr, 16, 16, 16, 0, false},
    {"aes192-ctr", CipherKind::AesCtr, 24, 16, 16, 0, false},
    {"aes256-ctr", CipherKind::AesCtr, 32, 16, 16, 0, false},
    {names::kAes128Gcm, CipherKind::AesGcm, 16, 12, 16, 16, true},
    {names::kAes256Gcm, CipherKind::AesGcm, 32, 12, 16, 16, true},
    {"aes128-cbc", CipherKind::AesCbc, 16, 16, 16, 0, false},
    {"aes192-cbc", CipherKind::AesCbc, 24, 16, 16, 0, false},
    {"aes256-cbc", CipherKind::AesCbc, 32, 16, 16, 0, false},
    // Two 256-bit ChaCha20 keys: the payload key, then the length key.
    {names::kChacha20Poly1305, CipherKind::Chacha20Poly1305, 64, 0, 8, 16, true},
};

// Field order is name, kind, key_len, mac_len, etm. Each HMAC takes a key as long as its output,
// and the rows with etm true repeat the kinds and lengths of the plain rows.
constexpr MacInfo kMacs[] = {
    {"none", MacKind::None, 0, 0, false},
    {"hmac-sha1", MacKind::HmacSha1, 20, 20, false},
    {"hmac-sha2-256", MacKind::HmacSha256, 32, 32, false},
    {"hmac-sha2-512", MacKind::HmacSha512, 64, 64, false},
    {names::kHmacSha1Etm, MacKind::HmacSha1, 20, 20, true},
    {names::kHmacSha256Etm, MacKind::HmacSha256, 32, 32, true},
    {names::kHmacSha512Etm, MacKind::HmacSha512, 64, 64, true},
};

// Field order is name, kind, hash, group, runnable. The group carries the DH group number or the
// NIST curve size, and it is 0 for the other kinds; "none" is the only row that is not runnable.
constexpr KexInfo kKex[] = {
    {"mlkem768x25519-sha256", KexKind::Mlkem768X25519, KexHash::Sha256, 0, true},
    {"curve25519-sha256", KexKind::Curve25519, KexHash::Sha256, 0, true},
    {names::kCurve25519Libssh, KexKind::Curve25519, KexHash::Sha256, 0, true},
    {"diffie-hellman-group-exchange-sha1", KexKind::DhGroupExchange, KexHash::Sha1, 0, true},
    {"diffie-hellman-group-exchange-sha256", KexKind::DhGroupExchange, KexHash::Sha256, 0, true},
    {"diffie-hellman-group1-sha1", KexKind::DhGroup, KexHash::Sha1, 1, true},
    {"diffie-hellman-group14-sha1", KexKind::DhGroup, KexHash::Sha1, 14, true},
    {"diffie-hellman-group14-sha256", KexKind::DhGroup, KexHash::Sha256, 14, true},
    {"diffie-hellman-group15-sha512", KexKind::DhGroup, KexHash::Sha512, 15, true},
    {"diffie-hellman-group16-sha512", KexKind::DhGroup, KexHash::Sha512, 16, true},
    {"diffie-hellman-group17-sha512", KexKind::DhGroup, KexHash::Sha512, 17, true},
    {"diffie-hellman-group18-sha512", KexKind::DhGroup, KexHash::Sha512, 18, true},
    {"ecdh-sha2-nistp256", KexKind::EcdhNist, KexHash::Sha256, 256, true},
    {"ecdh-sha2-nistp384", KexKind::EcdhNist, KexHash::Sha384, 384, true},
    {"ecdh-sha2-nistp521", KexKind::EcdhNist, KexHash::Sha512, 521, true},
    {"none", KexKind::None, KexHash::Sha256, 0, false},
};

constexpr CompressionInfo kCompressions[] = {
    {"none", CompressionKind::None},
    {"zlib", CompressionKind::Zlib},
    {names::kZlibDelayed, CompressionKind::ZlibDelayed},
};

template <typename T, std::size_t N>
const T* find(const T (&table)[N], std::string_view name) {
  for (const T& e : table)
    if (e.name == name) return &e;
  return nullptr;
}

}  // namespace

const CipherInfo* find_cipher(std::string_view name) { return find(kCiphers, name); }
const MacInfo* find_mac(std::string_view name) { return find(kMacs, name); }
const KexInfo* find_kex(std::string_view name) { return find(kKex, name); }
const CompressionInfo* find_compression(std::string_view name) { return find(kCompressions, name); }

CompressionKind compression_kind(std::string_view name) {
  const CompressionInfo* c = find_compression(name);
  // A name outside the table is unsupported, so this throws rather than fall back to a default
  // kind.
  if (!c) throw PacketError::unsupported(std::string(name));
  return c->kind;
}

std::span<const CipherInfo> cipher_registry() { return kCiphers; }
std::span<const MacInfo> mac_registry() { return kMacs; }
std::span<const KexInfo> kex_registry() { return kKex; }
std::span<const CompressionInfo> compression_registry() { return kCompressions; }

std::size_t hash_length(KexHash hash) {
  switch (hash) {
    case KexHash::Sha1: return 20;
    case KexHash::Sha256: return 32;
    case KexHash::Sha384: return 48;
    case KexHash::Sha512: return 64;
  }
  // Reached only by a KexHash value outside the four enumerators, which yields 0.
  return 0;
}

}  // namespace kv::ssh
