// The algorithm vocabularies of the SSH library: every name it can negotiate (taken from
// the registry in algorithms.hpp and from the key types of keys/algorithm.hpp, in their
// order), and its default preference lists.
// Thread-agnostic constant data.
#pragma once

#include <span>
#include <string_view>

namespace kv::ssh::names {

inline constexpr std::string_view kCurve25519Libssh = "curve25519-sha256@libssh.org";
inline constexpr std::string_view kExtInfoClient = "ext-info-c";
inline constexpr std::string_view kExtInfoServer = "ext-info-s";
inline constexpr std::string_view kStrictKexClient = "kex-strict-c-v00@openssh.com";
inline constexpr std::string_view kStrictKexServer = "kex-strict-s-v00@openssh.com";
inline constexpr std::string_view kChacha20Poly1305 = "chacha20-poly1305@openssh.com";
inline constexpr std::string_view kAes128Gcm = "aes128-gcm@openssh.com";
inline constexpr std::string_view kAes256Gcm = "aes256-gcm@openssh.com";
inline constexpr std::string_view kHmacSha1Etm = "hmac-sha1-etm@openssh.com";
inline constexpr std::string_view kHmacSha256Etm = "hmac-sha2-256-etm@openssh.com";
inline constexpr std::string_view kHmacSha512Etm = "hmac-sha2-512-etm@openssh.com";
inline constexpr std::string_view kZlibDelayed = "zlib@openssh.com";
inline constexpr std::string_view kSkEcdsaP256 = "sk-ecdsa-sha2-nistp256@openssh.com";
inline constexpr std::string_view kSkEd25519 = "sk-ssh-ed25519@openssh.com";

// Every name the library can negotiate, in registry order. The spans stay valid for the
// life of the process.
std::span<const std::string_view> ciphers();         // 11
std::span<const std::string_view> macs();            // 7
std::span<const std::string_view> kex_algorithms();  // 16
std::span<const std::string_view> compressions();    // 3
std::span<const std::string_view> key_types();       // 10

// The library's default preference lists.
std::span<const std::string_view> default_kex();           // 13, markers included
std::span<const std::string_view> default_key_types();     // 7
std::span<const std::string_view> default_ciphers();       // 5
std::span<const std::string_view> default_macs();          // 4
std::span<const std::string_view> default_compressions();  // 3

}  // namespace kv::ssh::names
