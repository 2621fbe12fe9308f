// The server side of the transport, for the cases no real server can be made to play: a
// host-key signature that is wrong in a chosen way, a host key that changes on a re-key,
// sequence numbers started near the wrap. It runs curve25519-sha256 with aes128-ctr (or
// the cipher set by use_cipher) and hmac-sha2-256 and announces strict key exchange
// unless told not to; like Transport it does no I/O: wire bytes in (feed), payloads out
// (next), wire bytes to send (out).
// Test-only; not thread-safe.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "crypto/pkey.hpp"
#include "keys/private_key.hpp"
#include "ssh/algorithms.hpp"
#include "ssh/kex.hpp"
#include "ssh/kex_common.hpp"
#include "ssh/kexinit.hpp"
#include "ssh/keys_derive.hpp"
#include "ssh/names.hpp"
#include "ssh/packet_opener.hpp"
#include "ssh/packet_sealer.hpp"
#include "ssh/transport.hpp"
#include "wire/reader.hpp"
#include "wire/writer.hpp"

namespace kv::ssh::test {

// What the server shows in one key exchange: the host-key algorithm it offers (the only
// one), the key it presents and how it signs the exchange hash.
struct HostKeyPlay {
  std::string algorithm;
  std::shared_ptr<const keys::PrivateKey> key;
  keys::RsaHash rsa_hash = keys::RsaHash::Sha512;
  bool sign_other_hash = false;  // signs H with its last byte changed
};

// A fresh Ed25519 host key.
inline std::shared_ptr<const keys::PrivateKey> fresh_ed25519_key() {
  const auto pkey = crypto::PKey::generate(crypto::RawKeyType::Ed25519);
  keys::Ed25519Private priv;
  const auto pub = pkey.raw_public();
  std::copy(pub.begin(), pub.end(), priv.pub.key.begin());
  priv.seed = pkey.raw_private();
  return std::make_shared<keys::PrivateKey>(std::move(priv), "");
}

class ServerTransport {
 public:
  // Gives the client's next payload, after handing what out() holds to the client.
  using Recv = std::function<std::vector<std::uint8_t>()>;

  ServerTransport(std::string client_id, std::string server_id, bool announce_strict = true)
      : client_id_(std::move(client_id)), server_id_(std::move(server_id)), announce_strict_(announce_strict) {}

  void feed(std::span<const std::uint8_t> bytes) { opener_.feed(bytes); }
  std::optional<std::vector<std::uint8_t>> next() {
    auto p = opener_.next();
    if (!p) return std::nullopt;
    return std::vector<std::uint8_t>(p->payload.begin(), p->payload.end());
  }
  // The sequence number of the payload next() gave last.
  std::uint32_t last_sequence() const { return opener_.sequence() - 1; }
  std::vector<std::uint8_t>& out() { return out_; }
  // The one cipher offered in the next key exchange (both directions).
  void use_cipher(std::string cipher) { cipher_ = std::move(cipher); }
  void send(std::span<const std::uint8_t> payload) { sealer_.seal(payload, out_); }
  PacketSealer& sealer() { return sealer_; }
  PacketOpener& opener() { return opener_; }

  // One key exchange, started by the server's KEXINIT, up to both NEWKEYS. Client
  // messages before its KEXINIT (a service request, say) are passed over.
  void key_exchange(const HostKeyPlay& play, const Recv& recv) {
    KexInit ours;
    ours.kex = {"curve25519-sha256"};
    if (announce_strict_) ours.kex.emplace_back(names::kStrictKexServer);
    ours.host_key = {play.algorithm};
    ours.cipher_c2s = ours.cipher_s2c = {cipher_};
    ours.mac_c2s = ours.mac_s2c = {"hmac-sha2-256"};
    ours.compression_c2s = ours.compression_s2c = {"none"};
    const auto our_kexinit = encode_kexinit(ours);
    send(our_kexinit);

    const auto client_kexinit = expect(kMsgKexinit, recv);
    const KexInit theirs = parse_kexinit(client_kexinit);
    const bool first = session_id_.empty();
    if (first) {
      for (const auto& k : theirs.kex) strict_ = strict_ || (announce_strict_ && k == names::kStrictKexClient);
    }
    // A strict session restarts its sequence numbers at every NEWKEYS, not only the first.

    const auto init = expect(kMsgKexdhInit, recv);
    wire::Reader r(init);
    r.u8();
    const auto q_c = r.bytes();
    const auto ephemeral = crypto::PKey::generate(crypto::RawKeyType::X25519);
    const auto q_s = ephemeral.raw_public();
    const auto shared =
        kex::encode_mpint(ephemeral.derive(crypto::PKey::from_raw_public(crypto::RawKeyType::X25519, q_c)));
    const auto host_key = play.key->public_key().to_blob();
    wire::Writer fields;
    fields.string(q_c).string(q_s);
    const KexHash hash = find_kex("curve25519-sha256")->hash;
    const ExchangeIds ids{client_id_, server_id_, client_kexinit, our_kexinit};
    const auto h = exchange_hash(hash, ids, host_key, fields.bytes(), shared);
    if (first) session_id_ = h;

    auto signed_hash = h;
    if (play.sign_other_hash) signed_hash.back() ^= 1;
    wire::Writer reply;
    reply.u8(kMsgKexdhReply).string(host_key).string(q_s).string(play.key->sign(signed_hash, play.rsa_hash));
    send(reply.bytes());

    const DirectionAlgorithms algs{cipher_, "hmac-sha2-256", "none"};
    NewKeys keys = derive_new_keys(hash, shared, h, session_id_, algs, algs);
    send(std::vector<std::uint8_t>{kMsgNewkeys});
    sealer_.install(algs, keys.server_to_client);
    if (strict_) sealer_.reset_sequence();
    expect(kMsgNewkeys, recv);
    opener_.install(algs, keys.client_to_server);
    if (strict_) opener_.reset_sequence();
  }

 private:
  std::vector<std::uint8_t> expect(std::uint8_t message, const Recv& recv) {
    for (;;) {
      auto p = recv();
      if (!p.empty() && p[0] == message) return p;
    }
  }

  std::string client_id_, server_id_;
  bool announce_strict_;
  std::string cipher_ = "aes128-ctr";
  PacketSealer sealer_;
  PacketOpener opener_;
  std::vector<std::uint8_t> out_;
  std::vector<std::uint8_t> session_id_;
  bool strict_ = false;
};

}  // namespace kv::ssh::test
