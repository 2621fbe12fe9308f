// The key library's failure values, each thrown as an exception that carries it, with
// the debug rendering that reaches JavaScript (built with the shared rendering builder):
//   EncodingError  the wire/text encoding failed:  Length, TrailingData { remaining: 3 }, Base64(InvalidEncoding)
//   FormatError    a key format was refused:       AlgorithmUnknown, Encoding(Length), Crypto, Version { number: 4 }
//   KeyError       a key could not be had:         CouldNotReadKey, KeyIsEncrypted, SshKey(Encoding(Length)), IO(Os {
//   .. })
// The case names and their order are fixed (callers and JavaScript see them); payloads
// from lower layers (base64, DER, PKCS, OpenSSL) render as this library describes them.
// A KeyError is the library's failure (layer SshKeys); the other two travel inside one
// (or inside the SSH library's error) and have no layer of their own.
// Thread-agnostic value types.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "error/error.hpp"
#include "error/io_error.hpp"
#include "wire/error.hpp"

namespace kv::keys {

class EncodingError : public err::Error {
 public:
  enum class Kind { Base64, CharacterEncoding, Label, Length, MpintEncoding, Overflow, Pem, TrailingData };

  // Cases without payload.
  static EncodingError character_encoding() { return EncodingError(Kind::CharacterEncoding, "CharacterEncoding"); }
  static EncodingError length() { return EncodingError(Kind::Length, "Length"); }
  static EncodingError mpint_encoding() { return EncodingError(Kind::MpintEncoding, "MpintEncoding"); }
  static EncodingError overflow() { return EncodingError(Kind::Overflow, "Overflow"); }
  // Cases with a payload, given by its rendering ("InvalidEncoding", "InvalidLength", ...).
  static EncodingError base64(std::string_view payload_debug);
  static EncodingError label(std::string_view payload_debug);
  static EncodingError pem(std::string_view payload_debug);
  static EncodingError trailing_data(std::size_t remaining);
  // A wire failure as this library names it: Length, MpintEncoding, TrailingData, Overflow.
  static EncodingError from_wire(const wire::Error& e);

  Kind kind() const { return kind_; }

 private:
  EncodingError(Kind kind, std::string debug) : err::Error(std::nullopt, std::move(debug)), kind_(kind) {}
  Kind kind_;
};

// The key-format error.
class FormatError : public err::Error {
 public:
  enum class Kind {
    AlgorithmUnknown,
    AlgorithmUnsupported,
    CertificateFieldInvalid,
    CertificateValidation,
    Crypto,
    Decrypted,
    Ecdsa,
    Encoding,
    Encrypted,
    FormatEncoding,
    HashSize,
    Io,
    Namespace,
    PublicKey,
    Ppk,
    RngFailure,
    Signature,
    Time,
    TrailingData,
    Version,
  };

  // AlgorithmUnknown, CertificateValidation, Crypto, Decrypted, Encrypted, FormatEncoding,
  // HashSize, Namespace, PublicKey, RngFailure, Signature, Time.
  explicit FormatError(Kind kind);
  // Encoding(<encoding error>).
  FormatError(const EncodingError& e);  // NOLINT: an encoding failure is a format failure
  static FormatError algorithm_unsupported(std::string_view algorithm);
  // CertificateFieldInvalid(<field name>).
  static FormatError certificate_field_invalid(std::string_view field);
  // Ecdsa(<payload>), Io(<I/O error kind>), Ppk(<PuTTY key-file failure>): by rendering.
  static FormatError ecdsa(std::string_view payload_debug);
  static FormatError io(err::ErrorKind kind);
  static FormatError ppk(std::string_view payload_debug);
  static FormatError trailing_data(std::size_t remaining);
  static FormatError version(std::uint32_t number);

  Kind kind() const { return kind_; }

 private:
  FormatError(Kind kind, std::string debug) : err::Error(std::nullopt, std::move(debug)), kind_(kind) {}
  Kind kind_;
};

// The key error.
class KeyError : public err::Error {
 public:
  enum class Kind {
    CouldNotReadKey,
    UnsupportedKeyType,
    Ed25519KeyError,
    EcdsaKeyError,
    KeyIsEncrypted,
    KeyIsCorrupt,
    NoHomeDir,
    KeyChanged,
    UnknownAlgorithm,
    IndexOutOfBounds,
    UnknownSignatureType,
    InvalidSignature,
    InvalidParameters,
    AgentProtocolError,
    AgentFailure,
    IO,
    Rsa,
    Pad,
    Unpad,
    Decode,
    Der,
    Spki,
    Pkcs1,
    Pkcs8,
    Sec1,
    SshKey,
    SshEncoding,
    EnvVar,
    BadAuthSock,
    Utf8,
  };

  // Cases without payload: CouldNotReadKey, KeyIsEncrypted, KeyIsCorrupt, NoHomeDir,
  // IndexOutOfBounds, InvalidSignature, InvalidParameters, AgentProtocolError,
  // AgentFailure, BadAuthSock. (Pad always carries PadError.)
  explicit KeyError(Kind kind);
  // SshKey(<key-format error>), SshEncoding(<encoding error>), IO(<I/O error>).
  KeyError(const FormatError& e);    // NOLINT
  KeyError(const EncodingError& e);  // NOLINT
  KeyError(const err::IoError& e);   // NOLINT
  // UnsupportedKeyType { key_type_string: "...", key_type_raw: [..] }
  static KeyError unsupported_key_type(std::span<const std::uint8_t> raw);
  static KeyError key_changed(std::size_t line);
  static KeyError unknown_signature_type(std::string_view sig_type);
  static KeyError env_var(std::string_view name);
  // Cases whose payload comes from a lower layer, given by its rendering:
  // Ed25519KeyError, EcdsaKeyError, UnknownAlgorithm, Rsa, Unpad, Decode, Der, Spki,
  // Pkcs1, Pkcs8, Sec1, Utf8.
  static KeyError with_payload(Kind kind, std::string_view payload_debug);

  Kind kind() const { return kind_; }

 private:
  KeyError(Kind kind, std::string debug) : err::Error(err::Layer::SshKeys, std::move(debug)), kind_(kind) {}
  Kind kind_;
};

// The case name ("CouldNotReadKey"), for tests and logs.
std::string_view key_error_name(KeyError::Kind kind);
std::string_view format_error_name(FormatError::Kind kind);

}  // namespace kv::keys
