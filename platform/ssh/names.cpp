#include "ssh/names.hpp"

namespace kv::ssh::names {
namespace {

constexpr std::string_view kCiphers[] = {
    "clear", "none", "aes128-ctr", "aes192-ctr", "aes256-ctr", kAes128Gcm, kAes256Gcm,
    "aes128-cbc", "aes192-cbc", "aes256-cbc", kChacha20Poly1305,
};
constexpr std::string_view kMacs[] = {
    "none", "hmac-sha1", "hmac-sha2-256", "hmac-sha2-512", kHmacSha1Etm, kHmacSha256Etm, kHmacSha512Etm,
};
constexpr std::string_view kKex[] = {
    "mlkem768x25519-sha256",
    "curve25519-sha256",
    kCurve25519Libssh,
    "diffie-hellman-group-exchange-sha1",
    "diffie-hellman-group-exchange-sha256",
    "diffie-hellman-group1-sha1",
    "diffie-hellman-group14-sha1",
    "diffie-hellman-group14-sha256",
    "diffie-hellman-group15-sha512",
    "diffie-hellman-group16-sha512",
    "diffie-hellman-group17-sha512",
    "diffie-hellman-group18-sha512",
    "ecdh-sha2-nistp256",
    "ecdh-sha2-nistp384",
    "ecdh-sha2-nistp521",
    "none",
};
constexpr std::string_view kCompressions[] = {"none", "zlib", kZlibDelayed};
constexpr std::string_view kKeyTypes[] = {
    "ssh-dss", "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp384", "ecdsa-sha2-nistp521", "ssh-ed25519",
    "ssh-rsa", "rsa-sha2-256", "rsa-sha2-512", kSkEcdsaP256, kSkEd25519,
};

constexpr std::string_view kDefaultKex[] = {
    "mlkem768x25519-sha256",
    "curve25519-sha256",
    kCurve25519Libssh,
    "diffie-hellman-group-exchange-sha256",
    "diffie-hellman-group18-sha512",
    "diffie-hellman-group17-sha512",
    "diffie-hellman-group16-sha512",
    "diffie-hellman-group15-sha512",
    "diffie-hellman-group14-sha256",
    kExtInfoClient,
    kExtInfoServer,
    kStrictKexClient,
    kStrictKexServer,
};
constexpr std::string_view kDefaultKeyTypes[] = {
    "ssh-ed25519", "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp384", "ecdsa-sha2-nistp521",
    "rsa-sha2-512", "rsa-sha2-256", "ssh-rsa",
};
constexpr std::string_view kDefaultCiphers[] = {kChacha20Poly1305, kAes256Gcm, "aes256-ctr", "aes192-ctr",
                                                "aes128-ctr"};
constexpr std::string_view kDefaultMacs[] = {kHmacSha512Etm, kHmacSha256Etm, "hmac-sha2-512", "hmac-sha2-256"};
constexpr std::string_view kDefaultCompressions[] = {"none", "zlib", kZlibDelayed};

}  // namespace

std::span<const std::string_view> ciphers() { return kCiphers; }
std::span<const std::string_view> macs() { return kMacs; }
std::span<const std::string_view> kex_algorithms() { return kKex; }
std::span<const std::string_view> compressions() { return kCompressions; }
std::span<const std::string_view> key_types() { return kKeyTypes; }
std::span<const std::string_view> default_kex() { return kDefaultKex; }
std::span<const std::string_view> default_key_types() { return kDefaultKeyTypes; }
std::span<const std::string_view> default_ciphers() { return kDefaultCiphers; }
std::span<const std::string_view> default_macs() { return kDefaultMacs; }
std::span<const std::string_view> default_compressions() { return kDefaultCompressions; }

}  // namespace kv::ssh::names
