/*
 * Provides the names the library can negotiate and its default preference lists. The supported
 * lists come from the algorithm registries through names_of, built once per registry, and the key
 * types come from the keys library. The default lists are fixed arrays returned as spans over
 * static storage.
 */
#include "ssh/names.hpp"

#include <vector>

#include "keys/algorithm.hpp"
#include "ssh/algorithms.hpp"

namespace kv::ssh::names {
namespace {

// The names of a registry (algorithms.hpp), in its order, built on first use: the tables
// are the one list of what can be negotiated.
template <auto registry>
std::span<const std::string_view> names_of() {
  // This function-local static is built on the first call, and C++ runs that initialisation only
  // once even when first calls overlap; the returned span points into it for the life of the
  // process.
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> out;
    for (const auto& info : registry()) out.push_back(info.name);
    return out;
  }();
  return names;
}

// The order here is preference order. The four trailing names are markers, not algorithms: pick
// never chooses them, and client_kexinit adds or drops the strict ones for each exchange.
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
    "ssh-ed25519", "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp384", "ecdsa-sha2-nistp521", "rsa-sha2-512", "rsa-sha2-256",
    "ssh-rsa",
};
constexpr std::string_view kDefaultCiphers[] = {kChacha20Poly1305, kAes256Gcm, "aes256-ctr", "aes192-ctr",
                                                "aes128-ctr"};
constexpr std::string_view kDefaultMacs[] = {kHmacSha512Etm, kHmacSha256Etm, "hmac-sha2-512", "hmac-sha2-256"};
constexpr std::string_view kDefaultCompressions[] = {"none", "zlib", kZlibDelayed};

}  // namespace

std::span<const std::string_view> ciphers() { return names_of<cipher_registry>(); }
std::span<const std::string_view> macs() { return names_of<mac_registry>(); }
std::span<const std::string_view> kex_algorithms() { return names_of<kex_registry>(); }
std::span<const std::string_view> compressions() { return names_of<compression_registry>(); }
std::span<const std::string_view> key_types() { return keys::known_algorithm_names(); }
std::span<const std::string_view> default_kex() { return kDefaultKex; }
std::span<const std::string_view> default_key_types() { return kDefaultKeyTypes; }
std::span<const std::string_view> default_ciphers() { return kDefaultCiphers; }
std::span<const std::string_view> default_macs() { return kDefaultMacs; }
std::span<const std::string_view> default_compressions() { return kDefaultCompressions; }

}  // namespace kv::ssh::names
