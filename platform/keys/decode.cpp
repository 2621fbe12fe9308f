#include "keys/decode.hpp"

#include <string>

#include "crypto/error.hpp"
#include "keys/base64.hpp"
#include "keys/detail/decoders.hpp"
#include "keys/detail/text.hpp"
#include "keys/error.hpp"
#include "wire/reader.hpp"

namespace kv::keys {
namespace detail {
namespace {

enum class Pem { OpenSsh, Pkcs1, EncryptedPkcs8, Pkcs8, Sec1 };

struct Marker {
  std::string_view line;
  Pem format;
};
constexpr Marker kMarkers[] = {
    {"-----BEGIN OPENSSH PRIVATE KEY-----", Pem::OpenSsh},
    {"-----BEGIN RSA PRIVATE KEY-----", Pem::Pkcs1},
    {"-----BEGIN ENCRYPTED PRIVATE KEY-----", Pem::EncryptedPkcs8},
    {"-----BEGIN PRIVATE KEY-----", Pem::Pkcs8},
    {"-----BEGIN EC PRIVATE KEY-----", Pem::Sec1},
};

constexpr std::string_view kDekInfo = "DEK-Info: AES-128-CBC,";

bool is_base64_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=';
}

bool all_base64(std::string_view line) {
  for (char c : line) {
    if (!is_base64_char(c)) return false;
  }
  return true;
}

// The format named by the first BEGIN line; `i` is left on the line after it.
Pem find_marker(const std::vector<std::string_view>& lines, std::size_t& i) {
  std::optional<Pem> format;
  for (; i < lines.size() && !format; ++i) {
    for (const auto& m : kMarkers) {
      if (lines[i] == m.line) format = m.format;
    }
  }
  if (!format) throw KeyError(KeyError::Kind::CouldNotReadKey);
  return *format;
}

// The IV of a legacy encrypted PEM's "DEK-Info" header line.
std::vector<std::uint8_t> dek_info_iv(std::string_view line) {
  Base64Failure failure;
  auto iv = hex_decode(line.substr(kDekInfo.size()), &failure);
  if (!iv) throw KeyError::with_payload(KeyError::Kind::Decode, failure.debug());
  if (iv->size() != 16) throw KeyError(KeyError::Kind::CouldNotReadKey);
  return std::move(*iv);
}

struct PemBody {
  std::string base64;
  std::optional<std::vector<std::uint8_t>> legacy_iv;
};

// The base64 lines up to the END line, and the IV of a legacy encrypted key.
PemBody read_body(const std::vector<std::string_view>& lines, std::size_t i, Pem format) {
  PemBody body;
  for (; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (all_base64(line)) {
      body.base64 += line;
    } else if (line.substr(0, 9) == "-----END ") {
      break;
    } else if ((format == Pem::Pkcs1 || format == Pem::Sec1) && line.substr(0, kDekInfo.size()) == kDekInfo) {
      body.legacy_iv = dek_info_iv(line);
    }
    // Any other line (a header) is skipped.
  }
  return body;
}

PrivateKey decode_der(Pem format, std::span<const std::uint8_t> der, Passphrase passphrase,
                      const DecodeLimits& limits) {
  switch (format) {
    case Pem::OpenSsh: return decode_openssh_private(der, passphrase, limits);
    case Pem::Pkcs1: return decode_pkcs1_der(der);
    case Pem::EncryptedPkcs8: return decode_encrypted_pkcs8_der(der, passphrase, limits);
    case Pem::Pkcs8:
    case Pem::Sec1: return decode_pkcs8_der(der);
  }
  throw KeyError(KeyError::Kind::CouldNotReadKey);
}

PrivateKey decode_pem(std::string_view text, Passphrase passphrase, const DecodeLimits& limits) {
  const auto lines = split_lines(text);
  std::size_t i = 0;
  const Pem format = find_marker(lines, i);
  const PemBody body = read_body(lines, i, format);

  Base64Failure failure;
  const auto decoded = base64_decode(body.base64, &failure);
  if (!decoded) throw KeyError::with_payload(KeyError::Kind::Decode, failure.debug());
  crypto::SecretBytes der(*decoded);

  if (body.legacy_iv) {
    if (!passphrase) throw KeyError(KeyError::Kind::KeyIsEncrypted);
    der = decrypt_legacy_pem(der.span(), *body.legacy_iv, *passphrase);
  }
  return decode_der(format, der.span(), passphrase, limits);
}

}  // namespace

PrivateKey decode_secret_key(std::string_view text, Passphrase passphrase, const DecodeLimits& limits) {
  try {
    const std::string_view trimmed = trim(text);
    if (trimmed.substr(0, 20) == "PuTTY-User-Key-File-") return decode_ppk(trimmed, passphrase, limits);
    return decode_pem(text, passphrase, limits);
  } catch (const EncodingError& e) {
    throw KeyError(FormatError(e));
  } catch (const wire::Error& e) {
    throw KeyError(FormatError(EncodingError::from_wire(e)));
  } catch (const FormatError& e) {
    throw KeyError(e);
  } catch (const crypto::CryptoError&) {
    // libcrypto refused the material (a malformed number or point, for instance).
    throw KeyError(FormatError(FormatError::Kind::Crypto));
  }
}

}  // namespace detail

PrivateKey decode_secret_key(std::string_view text, std::optional<std::string_view> passphrase) {
  return detail::decode_secret_key(text, passphrase, detail::DecodeLimits{});
}

namespace {

bool allowed_field_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.' || c == '/' || c == '=' || c == '@';
}

void check_field(std::string_view field) {
  for (char c : field) {
    if (!allowed_field_char(c)) throw FormatError(EncodingError::character_encoding());
  }
  if (field.empty()) throw FormatError(EncodingError::length());
}

}  // namespace

PublicKey parse_public_key_line(std::string_view line) {
  const std::string_view text = detail::trim_end(line);
  const std::size_t first_space = text.find(' ');
  const std::string_view algorithm = text.substr(0, first_space);
  std::string_view blob_text, comment;
  if (first_space != std::string_view::npos) {
    const std::string_view rest = text.substr(first_space + 1);
    const std::size_t second_space = rest.find(' ');
    blob_text = rest.substr(0, second_space);
    if (second_space != std::string_view::npos) comment = rest.substr(second_space + 1);
  }
  check_field(algorithm);
  check_field(blob_text);

  Base64Failure failure;
  const auto blob = base64_decode(blob_text, &failure);
  if (!blob) {
    throw FormatError(
        EncodingError::base64(failure.kind == Base64Failure::Kind::Length ? "InvalidLength" : "InvalidEncoding"));
  }
  wire::Reader in(*blob);
  std::string_view inner;
  try {
    inner = in.text();
  } catch (const wire::Error& e) {
    throw FormatError(EncodingError::from_wire(e));
  }
  if (inner != algorithm) throw FormatError(FormatError::Kind::AlgorithmUnknown);
  return PublicKey::from_blob(*blob, std::string(comment));
}

}  // namespace kv::keys
