/*
 * Provides SHA digests through libcrypto: four algorithms fetched once into a never-freed table
 * indexed by the enum value, a one-shot digest(), and an incremental Digest owning an EVP_MD_CTX.
 * Copying a Digest duplicates the running context, so two hashes can continue from a shared
 * prefix; after finish() the object needs reset() before reuse.
 */
#include "crypto/digest.hpp"

#include <openssl/evp.h>

#include <utility>

#include "crypto/error.hpp"

namespace kv::crypto {
namespace {

struct FetchedDigests {
  EVP_MD* md[4];
  FetchedDigests() {
    // The order must follow DigestAlgorithm's declaration, since evp_md() indexes this array by
    // the enum value.
    const char* names[4] = {"SHA1", "SHA256", "SHA384", "SHA512"};
    for (int i = 0; i < 4; ++i) {
      md[i] = EVP_MD_fetch(nullptr, names[i], nullptr);
      if (!md[i]) throw_openssl_error("EVP_MD_fetch");
    }
  }
  // Kept for the life of the process: libcrypto may already be shut down at exit.
};

}  // namespace

std::size_t digest_size(DigestAlgorithm alg) {
  switch (alg) {
    case DigestAlgorithm::Sha1: return 20;
    case DigestAlgorithm::Sha256: return 32;
    case DigestAlgorithm::Sha384: return 48;
    case DigestAlgorithm::Sha512: return 64;
  }
  return 0;
}

std::string_view digest_name(DigestAlgorithm alg) {
  switch (alg) {
    case DigestAlgorithm::Sha1: return "SHA1";
    case DigestAlgorithm::Sha256: return "SHA256";
    case DigestAlgorithm::Sha384: return "SHA384";
    case DigestAlgorithm::Sha512: return "SHA512";
  }
  return {};
}

const EVP_MD* evp_md(DigestAlgorithm alg) {
  // Initialised once, thread-safely by the language; if a fetch throws, the next call tries again.
  static const FetchedDigests* fetched = new FetchedDigests();
  return fetched->md[static_cast<int>(alg)];
}

std::vector<std::uint8_t> digest(DigestAlgorithm alg, std::span<const std::uint8_t> data) {
  // Sized from digest_size, which matches what EVP_Digest writes for these algorithms, so len is
  // not consulted.
  std::vector<std::uint8_t> out(digest_size(alg));
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &len, evp_md(alg), nullptr) != 1) {
    throw_openssl_error("EVP_Digest");
  }
  return out;
}

Digest::Digest(DigestAlgorithm alg) : alg_(alg), ctx_(EVP_MD_CTX_new()) {
  if (!ctx_) throw_openssl_error("EVP_MD_CTX_new");
  reset();
}

Digest::Digest(const Digest& other) : alg_(other.alg_), ctx_(EVP_MD_CTX_new()) {
  if (!ctx_ || EVP_MD_CTX_copy_ex(ctx_, other.ctx_) != 1) {
    EVP_MD_CTX_free(ctx_);
    throw_openssl_error("EVP_MD_CTX_copy_ex");
  }
}

Digest& Digest::operator=(const Digest& other) {
  if (this != &other) {
    // Copying first and then moving leaves *this unchanged if the copy throws.
    Digest copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Digest::Digest(Digest&& other) noexcept : alg_(other.alg_), ctx_(std::exchange(other.ctx_, nullptr)) {}

Digest& Digest::operator=(Digest&& other) noexcept {
  if (this != &other) {
    EVP_MD_CTX_free(ctx_);
    alg_ = other.alg_;
    ctx_ = std::exchange(other.ctx_, nullptr);
  }
  return *this;
}

Digest::~Digest() { EVP_MD_CTX_free(ctx_); }

Digest& Digest::update(std::span<const std::uint8_t> data) {
  // Empty input is skipped without calling libcrypto.
  if (!data.empty() && EVP_DigestUpdate(ctx_, data.data(), data.size()) != 1) throw_openssl_error("EVP_DigestUpdate");
  return *this;
}

Digest& Digest::update(std::string_view data) {
  return update(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

std::vector<std::uint8_t> Digest::finish() {
  std::vector<std::uint8_t> out(size());
  finish_into(out);
  return out;
}

void Digest::finish_into(std::span<std::uint8_t> out) {
  // Only the first size() bytes are written; a larger span keeps its tail as it was.
  if (out.size() < size()) throw CryptoError("Digest::finish_into: output too small");
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx_, out.data(), &len) != 1) throw_openssl_error("EVP_DigestFinal_ex");
}

void Digest::reset() {
  // Re-initialising the same context drops any running or finished state.
  if (EVP_DigestInit_ex(ctx_, evp_md(alg_), nullptr) != 1) throw_openssl_error("EVP_DigestInit_ex");
}

}  // namespace kv::crypto
