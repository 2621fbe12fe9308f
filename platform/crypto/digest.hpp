// Message digests on libcrypto: SHA-1, SHA-256, SHA-384, SHA-512, one-shot and incremental.
// Digest objects are not thread-safe; the free functions are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

typedef struct evp_md_st EVP_MD;
typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace kv::crypto {

enum class DigestAlgorithm { Sha1, Sha256, Sha384, Sha512 };

// Output length in bytes (20, 32, 48, 64).
std::size_t digest_size(DigestAlgorithm alg);
// OpenSSL's name ("SHA256").
std::string_view digest_name(DigestAlgorithm alg);
// The fetched algorithm, owned by this library for the life of the process.
const EVP_MD* evp_md(DigestAlgorithm alg);

std::vector<std::uint8_t> digest(DigestAlgorithm alg, std::span<const std::uint8_t> data);
inline std::vector<std::uint8_t> sha256(std::span<const std::uint8_t> data) {
  return digest(DigestAlgorithm::Sha256, data);
}
inline std::vector<std::uint8_t> sha512(std::span<const std::uint8_t> data) {
  return digest(DigestAlgorithm::Sha512, data);
}

// An incremental digest. Copying forks the running state (for exchange hashes that share a prefix).
class Digest {
 public:
  explicit Digest(DigestAlgorithm alg);
  Digest(const Digest& other);
  Digest& operator=(const Digest& other);
  Digest(Digest&& other) noexcept;
  Digest& operator=(Digest&& other) noexcept;
  ~Digest();

  std::size_t size() const { return digest_size(alg_); }

  Digest& update(std::span<const std::uint8_t> data);
  Digest& update(std::string_view data);
  // Ends the computation; the object must be reset() before it is used again.
  std::vector<std::uint8_t> finish();
  // Writes exactly size() bytes into out (out.size() must be >= size()).
  void finish_into(std::span<std::uint8_t> out);
  // Starts a new computation with the same algorithm.
  void reset();

 private:
  DigestAlgorithm alg_;
  EVP_MD_CTX* ctx_ = nullptr;
};

}  // namespace kv::crypto
