// The DER private-key structures (PKCS#1 RSAPrivateKey, PKCS#8 PrivateKeyInfo and
// EncryptedPrivateKeyInfo, SEC1 ECPrivateKey), decoded by libcrypto and turned into our
// key values.
#include <openssl/asn1.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "crypto/bignum.hpp"
#include "crypto/cipher.hpp"
#include "crypto/error.hpp"
#include "crypto/pkey.hpp"
#include "error/debug.hpp"
#include "keys/detail/decoders.hpp"
#include "keys/error.hpp"

namespace kv::keys::detail {
namespace {

// Lets unique_ptr free the PKCS#8 structure on every way out, including when from_p8 throws.
struct P8Deleter {
  void operator()(PKCS8_PRIV_KEY_INFO* p) const { PKCS8_PRIV_KEY_INFO_free(p); }
};
// Lets unique_ptr free the encrypted structure on every way out, including when check_kdf_cost or
// a later step throws.
struct SigDeleter {
  void operator()(X509_SIG* p) const { X509_SIG_free(p); }
};
using P8 = std::unique_ptr<PKCS8_PRIV_KEY_INFO, P8Deleter>;
using Sig = std::unique_ptr<X509_SIG, SigDeleter>;

// Clears libcrypto's error queue first, so the failed decode leaves no stale entries for later
// calls to find. The "Asn1" payload marks a structural parse failure, and `kind` names the format
// being read.
KeyError asn1_error(KeyError::Kind kind) {
  crypto::clear_openssl_errors();
  return KeyError::with_payload(kind, "Asn1");
}

// Reads the group name into a fixed 64-byte buffer. The standards-body name and the NIST name of
// each curve map to the same value. A failed read or any other group gives none, which from_pkey
// reports as UnsupportedCurve.
std::optional<EcdsaCurve> curve_of(const crypto::PKey& key) {
  char name[64] = {};
  std::size_t len = 0;
  if (EVP_PKEY_get_utf8_string_param(key.get(), OSSL_PKEY_PARAM_GROUP_NAME, name, sizeof name, &len) != 1) {
    crypto::clear_openssl_errors();
    return std::nullopt;
  }
  const std::string_view n(name, len);
  if (n == "prime256v1" || n == "P-256") return EcdsaCurve::NistP256;
  if (n == "secp384r1" || n == "P-384") return EcdsaCurve::NistP384;
  if (n == "secp521r1" || n == "P-521") return EcdsaCurve::NistP521;
  return std::nullopt;
}

// A parameter missing from the decoded key is reported as KeyIsCorrupt. For example, an RSA key
// without its CRT factors fails at RSA_FACTOR1.
crypto::SecretBytes secret_param(const crypto::PKey& key, const char* name) {
  auto bn = key.bn_param(name);
  if (!bn) throw KeyError(KeyError::Kind::KeyIsCorrupt);
  return bn->to_secret_bytes();
}

// Our key value from whatever libcrypto decoded.
PrivateKey from_pkey(const crypto::PKey& key) {
  // Dispatches on libcrypto's base key type. The RSA public numbers go into plain bytes and the
  // secret ones into SecretBytes. The PrivateKey constructor then checks that the parts fit
  // together, and the empty second argument leaves the key without a comment.
  const int id = EVP_PKEY_get_base_id(key.get());
  if (id == EVP_PKEY_RSA) {
    RsaPrivate k;
    const auto n = key.bn_param(OSSL_PKEY_PARAM_RSA_N), e = key.bn_param(OSSL_PKEY_PARAM_RSA_E);
    if (!n || !e) throw KeyError(KeyError::Kind::KeyIsCorrupt);
    k.pub.n = n->to_bytes();
    k.pub.e = e->to_bytes();
    k.d = secret_param(key, OSSL_PKEY_PARAM_RSA_D);
    k.p = secret_param(key, OSSL_PKEY_PARAM_RSA_FACTOR1);
    k.q = secret_param(key, OSSL_PKEY_PARAM_RSA_FACTOR2);
    k.iqmp = secret_param(key, OSSL_PKEY_PARAM_RSA_COEFFICIENT1);
    return PrivateKey(std::move(k), {});
  }
  // The conversion format must be set on the key before ec_public_point reads it, or a compressed
  // stored point would come back compressed. The const_cast is there only because the setter takes
  // a non-const char pointer.
  if (id == EVP_PKEY_EC) {
    const auto curve = curve_of(key);
    if (!curve) throw KeyError::with_payload(KeyError::Kind::EcdsaKeyError, "UnsupportedCurve");
    // Stored points may be compressed; keys carry the uncompressed form.
    EVP_PKEY_set_utf8_string_param(key.get(), OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT,
                                   const_cast<char*>(OSSL_PKEY_EC_POINT_CONVERSION_FORMAT_UNCOMPRESSED));
    EcdsaPrivate k;
    k.pub.curve = *curve;
    k.pub.point = key.ec_public_point();
    k.scalar = secret_param(key, OSSL_PKEY_PARAM_PRIV_KEY);
    return PrivateKey(std::move(k), {});
  }
  if (id == EVP_PKEY_ED25519) {
    Ed25519Private k;
    const auto pub = key.raw_public();
    // The public key must be exactly 32 bytes to fill k.pub.key. The seed's length is checked
    // later by the PrivateKey constructor.
    if (pub.size() != 32) throw KeyError(KeyError::Kind::KeyIsCorrupt);
    std::copy(pub.begin(), pub.end(), k.pub.key.begin());
    k.seed = key.raw_private();
    return PrivateKey(std::move(k), {});
  }
  // DSA is recognised but refused, with the SSH type name as bytes, so callers get the same error
  // as for any unsupported SSH key type.
  if (id == EVP_PKEY_DSA) {
    constexpr std::string_view dss = "ssh-dss";
    throw KeyError::unsupported_key_type(std::span(reinterpret_cast<const std::uint8_t*>(dss.data()), dss.size()));
  }
  // Any other type is UnknownAlgorithm, carrying libcrypto's quoted type name.
  throw KeyError::with_payload(KeyError::Kind::UnknownAlgorithm, err::quote(key.type_name()));
}

PrivateKey from_p8(PKCS8_PRIV_KEY_INFO* p8) {
  // Turns the PKCS#8 info into a libcrypto key. A null result means the inner algorithm or key
  // could not be read.
  EVP_PKEY* k = EVP_PKCS82PKEY(p8);
  if (!k) throw asn1_error(KeyError::Kind::Pkcs8);
  return from_pkey(crypto::PKey(k));
}

// Binds a libcrypto free function at compile time, so each parameter structure unpacked in
// check_kdf_cost is freed when its scope ends.
template <typename T, void (*Free)(T*)>
struct AsnDeleter {
  void operator()(T* p) const { Free(p); }
};
template <typename T, void (*Free)(T*)>
using AsnPtr = std::unique_ptr<T, AsnDeleter<T, Free>>;

// The value of a non-negative INTEGER, or none (absent, negative, over 64 bits).
std::optional<std::uint64_t> value_of(const ASN1_INTEGER* i) {
  std::uint64_t v = 0;
  // ASN1_INTEGER_get_uint64 fails for negative values and for values wider than 64 bits. For
  // example, INTEGER 2048 gives 2048, and INTEGER -1 gives none.
  if (i == nullptr || ASN1_INTEGER_get_uint64(&v, i) != 1) return std::nullopt;
  return v;
}

// An absent or unreadable value counts as over the bound, so check_kdf_cost refuses an iteration
// count it cannot read.
bool at_most(const ASN1_INTEGER* i, std::uint64_t bound) {
  const auto v = value_of(i);
  return v && *v <= bound;
}

// N * r * p within `bound`, without overflow.
bool scrypt_within(const SCRYPT_PARAMS& p, std::uint64_t bound) {
  // An unreadable factor returns false, which refuses the file.
  const auto n = value_of(p.costParameter), r = value_of(p.blockSize), par = value_of(p.parallelizationParameter);
  if (!n || !r || !par) return false;
  // Returning here also keeps the divisions below from dividing by zero.
  if (*n == 0 || *r == 0 || *par == 0) return true;  // libcrypto refuses these without work
  // Each factor is compared with a quotient of the bound rather than multiplied out. Because n <=
  // bound and r <= bound / n, the product n * r cannot overflow. For example, with bound 2^30, N
  // 2^20 and r 8: r passes against 1024, and p must then be at most 2^30 / 2^23 = 128.
  return *n <= bound && *r <= bound / *n && *par <= bound / (*n * *r);
}

// Refuses an encryption whose key derivation would cost more than the limits allow,
// before any of it runs. Parameters that do not parse are left to libcrypto, which
// refuses them without deriving anything.
void check_kdf_cost(const X509_SIG* sig, const DecodeLimits& limits) {
  const X509_ALGOR* alg = nullptr;
  // The algorithm identifier of the encryption decides which parameter structure to unpack.
  X509_SIG_get0(sig, &alg, nullptr);
  const auto refused = [] {
    crypto::clear_openssl_errors();
    return KeyError::with_payload(KeyError::Kind::Pkcs8, "KdfParameters");
  };
  if (OBJ_obj2nid(alg->algorithm) != NID_pbes2) {
    // PKCS#5 v1 and PKCS#12 schemes: salt and iteration count.
    AsnPtr<PBEPARAM, PBEPARAM_free> pbe(
        static_cast<PBEPARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBEPARAM), alg->parameter)));
    if (pbe && !at_most(pbe->iter, limits.max_pkcs8_iterations)) throw refused();
    // A failed unpack leaves entries in libcrypto's error queue, so every path that does not throw
    // clears it before returning.
    crypto::clear_openssl_errors();
    return;
  }
  AsnPtr<PBE2PARAM, PBE2PARAM_free> pbe2(
      static_cast<PBE2PARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), alg->parameter)));
  // A PBES2 block without readable parameters or a KDF is passed on unchecked.
  if (!pbe2 || !pbe2->keyfunc) {
    crypto::clear_openssl_errors();
    return;
  }
  const int kdf = OBJ_obj2nid(pbe2->keyfunc->algorithm);
  // For PBKDF2 the iteration count is the only cost bounded.
  if (kdf == NID_id_pbkdf2) {
    AsnPtr<PBKDF2PARAM, PBKDF2PARAM_free> p(
        static_cast<PBKDF2PARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), pbe2->keyfunc->parameter)));
    if (p && !at_most(p->iter, limits.max_pkcs8_iterations)) throw refused();
  } else if (kdf == NID_id_scrypt) {
    AsnPtr<SCRYPT_PARAMS, SCRYPT_PARAMS_free> p(static_cast<SCRYPT_PARAMS*>(
        ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(SCRYPT_PARAMS), pbe2->keyfunc->parameter)));
    if (p && !scrypt_within(*p, limits.max_scrypt_work)) throw refused();
  }
  crypto::clear_openssl_errors();
}

}  // namespace

PrivateKey decode_pkcs1_der(std::span<const std::uint8_t> der) {
  const unsigned char* p = der.data();
  // d2i advances p past the bytes it consumed, so afterwards p marks the end of the structure.
  EVP_PKEY* k = d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(der.size()));
  if (!k) throw asn1_error(KeyError::Kind::Pkcs1);
  // The key is wrapped before the trailing-data check, so it is released if that check throws.
  crypto::PKey key(k);
  // Bytes after the structure are refused rather than ignored.
  if (p != der.data() + der.size()) throw KeyError::with_payload(KeyError::Kind::Der, "TrailingData");
  return from_pkey(key);
}

PrivateKey decode_pkcs8_der(std::span<const std::uint8_t> der) {
  const unsigned char* p = der.data();
  // PKCS#8 is tried first, and trailing bytes are refused as in decode_pkcs1_der.
  P8 p8(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size())));
  if (p8) {
    if (p != der.data() + der.size()) throw KeyError::with_payload(KeyError::Kind::Der, "TrailingData");
    return from_p8(p8.get());
  }
  crypto::clear_openssl_errors();
  // Not PKCS#8: a SEC1 ECPrivateKey goes through the same reader.
  p = der.data();
  EVP_PKEY* k = d2i_PrivateKey(EVP_PKEY_EC, nullptr, &p, static_cast<long>(der.size()));
  if (!k) throw asn1_error(KeyError::Kind::Pkcs8);
  crypto::PKey key(k);
  if (p != der.data() + der.size()) throw KeyError::with_payload(KeyError::Kind::Der, "TrailingData");
  return from_pkey(key);
}

// The structure is parsed and checked for trailing bytes before the passphrase is asked for, so a
// damaged file reports a parse error even without one. The KDF cost check runs before
// PKCS8_decrypt, so an over-limit derivation never starts.
PrivateKey decode_encrypted_pkcs8_der(std::span<const std::uint8_t> der, Passphrase passphrase,
                                      const DecodeLimits& limits) {
  const unsigned char* p = der.data();
  Sig sig(d2i_X509_SIG(nullptr, &p, static_cast<long>(der.size())));
  if (!sig) throw asn1_error(KeyError::Kind::Pkcs8);
  if (p != der.data() + der.size()) throw KeyError::with_payload(KeyError::Kind::Der, "TrailingData");
  if (!passphrase) throw KeyError(KeyError::Kind::KeyIsEncrypted);
  check_kdf_cost(sig.get(), limits);
  // The passphrase is copied into a string so PKCS8_decrypt gets a pointer and an int length.
  const std::string pass(*passphrase);
  P8 p8(PKCS8_decrypt(sig.get(), pass.data(), static_cast<int>(pass.size())));
  // Both a wrong passphrase and bad padding end here as Pkcs8 "Crypto".
  if (!p8) {
    crypto::clear_openssl_errors();
    throw KeyError::with_payload(KeyError::Kind::Pkcs8, "Crypto");
  }
  return from_p8(p8.get());
}

crypto::SecretBytes decrypt_legacy_pem(std::span<const std::uint8_t> body, std::span<const std::uint8_t> iv,
                                       std::string_view passphrase) {
  // EVP_BytesToKey with MD5 and one round takes the first 8 bytes of iv as its salt. It returns
  // the key length, 16 for AES-128, on success.
  crypto::SecretBytes key(16);
  if (EVP_BytesToKey(EVP_aes_128_cbc(), EVP_md5(), iv.data(), reinterpret_cast<const unsigned char*>(passphrase.data()),
                     static_cast<int>(passphrase.size()), 1, key.data(), nullptr) != 16) {
    crypto::throw_openssl_error("EVP_BytesToKey");
  }
  // CBC decryption needs whole 16-byte blocks, and the padding check below needs at least one
  // block.
  if (body.empty() || body.size() % 16 != 0) throw KeyError::with_payload(KeyError::Kind::Unpad, "UnpadError");
  // Decryption runs in place on this copy, so plaintext only ever sits in SecretBytes.
  crypto::SecretBytes plain(body);
  crypto::CipherCtx ctx("AES-128-CBC", crypto::CipherDirection::Decrypt, key.span(), iv);
  ctx.update(plain.span(), plain.span());
  // The padding is checked by hand: the last byte must be 1 to 16, and that many trailing bytes
  // must all equal it. For example, ending bytes 04 04 04 04 strip four. Because the body holds at
  // least 16 bytes, the index never goes below zero. A wrong passphrase usually shows up here as
  // UnpadError.
  const std::uint8_t pad = plain[plain.size() - 1];
  bool ok = pad >= 1 && pad <= 16;
  for (std::size_t i = 0; ok && i < pad; ++i) ok = plain[plain.size() - 1 - i] == pad;
  if (!ok) throw KeyError::with_payload(KeyError::Kind::Unpad, "UnpadError");
  plain.resize(plain.size() - pad);
  return plain;
}

}  // namespace kv::keys::detail
