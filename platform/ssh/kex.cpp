/*
 * Builds the key-exchange method for a negotiated name, and gives KexOutput the wiping of its
 * shared secret. The group-exchange steps refuse by default, so only methods that override them
 * accept messages 34 and 31 before the init message.
 */
#include "ssh/kex.hpp"

#include <openssl/crypto.h>

#include <string>

#include "ssh/kex_curve25519.hpp"
#include "ssh/kex_dh.hpp"
#include "ssh/kex_ecdh.hpp"
#include "ssh/kex_gex.hpp"
#include "ssh/kex_mlkem768x25519.hpp"
#include "ssh/packet_error.hpp"

namespace kv::ssh {

KexOutput& KexOutput::operator=(KexOutput&& o) noexcept {
  if (this != &o) {
    // The old secret is wiped before it is replaced, because releasing the vector alone would
    // leave its bytes in freed memory.
    OPENSSL_cleanse(shared_secret.data(), shared_secret.size());
    hash = o.hash;
    host_key = std::move(o.host_key);
    signature = std::move(o.signature);
    exchange_hash = std::move(o.exchange_hash);
    shared_secret = std::move(o.shared_secret);
  }
  return *this;
}

KexOutput::~KexOutput() { OPENSSL_cleanse(shared_secret.data(), shared_secret.size()); }

// Reached only when the flow asks a method whose group_exchange() is false for a group-exchange
// step, so it fails as a key-exchange message error.
std::vector<std::uint8_t> KeyExchange::gex_request() { throw PacketError::kex_message("not a group exchange"); }

void KeyExchange::gex_group(std::span<const std::uint8_t>) { throw PacketError::kex_message("not a group exchange"); }

std::unique_ptr<KeyExchange> make_key_exchange(std::string_view name, const GexSizes& gex) {
  const KexInfo* info = find_kex(name);
  // A registry entry marked not runnable is refused the same way as an unknown name.
  if (!info || !info->runnable) throw PacketError::unsupported(std::string(name));
  switch (info->kind) {
    case KexKind::Curve25519: return kex::make_curve25519(*info);
    case KexKind::EcdhNist: return kex::make_ecdh(*info);
    case KexKind::DhGroup: return kex::make_dh_group(*info);
    case KexKind::DhGroupExchange: return kex::make_dh_group_exchange(*info, gex);
    case KexKind::Mlkem768X25519: return kex::make_mlkem768x25519(*info);
    case KexKind::None: break;
  }
  // Reached for KexKind::None and for any kind the switch does not handle.
  throw PacketError::unsupported(std::string(name));
}

}  // namespace kv::ssh
