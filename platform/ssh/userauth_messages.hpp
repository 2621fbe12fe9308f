// User-authentication messages (RFC 4252, 4256, 8332): building our requests and parsing
// the server's replies. Thread-agnostic: pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "crypto/secret_bytes.hpp"
#include "ssh/auth.hpp"

namespace kv::ssh {

inline constexpr std::uint8_t kMsgUserauthRequest = 50;
inline constexpr std::uint8_t kMsgUserauthFailure = 51;
inline constexpr std::uint8_t kMsgUserauthSuccess = 52;
inline constexpr std::uint8_t kMsgUserauthBanner = 53;
inline constexpr std::uint8_t kMsgUserauthInfoRequest = 60;  // also PK_OK / PASSWD_CHANGEREQ
inline constexpr std::uint8_t kMsgUserauthInfoResponse = 61;

inline constexpr std::string_view kServiceUserauth = "ssh-userauth";
inline constexpr std::string_view kServiceConnection = "ssh-connection";

// SSH_MSG_SERVICE_REQUEST for "ssh-userauth".
std::vector<std::uint8_t> service_request();

std::vector<std::uint8_t> userauth_none(std::string_view user);
// The password request, in storage that is wiped when released.
crypto::SecretBytes userauth_password(std::string_view user, std::span<const std::uint8_t> password);
// What a public-key signature covers: string session_id followed by the request up to
// and without the signature (RFC 4252 7).
std::vector<std::uint8_t> publickey_signed_data(std::span<const std::uint8_t> session_id, std::string_view user,
                                                std::string_view algorithm, std::span<const std::uint8_t> public_blob);
// The signed request.
std::vector<std::uint8_t> userauth_publickey(std::string_view user, std::string_view algorithm,
                                             std::span<const std::uint8_t> public_blob,
                                             std::span<const std::uint8_t> signature);
std::vector<std::uint8_t> userauth_keyboard_interactive(std::string_view user, std::string_view submethods);
// The answers to an information request, in storage that is wiped when released.
crypto::SecretBytes info_response(const std::vector<crypto::SecretBytes>& responses);

// The algorithm name at the front of a key or certificate blob; empty when unreadable.
std::string blob_algorithm(std::span<const std::uint8_t> blob);
// The signature algorithm a public-key request uses for a key or certificate blob: for
// RSA keys the hash decides ("ssh-rsa", "rsa-sha2-256", "rsa-sha2-512", or their
// certificate forms); any other key keeps its own name.
std::string publickey_algorithm(std::string_view key_algorithm, std::optional<RsaHash> hash);
// For a request of `algorithm`: the signature algorithm the signer is asked for.
std::string signature_algorithm_of(std::string_view request_algorithm);

// USERAUTH_FAILURE: the methods that may continue (unknown names left out) and the flag.
AuthResult parse_userauth_failure(std::span<const std::uint8_t> payload);
// USERAUTH_BANNER: the text (the language tag is dropped).
std::string parse_userauth_banner(std::span<const std::uint8_t> payload);
// USERAUTH_INFO_REQUEST.
AuthReply parse_info_request(std::span<const std::uint8_t> payload);

}  // namespace kv::ssh
