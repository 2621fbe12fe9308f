/*
 * Derives the IVs, cipher keys and MAC keys of both directions after a key exchange.
 * derive_new_keys calls derive_direction once per direction; derive_direction looks up the
 * negotiated cipher and MAC for their sizes and calls derive_key three times with letters spaced
 * by two. DirectionKeys wipes its buffers on destruction and before a move replaces them.
 * derive_key wipes each extension block and the trimmed tail.
 */
#include "ssh/keys_derive.hpp"

#include <openssl/crypto.h>

#include <string>

#include "crypto/digest.hpp"
#include "ssh/exchange_hash.hpp"
#include "ssh/packet_error.hpp"

namespace kv::ssh {
namespace {

void wipe(std::vector<std::uint8_t>& v) { OPENSSL_cleanse(v.data(), v.size()); }

DirectionKeys derive_direction(KexHash hash, std::span<const std::uint8_t> k, std::span<const std::uint8_t> h,
                               std::span<const std::uint8_t> session_id, const DirectionAlgorithms& algs,
                               char iv_letter) {
  const CipherInfo* c = find_cipher(algs.cipher);
  if (!c) throw PacketError::unsupported(std::string(algs.cipher));
  std::size_t mac_len = 0;
  // An AEAD cipher gets no MAC key, so its mac name is never looked up and mac_len stays 0.
  if (!c->aead) {
    const MacInfo* m = find_mac(algs.mac);
    if (!m) throw PacketError::unsupported(std::string(algs.mac));
    mac_len = m->key_len;
  }
  DirectionKeys keys;
  keys.iv = derive_key(hash, k, h, iv_letter, session_id, c->iv_len);
  // 'A' gives A, C and E for client to server; 'B' gives B, D and F for server to client.
  keys.key = derive_key(hash, k, h, static_cast<char>(iv_letter + 2), session_id, c->key_len);
  keys.mac_key = derive_key(hash, k, h, static_cast<char>(iv_letter + 4), session_id, mac_len);
  return keys;
}

}  // namespace

DirectionKeys& DirectionKeys::operator=(DirectionKeys&& o) noexcept {
  if (this != &o) {
    wipe(iv);
    wipe(key);
    wipe(mac_key);
    iv = std::move(o.iv);
    key = std::move(o.key);
    mac_key = std::move(o.mac_key);
  }
  return *this;
}

DirectionKeys::~DirectionKeys() {
  wipe(iv);
  wipe(key);
  wipe(mac_key);
}

std::vector<std::uint8_t> derive_key(KexHash hash, std::span<const std::uint8_t> shared_secret,
                                     std::span<const std::uint8_t> exchange_hash, char letter,
                                     std::span<const std::uint8_t> session_id, std::size_t length) {
  std::vector<std::uint8_t> out;
  // A zero length returns empty without hashing, which is how an AEAD direction ends up with an
  // empty mac_key.
  if (length == 0) return out;
  crypto::Digest d(digest_algorithm(hash));
  d.update(shared_secret).update(exchange_hash);
  const std::uint8_t l = static_cast<std::uint8_t>(letter);
  d.update(std::span<const std::uint8_t>(&l, 1)).update(session_id);
  out = d.finish();
  // K1 = HASH(K || H || X || session_id); Kn = HASH(K || H || K1 || ... || Kn-1).
  while (out.size() < length) {
    d.reset();
    d.update(shared_secret).update(exchange_hash).update(out);
    std::vector<std::uint8_t> more = d.finish();
    out.insert(out.end(), more.begin(), more.end());
    wipe(more);
  }
  // For example, 40 bytes with SHA-256 takes two 32-byte rounds, 64 bytes in all; the last 24 are
  // wiped before the resize drops them.
  OPENSSL_cleanse(out.data() + length, out.size() - length);
  out.resize(length);
  return out;
}

NewKeys derive_new_keys(KexHash hash, std::span<const std::uint8_t> shared_secret,
                        std::span<const std::uint8_t> exchange_hash, std::span<const std::uint8_t> session_id,
                        const DirectionAlgorithms& client_to_server, const DirectionAlgorithms& server_to_client) {
  NewKeys keys;
  keys.client_to_server = derive_direction(hash, shared_secret, exchange_hash, session_id, client_to_server, 'A');
  keys.server_to_client = derive_direction(hash, shared_secret, exchange_hash, session_id, server_to_client, 'B');
  return keys;
}

}  // namespace kv::ssh
