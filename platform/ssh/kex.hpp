// Key-exchange methods: the math and the message fields of every key exchange of the
// registry; the message flow (KEXINIT, guessing, strict kex, NEWKEYS) is the engine's.
//
// Driving one exchange (client side), after negotiation picked `name`:
//   auto kex = make_key_exchange(name, gex_sizes);
//   if (kex->group_exchange()) {
//     send(kex->gex_request());             // SSH_MSG_KEX_DH_GEX_REQUEST (34)
//     kex->gex_group(recv(31));             // SSH_MSG_KEX_DH_GEX_GROUP: validates p and g
//   }
//   send(kex->client_init());               // 30 (KEXDH/KEX_ECDH/KEX_HYBRID_INIT) or 32 (GEX_INIT)
//   KexOutput out = kex->server_reply(recv(kex->reply_message()), ids);
//   // verify out.signature over out.exchange_hash with out.host_key (platform/keys);
//   // session_id = first exchange's out.exchange_hash;
//   NewKeys keys = derive_new_keys(out.hash, out.shared_secret, out.exchange_hash, session_id, c2s, s2c);
// Payloads are whole message payloads, message number first. A malformed or invalid
// server message throws PacketError (KexMessage, KexValue, GroupSize); trailing bytes
// after the last field are refused.
// Runs on a runtime worker, inside the session task; one instance per exchange, not thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "ssh/algorithms.hpp"
#include "ssh/exchange_hash.hpp"

namespace kv::ssh {

// Message numbers of the key-exchange messages.
inline constexpr std::uint8_t kMsgKexdhInit = 30;   // also KEX_ECDH_INIT, KEX_HYBRID_INIT
inline constexpr std::uint8_t kMsgKexdhReply = 31;  // also KEX_ECDH_REPLY, KEX_HYBRID_REPLY
inline constexpr std::uint8_t kMsgKexGexGroup = 31;
inline constexpr std::uint8_t kMsgKexGexInit = 32;
inline constexpr std::uint8_t kMsgKexGexReply = 33;
inline constexpr std::uint8_t kMsgKexGexRequest = 34;

// Group sizes asked for in a group exchange, in bits (the client configuration's).
struct GexSizes {
  std::uint32_t min = 3072;
  std::uint32_t preferred = 8192;
  std::uint32_t max = 8192;
};

// The result of a completed exchange. Move-only; the shared secret is wiped on release.
struct KexOutput {
  KexHash hash;
  std::vector<std::uint8_t> host_key;       // K_S: the server's host key (or certificate) blob
  std::vector<std::uint8_t> signature;      // the server's signature blob over exchange_hash
  std::vector<std::uint8_t> exchange_hash;  // H
  std::vector<std::uint8_t> shared_secret;  // K, wire-encoded as it enters the hashes

  KexOutput() = default;
  KexOutput(KexOutput&&) noexcept = default;
  KexOutput& operator=(KexOutput&&) noexcept;
  KexOutput(const KexOutput&) = delete;
  KexOutput& operator=(const KexOutput&) = delete;
  ~KexOutput();
};

class KeyExchange {
 public:
  virtual ~KeyExchange() = default;

  virtual std::string_view name() const = 0;
  virtual KexHash hash() const = 0;
  // Whether the group-exchange messages (34, then 31) come before the init message.
  virtual bool group_exchange() const { return false; }
  // Group exchange only: the payload of SSH_MSG_KEX_DH_GEX_REQUEST.
  virtual std::vector<std::uint8_t> gex_request();
  // Group exchange only: takes the payload of SSH_MSG_KEX_DH_GEX_GROUP and validates the group.
  virtual void gex_group(std::span<const std::uint8_t> payload);

  // Makes the ephemeral key pair and returns the payload of the client's init message.
  virtual std::vector<std::uint8_t> client_init() = 0;
  // The message number of the server's reply (31, or 33 for a group exchange).
  virtual std::uint8_t reply_message() const { return kMsgKexdhReply; }
  // Takes the payload of the server's reply: parses K_S, the server's public value and the
  // signature, validates the public value, and computes K and H.
  virtual KexOutput server_reply(std::span<const std::uint8_t> payload, const ExchangeIds& ids) = 0;
};

// The method of a registry name. Throws PacketError (UnsupportedAlgorithm) for "none" and
// for names outside the registry.
std::unique_ptr<KeyExchange> make_key_exchange(std::string_view name, const GexSizes& gex = {});

}  // namespace kv::ssh
