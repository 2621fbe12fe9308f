// The packet opener over arbitrary wire bytes, under each kind of protection (fixed keys):
// the first input byte picks the protection, the second how the rest is split into reads.
// Only protections without a MAC let the fuzzer past verification into the padding and
// decompression checks; the others check the length and MAC paths.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ssh/keys_derive.hpp"
#include "ssh/names.hpp"
#include "ssh/packet_error.hpp"
#include "ssh/packet_opener.hpp"

namespace {

using namespace kv::ssh;

const DirectionAlgorithms kConfigs[] = {
    {"none", "none", "none"},
    {"none", "none", "zlib"},
    {"aes128-ctr", "none", "none"},
    {"aes256-cbc", "hmac-sha1", "none"},
    {"aes192-ctr", names::kHmacSha256Etm, "zlib"},
    {names::kAes128Gcm, "none", "none"},
    {names::kChacha20Poly1305, "none", names::kZlibDelayed},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const DirectionAlgorithms& algs = kConfigs[data[0] % std::size(kConfigs)];
  const std::size_t split = data[1];
  std::vector<std::uint8_t> k(36, 7), h(32, 9);
  k[3] = 32;
  NewKeys keys = derive_new_keys(KexHash::Sha256, k, h, h, algs, algs);
  PacketOpener opener;
  opener.install(algs, keys.server_to_client);
  opener.enable_delayed_compression();
  const std::uint8_t* p = data + 2;
  std::size_t left = size - 2;
  try {
    while (left > 0) {
      const std::size_t n = split == 0 ? left : std::min(left, split);
      opener.feed({p, n});
      p += n;
      left -= n;
      while (auto packet = opener.next()) {
        if (packet->payload.size() > kMaxDecompressedPayload) __builtin_trap();
      }
    }
  } catch (const PacketError&) {
  }
  return 0;
}
