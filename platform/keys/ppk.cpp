// PuTTY private-key files, versions 2 and 3: a header naming the version and key type,
// "Key: value" fields, the public blob and the private fields in base64 lines, and a MAC
// over both. Encryption "none" or "aes256-cbc"; version 3 derives its keys with Argon2.
#include <argon2.h>

#include <charconv>
#include <string>

#include "crypto/cipher.hpp"
#include "crypto/compare.hpp"
#include "crypto/digest.hpp"
#include "crypto/hmac.hpp"
#include "error/debug.hpp"
#include "keys/base64.hpp"
#include "keys/detail/decoders.hpp"
#include "keys/detail/text.hpp"
#include "keys/error.hpp"
#include "wire/reader.hpp"
#include "wire/writer.hpp"

namespace kv::keys::detail {
namespace {

// Prefix of the first line; the version digits and ": <algorithm>" follow it.
constexpr std::string_view kHeader = "PuTTY-User-Key-File-";

// Builds the PPK error naming the quoted field. take uses it for a field that is absent or out of
// order.
FormatError missing(std::string_view field) {
  return FormatError::ppk(err::tuple("MissingField", {err::quote(field)}));
}
FormatError invalid(std::string_view field) {
  return FormatError::ppk(err::tuple("InvalidField", {err::quote(field)}));
}

// Views text as bytes without copying, for the MAC input and error payloads; the view is valid
// only while the text lives.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A forward-only cursor over the lines. Fields must come in exactly the order decode_ppk asks for
// them; anything else is MissingField.
class Fields {
 public:
  explicit Fields(std::vector<std::string_view> lines) : lines_(std::move(lines)) {}

  // The value of the next line, which must be "<name>: <value>".
  std::string_view take(std::string_view name) {
    if (next_ >= lines_.size()) throw missing(name);
    const std::string_view line = lines_[next_];
    // The value may be empty. For example, "Comment: " gives "".
    if (line.size() < name.size() + 2 || line.substr(0, name.size()) != name || line.substr(name.size(), 2) != ": ") {
      throw missing(name);
    }
    ++next_;
    return line.substr(name.size() + 2);
  }

  std::uint32_t number(std::string_view name) {
    const std::string_view v = take(name);
    std::uint32_t n = 0;
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    // The whole value must be decimal digits that fit in 32 bits. "12x", "-1" and values above
    // 4294967295 all give InvalidField.
    if (ec != std::errc() || end != v.data() + v.size() || v.empty()) throw invalid(name);
    return n;
  }

  // The next `count` lines, decoded as one base64 text.
  std::vector<std::uint8_t> base64_lines(std::string_view count_field) {
    const std::uint32_t count = number(count_field);
    // Comparing with the remaining line count never underflows, since next_ never passes
    // lines_.size(). parse_header has already refused an empty file.
    if (count > lines_.size() - next_) throw invalid(count_field);
    std::string text;
    // Lines are joined without separators, so a base64 group may run across a line break.
    for (std::uint32_t i = 0; i < count; ++i) text += lines_[next_++];
    Base64Failure failure;
    auto decoded = base64_decode(text, &failure);
    if (!decoded) {
      throw FormatError(
          EncodingError::base64(failure.kind == Base64Failure::Kind::Length ? "InvalidLength" : "InvalidEncoding"));
    }
    return std::move(*decoded);
  }

 private:
  std::vector<std::string_view> lines_;
  std::size_t next_ = 1;  // after the header
};

void mac_string(crypto::Hmac& mac, std::span<const std::uint8_t> s) {
  // Each value enters the MAC with a 4-byte length prefix, so boundaries are unambiguous. Without
  // it, "ab","c" and "a","bc" would hash alike.
  wire::Writer w;
  w.u32(static_cast<std::uint32_t>(s.size()));
  mac.update(w.bytes()).update(s);
}

crypto::SecretBytes argon2_derive(std::string_view kdf, std::uint32_t memory, std::uint32_t passes,
                                  std::uint32_t parallelism, std::span<const std::uint8_t> salt,
                                  std::string_view passphrase) {
  argon2_type type;
  if (kdf == "Argon2id")
    type = Argon2_id;
  else if (kdf == "Argon2i")
    type = Argon2_i;
  else if (kdf == "Argon2d")
    type = Argon2_d;
  else
    throw FormatError::ppk(err::tuple("UnsupportedKdf", {err::quote(kdf)}));
  // The 80 bytes are sliced by derive_v3 as a 32-byte AES-256 key, a 16-byte IV and a 32-byte MAC
  // key.
  crypto::SecretBytes out(80);  // cipher key, IV, MAC key
  // `memory` is Argon2's cost in KiB. Version 1.3 is fixed, and no secret or associated data is
  // used. Any library error, for example a salt too short, is reported with the library's message.
  const int rc = argon2_hash(passes, memory, parallelism, passphrase.data(), passphrase.size(), salt.data(),
                             salt.size(), out.data(), out.size(), nullptr, 0, type, ARGON2_VERSION_13);
  if (rc != ARGON2_OK) throw FormatError::ppk(err::tuple("Argon2", {err::quote(argon2_error_message(rc))}));
  return out;
}

// The key type comes from the already parsed public key. The private blob supplies only the secret
// parts, read in order; for RSA that order is d, p, q, iqmp.
PrivateKeyData read_private(const PublicKey& pub, std::span<const std::uint8_t> blob) {
  wire::Reader in(blob);
  auto secret = [](std::span<const std::uint8_t> s) { return crypto::SecretBytes(s); };
  if (const auto* rsa = std::get_if<RsaPublic>(&pub.key_data())) {
    RsaPrivate k;
    k.pub = *rsa;
    k.d = secret(in.mpint_unsigned());
    k.p = secret(in.mpint_unsigned());
    k.q = secret(in.mpint_unsigned());
    k.iqmp = secret(in.mpint_unsigned());
    return k;
  }
  if (const auto* ec = std::get_if<EcdsaPublic>(&pub.key_data())) {
    EcdsaPrivate k;
    k.pub = *ec;
    k.scalar = secret(in.mpint_unsigned());
    return k;
  }
  if (const auto* ed = std::get_if<Ed25519Public>(&pub.key_data())) {
    // The 32-byte secret as an unsigned little-endian number: trailing zero bytes may be left out.
    const auto le = in.bytes();
    if (le.size() > 32) throw EncodingError::length();
    Ed25519Private k;
    k.pub = *ed;
    k.seed = crypto::SecretBytes(32);
    // The bytes are copied to the front of a zeroed 32-byte seed, so omitted trailing bytes stay
    // zero. For example, a 31-byte value leaves seed[31] at 0.
    std::copy(le.begin(), le.end(), k.seed.begin());
    return k;
  }
  const auto name = pub.algorithm().name();
  // Any other public type is refused by its algorithm name.
  throw KeyError::unsupported_key_type(bytes_of(name));
}

struct Header {
  std::uint32_t version = 0;
  std::string_view algorithm;
};

// "PuTTY-User-Key-File-<version>: <algorithm>".
Header parse_header(const std::vector<std::string_view>& lines) {
  if (lines.empty() || lines[0].substr(0, kHeader.size()) != kHeader) throw FormatError::ppk("Header");
  const std::string_view rest = lines[0].substr(kHeader.size());
  const std::size_t colon = rest.find(':');
  const std::string_view version_text = rest.substr(0, colon);
  std::uint32_t version = 0;
  // If there is no colon, substr takes the whole rest, so the parse stays in bounds and the npos
  // test below rejects the line.
  const auto [vend, vec] = std::from_chars(version_text.data(), version_text.data() + version_text.size(), version);
  if (colon == std::string_view::npos || version_text.empty() || vec != std::errc() ||
      vend != version_text.data() + version_text.size()) {
    throw FormatError::ppk("Header");
  }
  // An unsupported version number gets its own error, distinct from a malformed header.
  if (version != 2 && version != 3) throw FormatError::version(version);
  if (rest.substr(colon, 2) != ": " || rest.size() == colon + 2) throw FormatError::ppk("Header");
  // For example, "PuTTY-User-Key-File-3: ssh-ed25519" gives {3, "ssh-ed25519"}. An empty algorithm
  // is refused.
  return {version, rest.substr(colon + 2)};
}

struct Argon2Params {
  std::string_view kdf;
  std::uint32_t memory = 0, passes = 0, parallelism = 0;
  std::vector<std::uint8_t> salt;
};

// A version 3 encrypted file's key-derivation fields, checked against the limits.
Argon2Params read_argon2_params(Fields& fields, const DecodeLimits& limits) {
  // The five fields are read in the file's fixed order, and only then checked against the limits.
  Argon2Params p;
  p.kdf = fields.take("Key-Derivation");
  p.memory = fields.number("Argon2-Memory");
  p.passes = fields.number("Argon2-Passes");
  p.parallelism = fields.number("Argon2-Parallelism");
  auto decoded_salt = hex_decode(fields.take("Argon2-Salt"));
  if (!decoded_salt) throw invalid("Argon2-Salt");
  p.salt = std::move(*decoded_salt);
  if (p.memory > limits.max_argon2_memory_kib) throw invalid("Argon2-Memory");
  // The product is taken in 64 bits so two 32-bit values cannot overflow. For example, 8192 KiB
  // times 8 passes is 65536, compared with max_argon2_kib_passes. Zero passes or zero parallelism
  // is refused.
  if (p.passes == 0 || p.passes > limits.max_argon2_passes ||
      std::uint64_t{p.memory} * p.passes > limits.max_argon2_kib_passes) {
    throw invalid("Argon2-Passes");
  }
  if (p.parallelism == 0 || p.parallelism > limits.max_argon2_parallelism) throw invalid("Argon2-Parallelism");
  return p;
}

struct FileKeys {
  crypto::SecretBytes cipher_key;
  // The IV starts as 16 zero bytes; version 2 keeps it so.
  crypto::SecretBytes iv = crypto::SecretBytes(16);
  crypto::SecretBytes mac_key;
};

// Version 2: SHA-1 of the passphrase, for the MAC key and (when encrypted) the cipher key.
FileKeys derive_v2(bool encrypted, std::string_view pass) {
  FileKeys keys;
  crypto::Digest d(crypto::DigestAlgorithm::Sha1);
  keys.mac_key = crypto::SecretBytes(20);
  // For an unencrypted file pass is empty, so the MAC key is the hash of the fixed string alone.
  d.update("putty-private-key-file-mac-key").update(pass).finish_into(keys.mac_key.span());
  if (encrypted) {
    keys.cipher_key = crypto::SecretBytes(40);
    // Two SHA-1 blocks over a 4-byte counter (0, then 1) and the passphrase give 40 bytes, cut to
    // the 32 that AES-256 needs. reset() is needed because the digest object is reused after each
    // finish.
    for (std::uint8_t i = 0; i < 2; ++i) {
      const std::uint8_t counter[4] = {0, 0, 0, i};
      d.reset();
      d.update(counter).update(pass).finish_into(keys.cipher_key.span().subspan(20 * i));
    }
    keys.cipher_key.resize(32);
  }
  return keys;
}

// Version 3: Argon2 when encrypted; an unencrypted file's MAC key is empty.
FileKeys derive_v3(bool encrypted, const Argon2Params& argon2, std::string_view pass) {
  FileKeys keys;
  // Without encryption all three keys stay as built, so the MAC is keyed with an empty key.
  if (encrypted) {
    const crypto::SecretBytes derived =
        argon2_derive(argon2.kdf, argon2.memory, argon2.passes, argon2.parallelism, argon2.salt, pass);
    keys.cipher_key = crypto::SecretBytes(derived.span().first(32));
    keys.iv = crypto::SecretBytes(derived.span().subspan(32, 16));
    keys.mac_key = crypto::SecretBytes(derived.span().subspan(48, 32));
  }
  return keys;
}

void decrypt_private(crypto::SecretBytes& private_blob, const FileKeys& keys) {
  // CBC needs whole blocks. The blob is decrypted in place and no padding is removed; the MAC and
  // read_private see it whole.
  if (private_blob.size() % 16 != 0) throw invalid("Private-Lines");
  crypto::CipherCtx ctx("AES-256-CBC", crypto::CipherDirection::Decrypt, keys.cipher_key.span(), keys.iv.span());
  ctx.update(private_blob.span(), private_blob.span());
}

}  // namespace

// Every field is parsed, the private lines decoded and the public blob matched to the header
// before a passphrase is demanded, so a malformed file fails the same way with or without one.
// Argon2 limits are enforced before any derivation runs.
PrivateKey decode_ppk(std::string_view text, Passphrase passphrase, const DecodeLimits& limits) {
  auto lines = split_lines(text);
  const Header header = parse_header(lines);
  const std::uint32_t version = header.version;
  const std::string_view algorithm = header.algorithm;

  Fields fields(std::move(lines));
  const std::string_view encryption = fields.take("Encryption");
  const bool encrypted = encryption == "aes256-cbc";
  if (!encrypted && encryption != "none") {
    throw FormatError::ppk(err::tuple("UnsupportedEncryption", {err::quote(encryption)}));
  }
  const std::string_view comment = fields.take("Comment");
  const std::vector<std::uint8_t> public_blob = fields.base64_lines("Public-Lines");

  Argon2Params argon2;
  if (version == 3 && encrypted) argon2 = read_argon2_params(fields, limits);
  crypto::SecretBytes private_blob(fields.base64_lines("Private-Lines"));
  const auto mac_expected = hex_decode(fields.take("Private-MAC"));
  if (!mac_expected) throw invalid("Private-MAC");

  const PublicKey pub = PublicKey::from_blob(public_blob, std::string(comment));
  // The header's algorithm must match the public blob, tying the header to the key it describes.
  if (pub.algorithm().name() != algorithm) throw FormatError::ppk("AlgorithmMismatch");

  if (encrypted && !passphrase) throw KeyError(KeyError::Kind::KeyIsEncrypted);
  const std::string_view pass = encrypted ? *passphrase : std::string_view();

  // Version 2 derives keys even when unencrypted, since its MAC key comes from the empty
  // passphrase.
  const FileKeys keys = version == 2 ? derive_v2(encrypted, pass) : derive_v3(encrypted, argon2, pass);
  if (encrypted) decrypt_private(private_blob, keys);

  // The MAC covers, in order, the algorithm, encryption, comment, public blob and decrypted
  // private blob. Version 2 uses HMAC-SHA-1, version 3 HMAC-SHA-256.
  crypto::Hmac mac(version == 2 ? crypto::DigestAlgorithm::Sha1 : crypto::DigestAlgorithm::Sha256, keys.mac_key.span());
  mac_string(mac, bytes_of(algorithm));
  mac_string(mac, bytes_of(encryption));
  mac_string(mac, bytes_of(comment));
  mac_string(mac, public_blob);
  mac_string(mac, private_blob.span());
  // A MAC that does not match means a wrong passphrase or a damaged file.
  if (!crypto::ct_equal(mac.finish(), *mac_expected)) throw FormatError(FormatError::Kind::Crypto);

  // The private fields are read only after the MAC matches, so a wrong passphrase gives Crypto
  // rather than a garbled parse. The PrivateKey constructor then checks the parts agree.
  return PrivateKey(read_private(pub, private_blob.span()), std::string(comment));
}

}  // namespace kv::keys::detail
