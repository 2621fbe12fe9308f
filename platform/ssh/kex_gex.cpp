/*
 * Runs the client side of a Diffie-Hellman group exchange as a KeyExchange. gex_request sends the
 * size limits, and gex_group checks the server's prime and generator and stores them. client_init
 * then makes the ephemeral key from that group, and server_reply agrees on K and hands the hash
 * fields to exchange_output. The calls must come in that order: client_init refuses an unset
 * group, and server_reply refuses a missing e. State is kept in the instance between calls, so
 * each exchange needs its own.
 */
#include "ssh/kex_gex.hpp"

#include <optional>
#include <string>

#include "keys/error.hpp"
#include "ssh/kex_common.hpp"
#include "ssh/kex_dh.hpp"
#include "ssh/packet_error.hpp"
#include "wire/reader.hpp"
#include "wire/writer.hpp"

namespace kv::ssh::kex {
namespace {

class GroupExchange final : public KeyExchange {
 public:
  GroupExchange(const KexInfo& info, const GexSizes& sizes) : info_(info), sizes_(sizes) {}

  std::string_view name() const override { return info_.name; }
  KexHash hash() const override { return info_.hash; }
  bool group_exchange() const override { return true; }
  std::uint8_t reply_message() const override { return kMsgKexGexReply; }

  std::vector<std::uint8_t> gex_request() override {
    wire::Writer w;
    w.u8(kMsgKexGexRequest).u32(sizes_.min).u32(sizes_.preferred).u32(sizes_.max);
    return w.take();
  }

  void gex_group(std::span<const std::uint8_t> payload) override {
    std::span<const std::uint8_t> p, g;
    try {
      wire::Reader r(payload);
      const std::uint8_t got = r.u8();
      if (got != kMsgKexGexGroup)
        throw PacketError::kex_message("message " + std::to_string(got) + " in place of the group");
      p = r.mpint_unsigned();
      g = r.mpint_unsigned();
      r.finish();
    } catch (const wire::Error& e) {
      throw PacketError::kex_message("group: " + keys::EncodingError::from_wire(e).debug());
    }
    crypto::BigNum pv = crypto::BigNum::from_bytes(p);
    // Size is judged in bits of p as a number: with min 2048 and max 8192, a 1024-bit prime fails
    // as GroupSize(1024).
    const int bits = pv.bits();
    if (bits < static_cast<int>(sizes_.min) || bits > static_cast<int>(sizes_.max))
      throw PacketError::group_size(static_cast<std::uint64_t>(bits));
    if (!pv.is_odd()) throw PacketError::kex_value("group prime is even");
    crypto::BigNum gv = crypto::BigNum::from_bytes(g);
    if (!dh_value_in_range(gv, pv)) throw PacketError::kex_value("group generator out of range");
    // These are stored only after every check passes, so a refused group leaves group_ empty and a
    // later client_init throws.
    p_.assign(p.begin(), p.end());
    g_.assign(g.begin(), g.end());
    group_.emplace(std::move(pv), std::move(gv));
  }

  std::vector<std::uint8_t> client_init() override {
    if (!group_) throw PacketError::kex_message("init before the group");
    keys_ = DhKeys::generate(group_->first, group_->second);
    e_ = keys_.e.to_bytes();
    wire::Writer w;
    w.u8(kMsgKexGexInit).mpint_unsigned(e_);
    return w.take();
  }

  KexOutput server_reply(std::span<const std::uint8_t> payload, const ExchangeIds& ids) override {
    if (e_.empty()) throw PacketError::kex_message("reply before the init message");
    ServerReply reply = parse_server_reply(payload, kMsgKexGexReply, ValueEncoding::Mpint);
    crypto::SecretBytes k = keys_.agree(reply.value);
    wire::Writer fields;
    // The hash fields repeat our own request sizes and the p and g bytes as the server sent them,
    // then e and f, each as an mpint.
    fields.u32(sizes_.min).u32(sizes_.preferred).u32(sizes_.max);
    fields.mpint_unsigned(p_).mpint_unsigned(g_).mpint_unsigned(e_).mpint_unsigned(reply.value);
    return exchange_output(info_.hash, ids, reply, fields.bytes(), encode_mpint(k));
  }

 private:
  // This is a reference, so the KexInfo must outlive this instance.
  const KexInfo& info_;
  GexSizes sizes_;
  std::optional<std::pair<crypto::BigNum, crypto::BigNum>> group_;
  std::vector<std::uint8_t> p_, g_, e_;
  DhKeys keys_;
};

}  // namespace

std::unique_ptr<KeyExchange> make_dh_group_exchange(const KexInfo& info, const GexSizes& sizes) {
  return std::make_unique<GroupExchange>(info, sizes);
}

}  // namespace kv::ssh::kex
