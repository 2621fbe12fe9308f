// The OpenSSH private-key format (PROTOCOL.key): magic, cipher and KDF names, KDF options,
// one public key, and the (possibly encrypted) private section with check words,
// the key, its comment and padding 1, 2, 3, ...
#include <cstring>

#include "crypto/bcrypt_pbkdf.hpp"
#include "crypto/cipher.hpp"
#include "crypto/compare.hpp"
#include "crypto/error.hpp"
#include "crypto/hmac.hpp"
#include "keys/detail/decoders.hpp"
#include "keys/detail/read_utf8.hpp"
#include "keys/error.hpp"
#include "wire/reader.hpp"

namespace kv::keys::detail {
namespace {

constexpr char kMagic[] = "openssh-key-v1";  // followed by its NUL

struct CipherSpec {
  std::string_view name;
  std::string_view openssl;  // empty for chacha20-poly1305
  std::size_t key_len, iv_len, block, tag_len;
};

constexpr CipherSpec kCiphers[] = {
    {"aes128-ctr", "AES-128-CTR", 16, 16, 16, 0},
    {"aes192-ctr", "AES-192-CTR", 24, 16, 16, 0},
    {"aes256-ctr", "AES-256-CTR", 32, 16, 16, 0},
    {"aes128-cbc", "AES-128-CBC", 16, 16, 16, 0},
    {"aes192-cbc", "AES-192-CBC", 24, 16, 16, 0},
    {"aes256-cbc", "AES-256-CBC", 32, 16, 16, 0},
    {"aes128-gcm@openssh.com", "AES-128-GCM", 16, 12, 16, 16},
    {"aes256-gcm@openssh.com", "AES-256-GCM", 32, 12, 16, 16},
    {"chacha20-poly1305@openssh.com", "", 64, 0, 8, 16},
    {"3des-cbc", "DES-EDE3-CBC", 24, 8, 8, 0},
};

const CipherSpec* find_cipher(std::string_view name) {
  for (const auto& c : kCiphers) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

// OpenSSH's chacha20-poly1305 for sequence number 0 without a length header: the
// Poly1305 key is the first keystream block of the main key, the data uses the stream
// from block 1, and the tag covers the ciphertext.
bool chacha_poly_open(std::span<const std::uint8_t> key, std::span<std::uint8_t> data,
                      std::span<const std::uint8_t> tag) {
  const auto main_key = key.first(32);
  std::uint8_t iv[16] = {};  // 32-bit block counter, then the 64-bit nonce (0) as OpenSSL wants them
  crypto::SecretBytes poly_key(32);
  {
    crypto::CipherCtx stream("ChaCha20", crypto::CipherDirection::Encrypt, main_key, iv);
    stream.update(poly_key.span(), poly_key.span());
  }
  if (!crypto::ct_equal(crypto::poly1305(poly_key.span(), data), tag)) return false;
  iv[0] = 1;
  crypto::CipherCtx stream("ChaCha20", crypto::CipherDirection::Decrypt, main_key, iv);
  stream.update(data, data);
  return true;
}

crypto::SecretBytes decrypt_section(const CipherSpec& cipher, std::span<const std::uint8_t> kdf_options,
                                    std::span<const std::uint8_t> encrypted, std::span<const std::uint8_t> tag,
                                    std::string_view passphrase, const DecodeLimits& limits) {
  wire::Reader opts(kdf_options);
  const auto salt = opts.bytes();
  const std::uint32_t rounds = opts.u32();
  opts.finish();
  if (rounds == 0 || rounds > limits.max_bcrypt_rounds || salt.empty()) {
    throw FormatError(FormatError::Kind::FormatEncoding);
  }
  // bcrypt_pbkdf needs a passphrase; an empty one cannot have encrypted anything.
  if (passphrase.empty()) throw FormatError(FormatError::Kind::Crypto);

  crypto::SecretBytes key_iv(cipher.key_len + cipher.iv_len);
  crypto::bcrypt_pbkdf(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(passphrase.data()), passphrase.size()), salt,
      rounds, key_iv.span());
  const auto key = key_iv.span().first(cipher.key_len);
  const auto iv = key_iv.span().subspan(cipher.key_len);

  crypto::SecretBytes plain(encrypted);
  if (cipher.openssl.empty()) {
    if (!chacha_poly_open(key, plain.span(), tag)) throw FormatError(FormatError::Kind::Crypto);
    return plain;
  }
  crypto::CipherCtx ctx(cipher.openssl, crypto::CipherDirection::Decrypt, key, iv);
  ctx.update(plain.span(), plain.span());
  if (cipher.tag_len) ctx.set_tag(tag);
  if (!ctx.finish()) throw FormatError(FormatError::Kind::Crypto);
  return plain;
}

crypto::SecretBytes secret(std::span<const std::uint8_t> s) { return crypto::SecretBytes(s); }

PrivateKeyData read_private_fields(std::string_view key_type, wire::Reader& in) {
  const auto algorithm = parse_algorithm_name(key_type);
  const auto kind = algorithm ? algorithm->kind() : Algorithm::Kind::Other;
  switch (kind) {
    case Algorithm::Kind::Ed25519: {
      Ed25519Private k;
      const auto pub = in.bytes();
      const auto both = in.bytes();  // seed || public key
      if (pub.size() != 32 || both.size() != 64 || !std::equal(pub.begin(), pub.end(), both.begin() + 32)) {
        throw FormatError(FormatError::Kind::PublicKey);
      }
      std::copy(pub.begin(), pub.end(), k.pub.key.begin());
      k.seed = secret(both.first(32));
      return k;
    }
    case Algorithm::Kind::EcdsaP256:
    case Algorithm::Kind::EcdsaP384:
    case Algorithm::Kind::EcdsaP521: {
      EcdsaPrivate k;
      k.pub.curve = *algorithm->curve();
      if (in.text() != curve_identifier(k.pub.curve)) throw FormatError(FormatError::Kind::FormatEncoding);
      const auto point = in.bytes();
      k.pub.point.assign(point.begin(), point.end());
      k.scalar = secret(in.mpint_unsigned());
      return k;
    }
    case Algorithm::Kind::Rsa: {
      RsaPrivate k;
      const auto n = in.mpint_unsigned();
      const auto e = in.mpint_unsigned();
      k.pub.n.assign(n.begin(), n.end());
      k.pub.e.assign(e.begin(), e.end());
      k.d = secret(in.mpint_unsigned());
      k.iqmp = secret(in.mpint_unsigned());
      k.p = secret(in.mpint_unsigned());
      k.q = secret(in.mpint_unsigned());
      return k;
    }
    default:
      // DSA and security-key private keys cannot sign here; anything else is unknown.
      throw KeyError::unsupported_key_type(
          std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(key_type.data()), key_type.size()));
  }
}

}  // namespace

PrivateKey decode_openssh_private(std::span<const std::uint8_t> body, Passphrase passphrase,
                                  const DecodeLimits& limits) {
  if (body.size() < sizeof kMagic || std::memcmp(body.data(), kMagic, sizeof kMagic) != 0) {
    throw FormatError(FormatError::Kind::FormatEncoding);
  }
  wire::Reader in(body.subspan(sizeof kMagic));
  const auto cipher_name = in.text();
  const auto kdf_name = in.text();
  const auto kdf_options = in.bytes();
  if (in.u32() != 1) throw FormatError(FormatError::Kind::FormatEncoding);  // one key per file
  const auto public_blob = in.bytes();
  const auto encrypted = in.bytes();

  const CipherSpec* cipher = nullptr;
  if (cipher_name != "none") {
    cipher = find_cipher(cipher_name);
    if (!cipher) throw FormatError::algorithm_unsupported(cipher_name);
    if (kdf_name != "bcrypt") throw FormatError::algorithm_unsupported(kdf_name);
  } else if (kdf_name != "none" || !kdf_options.empty()) {
    throw FormatError(FormatError::Kind::FormatEncoding);
  }
  const auto tag = in.raw(cipher ? cipher->tag_len : 0);
  in.finish();
  const std::size_t block = cipher ? cipher->block : 8;
  if (encrypted.size() % block != 0) throw FormatError(FormatError::Kind::FormatEncoding);
  // The public key must be readable before anything is decrypted.
  const PublicKey outer = PublicKey::from_blob(public_blob);

  crypto::SecretBytes section;
  if (cipher) {
    if (!passphrase) throw KeyError(KeyError::Kind::KeyIsEncrypted);
    section = decrypt_section(*cipher, kdf_options, encrypted, tag, *passphrase, limits);
  } else {
    section = crypto::SecretBytes(encrypted);
  }

  wire::Reader priv(section.span());
  const std::uint32_t check1 = priv.u32();
  const std::uint32_t check2 = priv.u32();
  // Different check words mean a wrong passphrase (or a damaged section).
  if (check1 != check2) throw FormatError(FormatError::Kind::Crypto);
  const auto key_type = priv.text();
  PrivateKeyData data = read_private_fields(key_type, priv);
  std::string comment = detail::read_utf8(priv);
  // Padding 1, 2, 3, ... (other writers pad unencrypted keys to 16 bytes, not 8).
  const auto padding = priv.rest();
  for (std::size_t i = 0; i < padding.size(); ++i) {
    if (padding[i] != static_cast<std::uint8_t>((i + 1) & 0xFF)) throw FormatError(FormatError::Kind::FormatEncoding);
  }
  PrivateKey key(std::move(data), std::move(comment));
  if (!outer.same_key(key.public_key())) throw FormatError(FormatError::Kind::PublicKey);
  return key;
}

}  // namespace kv::keys::detail
