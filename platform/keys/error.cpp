#include "keys/error.hpp"

#include "error/debug.hpp"

namespace kv::keys {
namespace {

constexpr std::string_view kKeyErrorNames[] = {
    "CouldNotReadKey",
    "UnsupportedKeyType",
    "Ed25519KeyError",
    "EcdsaKeyError",
    "KeyIsEncrypted",
    "KeyIsCorrupt",
    "NoHomeDir",
    "KeyChanged",
    "UnknownAlgorithm",
    "IndexOutOfBounds",
    "UnknownSignatureType",
    "InvalidSignature",
    "InvalidParameters",
    "AgentProtocolError",
    "AgentFailure",
    "IO",
    "Rsa",
    "Pad",
    "Unpad",
    "Decode",
    "Der",
    "Spki",
    "Pkcs1",
    "Pkcs8",
    "Sec1",
    "SshKey",
    "SshEncoding",
    "EnvVar",
    "BadAuthSock",
    "Utf8",
};

constexpr std::string_view kFormatErrorNames[] = {
    "AlgorithmUnknown",
    "AlgorithmUnsupported",
    "CertificateFieldInvalid",
    "CertificateValidation",
    "Crypto",
    "Decrypted",
    "Ecdsa",
    "Encoding",
    "Encrypted",
    "FormatEncoding",
    "HashSize",
    "Io",
    "Namespace",
    "PublicKey",
    "Ppk",
    "RngFailure",
    "Signature",
    "Time",
    "TrailingData",
    "Version",
};

}  // namespace

EncodingError EncodingError::base64(std::string_view payload) {
  return EncodingError(Kind::Base64, err::tuple("Base64", {payload}));
}
EncodingError EncodingError::label(std::string_view payload) {
  return EncodingError(Kind::Label, err::tuple("Label", {payload}));
}
EncodingError EncodingError::pem(std::string_view payload) {
  return EncodingError(Kind::Pem, err::tuple("Pem", {payload}));
}
EncodingError EncodingError::trailing_data(std::size_t remaining) {
  const std::string n = std::to_string(remaining);
  return EncodingError(Kind::TrailingData, err::record("TrailingData", {{"remaining", n}}));
}

EncodingError EncodingError::from_wire(const wire::Error& e) {
  switch (e.kind()) {
    case wire::Error::Kind::Truncated: return length();
    case wire::Error::Kind::Mpint: return mpint_encoding();
    case wire::Error::Kind::Trailing: return trailing_data(e.remaining());
    case wire::Error::Kind::Overflow: return overflow();
  }
  return length();
}

std::string_view format_error_name(FormatError::Kind kind) { return kFormatErrorNames[static_cast<int>(kind)]; }
std::string_view key_error_name(KeyError::Kind kind) { return kKeyErrorNames[static_cast<int>(kind)]; }

FormatError::FormatError(Kind kind) : FormatError(kind, std::string(format_error_name(kind))) {}

FormatError::FormatError(const EncodingError& e) : FormatError(Kind::Encoding, err::tuple("Encoding", {e.debug()})) {}

FormatError FormatError::algorithm_unsupported(std::string_view algorithm) {
  const std::string q = err::quote(algorithm);
  return FormatError(Kind::AlgorithmUnsupported, err::record("AlgorithmUnsupported", {{"algorithm", q}}));
}
FormatError FormatError::certificate_field_invalid(std::string_view field) {
  return FormatError(Kind::CertificateFieldInvalid, err::tuple("CertificateFieldInvalid", {field}));
}
FormatError FormatError::ecdsa(std::string_view payload) {
  return FormatError(Kind::Ecdsa, err::tuple("Ecdsa", {payload}));
}
FormatError FormatError::io(err::ErrorKind kind) {
  return FormatError(Kind::Io, err::tuple("Io", {err::kind_name(kind)}));
}
FormatError FormatError::ppk(std::string_view payload) { return FormatError(Kind::Ppk, err::tuple("Ppk", {payload})); }
FormatError FormatError::trailing_data(std::size_t remaining) {
  const std::string n = std::to_string(remaining);
  return FormatError(Kind::TrailingData, err::record("TrailingData", {{"remaining", n}}));
}
FormatError FormatError::version(std::uint32_t number) {
  const std::string n = std::to_string(number);
  return FormatError(Kind::Version, err::record("Version", {{"number", n}}));
}

KeyError::KeyError(Kind kind)
    : KeyError(kind, kind == Kind::Pad ? std::string("Pad(PadError)") : std::string(key_error_name(kind))) {}

KeyError::KeyError(const FormatError& e) : KeyError(Kind::SshKey, err::tuple("SshKey", {e.debug()})) {}

KeyError::KeyError(const EncodingError& e) : KeyError(Kind::SshEncoding, err::tuple("SshEncoding", {e.debug()})) {}

KeyError::KeyError(const err::IoError& e) : KeyError(Kind::IO, err::tuple("IO", {e.debug()})) {}

KeyError KeyError::unsupported_key_type(std::span<const std::uint8_t> raw) {
  const std::string text = err::quote(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
  const std::string bytes = err::byte_list(raw);
  return KeyError(Kind::UnsupportedKeyType,
                  err::record("UnsupportedKeyType", {{"key_type_string", text}, {"key_type_raw", bytes}}));
}

KeyError KeyError::key_changed(std::size_t line) {
  const std::string n = std::to_string(line);
  return KeyError(Kind::KeyChanged, err::record("KeyChanged", {{"line", n}}));
}

KeyError KeyError::unknown_signature_type(std::string_view sig_type) {
  const std::string q = err::quote(sig_type);
  return KeyError(Kind::UnknownSignatureType, err::record("UnknownSignatureType", {{"sig_type", q}}));
}

KeyError KeyError::env_var(std::string_view name) {
  return KeyError(Kind::EnvVar, err::tuple("EnvVar", {err::quote(name)}));
}

KeyError KeyError::with_payload(Kind kind, std::string_view payload) {
  return KeyError(kind, err::tuple(key_error_name(kind), {payload}));
}

}  // namespace kv::keys
