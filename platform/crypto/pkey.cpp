/*
 * Builds, copies and uses OpenSSL EVP_PKEY handles, with each PKey holding one reference to its
 * key. Import from components goes through a parameter builder: fields are pushed, to_params turns
 * them into an OSSL_PARAM list, and from_params runs EVP_PKEY_fromdata for the key type and
 * selection. Export, signing and derivation use OpenSSL's two-call pattern: a size query with a
 * null buffer, then the real call, then a resize to the length actually written. Failures throw
 * through throw_openssl_error, except in verify, pairwise_check and bn_param, which clear the
 * error queue and report false or nullopt.
 */
#include "crypto/pkey.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <memory>
#include <utility>

#include "crypto/bignum.hpp"
#include "crypto/error.hpp"

namespace kv::crypto {
namespace {

// Deleters let unique_ptr free each OpenSSL object on every way out, exceptions included.
struct ParamBldDeleter {
  void operator()(OSSL_PARAM_BLD* b) const { OSSL_PARAM_BLD_free(b); }
};
struct ParamDeleter {
  void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};
struct PkeyCtxDeleter {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using ParamBld = std::unique_ptr<OSSL_PARAM_BLD, ParamBldDeleter>;
using Params = std::unique_ptr<OSSL_PARAM, ParamDeleter>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxDeleter>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxDeleter>;

// Any RawKeyType other than Ed25519 maps to X25519; the returned literals are NUL-terminated, as
// OpenSSL's name arguments need.
const char* raw_type_name(RawKeyType t) { return t == RawKeyType::Ed25519 ? "ED25519" : "X25519"; }

ParamBld new_bld() {
  ParamBld b(OSSL_PARAM_BLD_new());
  if (!b) throw_openssl_error("OSSL_PARAM_BLD_new");
  return b;
}

Params to_params(OSSL_PARAM_BLD* b) {
  Params p(OSSL_PARAM_BLD_to_param(b));
  if (!p) throw_openssl_error("OSSL_PARAM_BLD_to_param");
  return p;
}

void push_bn(OSSL_PARAM_BLD* b, const char* name, const BigNum& v) {
  if (OSSL_PARAM_BLD_push_BN(b, name, v.get()) != 1) throw_openssl_error("OSSL_PARAM_BLD_push_BN");
}

}  // namespace

std::string_view curve_group_name(Curve c) {
  switch (c) {
    case Curve::P256: return "P-256";
    case Curve::P384: return "P-384";
    case Curve::P521: return "P-521";
  }
  return {};
}

// Bytes in one field element: P-521 values have 521 bits, and 521 / 8 rounded up gives 66.
std::size_t curve_field_bytes(Curve c) {
  switch (c) {
    case Curve::P256: return 32;
    case Curve::P384: return 48;
    case Curve::P521: return 66;
  }
  return 0;
}

// Copies share the key: the new object takes a further reference, and a failed up-ref throws
// before the copy exists.
PKey::PKey(const PKey& other) : pkey_(other.pkey_) {
  if (pkey_ && EVP_PKEY_up_ref(pkey_) != 1) throw_openssl_error("EVP_PKEY_up_ref");
}

// Copy first, then move, so a failing up-ref throws while this object still holds its old key.
PKey& PKey::operator=(const PKey& other) {
  if (this != &other) {
    PKey copy(other);
    *this = std::move(copy);
  }
  return *this;
}

PKey::PKey(PKey&& other) noexcept : pkey_(std::exchange(other.pkey_, nullptr)) {}

// Drops this object's reference before taking the other's; the source is left empty so its
// destructor frees nothing.
PKey& PKey::operator=(PKey&& other) noexcept {
  if (this != &other) {
    EVP_PKEY_free(pkey_);
    pkey_ = std::exchange(other.pkey_, nullptr);
  }
  return *this;
}

PKey::~PKey() { EVP_PKEY_free(pkey_); }

PKey PKey::generate(RawKeyType type) {
  EVP_PKEY* k = EVP_PKEY_Q_keygen(nullptr, nullptr, raw_type_name(type));
  if (!k) throw_openssl_error("EVP_PKEY_Q_keygen");
  return PKey(k);
}

PKey PKey::generate_ec(Curve curve) {
  // The group name goes in as the extra argument that OpenSSL's EC quick keygen takes;
  // curve_group_name returns literals, so data() is NUL-terminated.
  EVP_PKEY* k = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve_group_name(curve).data());
  if (!k) throw_openssl_error("EVP_PKEY_Q_keygen");
  return PKey(k);
}

PKey PKey::from_raw_public(RawKeyType type, std::span<const std::uint8_t> pub) {
  EVP_PKEY* k = EVP_PKEY_new_raw_public_key_ex(nullptr, raw_type_name(type), nullptr, pub.data(), pub.size());
  if (!k) throw_openssl_error("EVP_PKEY_new_raw_public_key_ex");
  return PKey(k);
}

PKey PKey::from_raw_private(RawKeyType type, std::span<const std::uint8_t> priv) {
  EVP_PKEY* k = EVP_PKEY_new_raw_private_key_ex(nullptr, raw_type_name(type), nullptr, priv.data(), priv.size());
  if (!k) throw_openssl_error("EVP_PKEY_new_raw_private_key_ex");
  return PKey(k);
}

PKey PKey::ec_from_point(Curve curve, std::span<const std::uint8_t> point, std::span<const std::uint8_t> priv) {
  auto bld = new_bld();
  const std::string_view group = curve_group_name(curve);
  if (OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, group.data(), group.size()) != 1 ||
      OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()) != 1) {
    throw_openssl_error("OSSL_PARAM_BLD_push");
  }
  // The scalar is held in d rather than in a temporary because the builder keeps a pointer to a
  // pushed BIGNUM until to_params converts it.
  std::optional<BigNum> d;
  if (!priv.empty()) {
    d = BigNum::from_bytes(priv);
    push_bn(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, *d);
  }
  auto params = to_params(bld.get());
  // An empty priv gives a public-only key; otherwise the selection asks for both halves.
  return from_params("EC", priv.empty() ? EVP_PKEY_PUBLIC_KEY : EVP_PKEY_KEYPAIR, params.get());
}

PKey PKey::rsa(const BigNum& n, const BigNum& e, const BigNum* d, const BigNum* p, const BigNum* q,
               const BigNum* iqmp) {
  auto bld = new_bld();
  push_bn(bld.get(), OSSL_PKEY_PARAM_RSA_N, n);
  push_bn(bld.get(), OSSL_PKEY_PARAM_RSA_E, e);
  // The CRT exponents are held here until to_params, because the builder keeps pointers to pushed
  // BIGNUMs until then. They are derived only when p, q and iqmp are all given; for example, p =
  // 5, q = 11 and d = 27 give dmp1 = 27 mod 4 = 3 and dmq1 = 27 mod 10 = 7.
  std::optional<BigNum> dmp1, dmq1;
  if (d) {
    push_bn(bld.get(), OSSL_PKEY_PARAM_RSA_D, *d);
    if (p && q && iqmp) {
      const BigNum one = BigNum::from_word(1);
      dmp1 = *d % (*p - one);
      dmq1 = *d % (*q - one);
      push_bn(bld.get(), OSSL_PKEY_PARAM_RSA_FACTOR1, *p);
      push_bn(bld.get(), OSSL_PKEY_PARAM_RSA_FACTOR2, *q);
      push_bn(bld.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1, *dmp1);
      push_bn(bld.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2, *dmq1);
      push_bn(bld.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1, *iqmp);
    }
  }
  auto params = to_params(bld.get());
  // d alone decides the selection, so a key with d but no factors is still imported as a key pair,
  // with only n, e and d.
  return from_params("RSA", d ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params.get());
}

PKey PKey::dsa_public(const BigNum& p, const BigNum& q, const BigNum& g, const BigNum& y) {
  auto bld = new_bld();
  push_bn(bld.get(), OSSL_PKEY_PARAM_FFC_P, p);
  push_bn(bld.get(), OSSL_PKEY_PARAM_FFC_Q, q);
  push_bn(bld.get(), OSSL_PKEY_PARAM_FFC_G, g);
  push_bn(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, y);
  auto params = to_params(bld.get());
  return from_params("DSA", EVP_PKEY_PUBLIC_KEY, params.get());
}

PKey PKey::from_params(std::string_view key_type, int selection, OSSL_PARAM* params) {
  // Copied into a std::string because OpenSSL needs a NUL-terminated name, and a string_view need
  // not end in one.
  const std::string type(key_type);
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, type.c_str(), nullptr));
  if (!ctx) throw_openssl_error("EVP_PKEY_CTX_new_from_name");
  EVP_PKEY* k = nullptr;
  if (EVP_PKEY_fromdata_init(ctx.get()) != 1 || EVP_PKEY_fromdata(ctx.get(), &k, selection, params) != 1) {
    throw_openssl_error("EVP_PKEY_fromdata");
  }
  return PKey(k);
}

std::string_view PKey::type_name() const {
  const char* n = pkey_ ? EVP_PKEY_get0_type_name(pkey_) : nullptr;
  // An empty handle or an unnamed type yields an empty view, never a null pointer.
  return n ? n : "";
}

int PKey::bits() const { return pkey_ ? EVP_PKEY_get_bits(pkey_) : 0; }

std::vector<std::uint8_t> PKey::raw_public() const {
  std::size_t len = 0;
  // The first call only reports the length; the second fills the buffer and may lower len, hence
  // the resize.
  if (EVP_PKEY_get_raw_public_key(pkey_, nullptr, &len) != 1) throw_openssl_error("EVP_PKEY_get_raw_public_key");
  std::vector<std::uint8_t> out(len);
  if (EVP_PKEY_get_raw_public_key(pkey_, out.data(), &len) != 1) throw_openssl_error("EVP_PKEY_get_raw_public_key");
  out.resize(len);
  return out;
}

SecretBytes PKey::raw_private() const {
  std::size_t len = 0;
  // Same two-call pattern, but the bytes land in SecretBytes, so they are wiped when released.
  if (EVP_PKEY_get_raw_private_key(pkey_, nullptr, &len) != 1) throw_openssl_error("EVP_PKEY_get_raw_private_key");
  SecretBytes out(len);
  if (EVP_PKEY_get_raw_private_key(pkey_, out.data(), &len) != 1) throw_openssl_error("EVP_PKEY_get_raw_private_key");
  out.resize(len);
  return out;
}

std::vector<std::uint8_t> PKey::ec_public_point() const {
  std::size_t len = 0;
  if (EVP_PKEY_get_octet_string_param(pkey_, OSSL_PKEY_PARAM_PUB_KEY, nullptr, 0, &len) != 1) {
    throw_openssl_error("EVP_PKEY_get_octet_string_param");
  }
  std::vector<std::uint8_t> out(len);
  if (EVP_PKEY_get_octet_string_param(pkey_, OSSL_PKEY_PARAM_PUB_KEY, out.data(), out.size(), &len) != 1) {
    throw_openssl_error("EVP_PKEY_get_octet_string_param");
  }
  out.resize(len);
  return out;
}

std::optional<BigNum> PKey::bn_param(const char* name) const {
  BIGNUM* bn = nullptr;
  // A missing parameter is an ordinary answer here, so the queued OpenSSL error is cleared instead
  // of thrown, and a later error report will not pick it up.
  if (EVP_PKEY_get_bn_param(pkey_, name, &bn) != 1) {
    clear_openssl_errors();
    return std::nullopt;
  }
  return BigNum(bn);
}

std::vector<std::uint8_t> PKey::sign(std::optional<DigestAlgorithm> md, std::span<const std::uint8_t> data) const {
  MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx) throw_openssl_error("EVP_MD_CTX_new");
  // A null digest name selects the key type's own one-shot scheme, as Ed25519 needs.
  const char* mdname = md ? digest_name(*md).data() : nullptr;
  if (EVP_DigestSignInit_ex(ctx.get(), nullptr, mdname, nullptr, nullptr, pkey_, nullptr) != 1) {
    throw_openssl_error("EVP_DigestSignInit_ex");
  }
  std::size_t len = 0;
  // The first call gives an upper bound; EC and DSA DER signatures can come out shorter, so the
  // vector is trimmed to the length the second call reports.
  if (EVP_DigestSign(ctx.get(), nullptr, &len, data.data(), data.size()) != 1) throw_openssl_error("EVP_DigestSign");
  std::vector<std::uint8_t> sig(len);
  if (EVP_DigestSign(ctx.get(), sig.data(), &len, data.data(), data.size()) != 1) throw_openssl_error("EVP_DigestSign");
  sig.resize(len);
  return sig;
}

bool PKey::verify(std::optional<DigestAlgorithm> md, std::span<const std::uint8_t> signature,
                  std::span<const std::uint8_t> data) const {
  MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx) throw_openssl_error("EVP_MD_CTX_new");
  const char* mdname = md ? digest_name(*md).data() : nullptr;
  // Failures in init and in verify both count as a bad signature; the error queue is cleared so a
  // false return leaves no stale error behind.
  const bool ok = EVP_DigestVerifyInit_ex(ctx.get(), nullptr, mdname, nullptr, nullptr, pkey_, nullptr) == 1 &&
                  EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), data.data(), data.size()) == 1;
  if (!ok) clear_openssl_errors();
  return ok;
}

SecretBytes PKey::derive(const PKey& peer) const {
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey_, nullptr));
  if (!ctx) throw_openssl_error("EVP_PKEY_CTX_new_from_pkey");
  std::size_t len = 0;
  // Init, attaching the peer and the length query form one step, and a failure in any of them
  // throws under the derive label.
  if (EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.pkey_) != 1 ||
      EVP_PKEY_derive(ctx.get(), nullptr, &len) != 1) {
    throw_openssl_error("EVP_PKEY_derive");
  }
  SecretBytes out(len);
  // The second call writes the secret and sets len to the bytes written.
  if (EVP_PKEY_derive(ctx.get(), out.data(), &len) != 1) throw_openssl_error("EVP_PKEY_derive");
  out.resize(len);
  return out;
}

bool PKey::pairwise_check() const {
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey_, nullptr));
  if (!ctx) throw_openssl_error("EVP_PKEY_CTX_new_from_pkey");
  // A mismatched key is reported as false, not thrown, with the error queue cleared.
  const bool ok = EVP_PKEY_pairwise_check(ctx.get()) == 1;
  if (!ok) clear_openssl_errors();
  return ok;
}

std::vector<std::uint8_t> signature_to_der(std::span<const std::uint8_t> r, std::span<const std::uint8_t> s) {
  ECDSA_SIG* sig = ECDSA_SIG_new();
  if (!sig) throw_openssl_error("ECDSA_SIG_new");
  BigNum br = BigNum::from_bytes(r), bs = BigNum::from_bytes(s);
  // set0 gives sig ownership of both BIGNUMs, so release() hands them over and ECDSA_SIG_free
  // frees them later.
  ECDSA_SIG_set0(sig, br.release(), bs.release());
  unsigned char* der = nullptr;
  const int len = i2d_ECDSA_SIG(sig, &der);
  // The signature is freed before the length check, so a failed encoding throws without still
  // holding it.
  ECDSA_SIG_free(sig);
  if (len <= 0) throw_openssl_error("i2d_ECDSA_SIG");
  std::vector<std::uint8_t> out(der, der + len);
  OPENSSL_free(der);
  return out;
}

std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>> signature_from_der(std::span<const std::uint8_t> der) {
  const unsigned char* p = der.data();
  ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size()));
  // Trailing bytes after the SEQUENCE are rejected, because p must stop exactly at the end of the
  // input. ECDSA_SIG_free accepts null, so one cleanup covers both failures.
  if (!sig || p != der.data() + der.size()) {
    ECDSA_SIG_free(sig);
    throw_openssl_error("d2i_ECDSA_SIG");
  }
  const BIGNUM* r = ECDSA_SIG_get0_r(sig);
  const BIGNUM* s = ECDSA_SIG_get0_s(sig);
  // r and s come back in minimal big-endian form with no leading zeros, so they can be shorter
  // than the curve's field size, and a zero value gives an empty vector.
  std::vector<std::uint8_t> rb(static_cast<std::size_t>(BN_num_bytes(r))),
      sb(static_cast<std::size_t>(BN_num_bytes(s)));
  BN_bn2bin(r, rb.data());
  BN_bn2bin(s, sb.data());
  ECDSA_SIG_free(sig);
  return {std::move(rb), std::move(sb)};
}

}  // namespace kv::crypto
