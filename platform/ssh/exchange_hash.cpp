/*
 * Computes a key exchange's hash H. A digest for the negotiated hash is fed the two identification
 * lines, the two KEXINIT payloads and the host key, each as an SSH string, then the method's
 * fields and K as given.
 */
#include "ssh/exchange_hash.hpp"

#include "crypto/digest.hpp"
#include "wire/endian.hpp"

namespace kv::ssh {
namespace {

// Feeds one SSH string: a 4-byte length produced by wire::store_u32, then the bytes themselves. A
// 3-byte id feeds the length 3 followed by its 3 bytes.
void put_string(crypto::Digest& d, std::span<const std::uint8_t> s) {
  const std::uint32_t n = static_cast<std::uint32_t>(s.size());
  std::uint8_t len[4];
  wire::store_u32(len, n);
  d.update(len).update(s);
}

std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

// A value outside the four listed falls through the switch to Sha256.
crypto::DigestAlgorithm digest_algorithm(KexHash hash) {
  switch (hash) {
    case KexHash::Sha1: return crypto::DigestAlgorithm::Sha1;
    case KexHash::Sha256: return crypto::DigestAlgorithm::Sha256;
    case KexHash::Sha384: return crypto::DigestAlgorithm::Sha384;
    case KexHash::Sha512: return crypto::DigestAlgorithm::Sha512;
  }
  return crypto::DigestAlgorithm::Sha256;
}

std::vector<std::uint8_t> exchange_hash(KexHash hash, const ExchangeIds& ids, std::span<const std::uint8_t> host_key,
                                        std::span<const std::uint8_t> fields,
                                        std::span<const std::uint8_t> shared_secret) {
  crypto::Digest d(digest_algorithm(hash));
  put_string(d, bytes(ids.client_id));
  put_string(d, bytes(ids.server_id));
  put_string(d, ids.client_kexinit);
  put_string(d, ids.server_kexinit);
  put_string(d, host_key);
  // The fields and K arrive already wire-encoded, so they are appended without a length prefix
  // added here.
  d.update(fields).update(shared_secret);
  return d.finish();
}

}  // namespace kv::ssh
