/*
 * Maps MethodKind values to protocol method names by array index, and names back to kinds by
 * linear search; it also names the RSA signature algorithm for a hash.
 */
#include "ssh/auth.hpp"

#include <array>

namespace kv::ssh {
namespace {
constexpr std::array<std::string_view, 6> kMethodNames = {
    "none", "password", "publickey", "hostbased", "keyboard-interactive", "gssapi-with-mic",
};
}  // namespace

// The enum value is the array index; .at throws std::out_of_range for a value past 5.
std::string_view method_name(MethodKind kind) { return kMethodNames.at(static_cast<std::size_t>(kind)); }

std::optional<MethodKind> method_kind(std::string_view name) {
  for (std::size_t i = 0; i < kMethodNames.size(); ++i) {
    if (kMethodNames[i] == name) return static_cast<MethodKind>(i);
  }
  return std::nullopt;
}

std::string_view rsa_signature_algorithm(RsaHash hash) {
  switch (hash) {
    case RsaHash::Sha256: return "rsa-sha2-256";
    case RsaHash::Sha512: return "rsa-sha2-512";
    case RsaHash::Sha1: break;
  }
  // Sha1, and any value outside the enum, gives "ssh-rsa".
  return "ssh-rsa";
}

}  // namespace kv::ssh
