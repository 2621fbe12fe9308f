/*
 * Builds, encodes and parses SSH_MSG_KEXINIT and negotiates one key exchange from our lists and
 * the server's. client_kexinit filters the configured preferences, and encode_kexinit and
 * parse_kexinit write and read the ten name-lists in one fixed order. negotiate then walks the
 * lists pairwise with pick, which keeps protocol markers out of each choice.
 */
#include "ssh/kexinit.hpp"

#include <algorithm>

#include "ssh/algorithms.hpp"
#include "ssh/error.hpp"
#include "ssh/names.hpp"
#include "wire/reader.hpp"
#include "wire/writer.hpp"

namespace kv::ssh {
namespace {

bool contains(const std::vector<std::string>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

std::string join(const std::vector<std::string>& list) {
  std::string out;
  for (const auto& n : list) {
    if (!out.empty()) out.push_back(',');
    out += n;
  }
  return out;
}

// Our order wins: with ours {a, b} and theirs {b, a} the result is a. Marker names are skipped
// even when both sides list them. An empty overlap throws with both lists joined by commas.
std::string pick(std::string_view kind, const std::vector<std::string>& ours, const std::vector<std::string>& theirs) {
  for (const auto& name : ours) {
    if (!is_kex_marker(name) && contains(theirs, name)) return name;
  }
  throw Error::no_common_algorithm(kind, join(ours), join(theirs));
}

// A cipher name the registry does not know counts as not AEAD.
bool is_aead(std::string_view cipher) {
  const CipherInfo* info = find_cipher(cipher);
  return info && info->aead;
}

}  // namespace

bool is_kex_marker(std::string_view name) {
  return name == names::kExtInfoClient || name == names::kExtInfoServer || name == names::kStrictKexClient ||
         name == names::kStrictKexServer;
}

KexInit client_kexinit(const Preferred& preferred, bool first_kex, std::span<const std::uint8_t, 16> cookie) {
  KexInit k;
  std::copy(cookie.begin(), cookie.end(), k.cookie.begin());
  for (const auto& name : preferred.kex) {
    const KexInfo* info = find_kex(name);
    // Only names the registry knows and marks as not runnable are dropped; names it does not know
    // pass through.
    if (info && !info->runnable) continue;
    if (!first_kex && (name == names::kStrictKexClient || name == names::kStrictKexServer)) continue;
    k.kex.push_back(name);
  }
  if (first_kex && !contains(k.kex, names::kStrictKexClient)) k.kex.emplace_back(names::kStrictKexClient);
  k.host_key = preferred.key_types;
  k.cipher_c2s = k.cipher_s2c = preferred.ciphers;
  k.mac_c2s = k.mac_s2c = preferred.macs;
  k.compression_c2s = k.compression_s2c = preferred.compressions;
  return k;
}

std::vector<std::uint8_t> encode_kexinit(const KexInit& k) {
  wire::Writer w(kMsgKexinit);
  w.raw(k.cookie);
  // This order of the ten lists is the wire order, and parse_kexinit reads them in the same order.
  for (const auto* list : {&k.kex, &k.host_key, &k.cipher_c2s, &k.cipher_s2c, &k.mac_c2s, &k.mac_s2c,
                           &k.compression_c2s, &k.compression_s2c, &k.language_c2s, &k.language_s2c}) {
    w.name_list(*list);
  }
  w.boolean(k.first_kex_packet_follows).u32(k.reserved);
  return w.take();
}

KexInit parse_kexinit(std::span<const std::uint8_t> payload) {
  try {
    wire::Reader r(payload);
    if (r.u8() != kMsgKexinit) throw Error::malformed_message(kMsgKexinit);
    KexInit k;
    for (auto& b : k.cookie) b = r.u8();
    for (auto* list : {&k.kex, &k.host_key, &k.cipher_c2s, &k.cipher_s2c, &k.mac_c2s, &k.mac_s2c, &k.compression_c2s,
                       &k.compression_s2c, &k.language_c2s, &k.language_s2c}) {
      *list = r.name_list();
    }
    k.first_kex_packet_follows = r.boolean();
    k.reserved = r.u32();
    // Bytes after the reserved field are allowed (RFC 4253 leaves room for extensions).
    return k;
  } catch (const wire::Error&) {
    throw Error::malformed_message(kMsgKexinit);
  }
}

Negotiated negotiate(const KexInit& ours, const KexInit& theirs, bool first_kex) {
  Negotiated n;
  n.kex = pick("Kex", ours.kex, theirs.kex);
  n.host_key = pick("HostKey", ours.host_key, theirs.host_key);
  n.cipher_c2s = pick("Cipher", ours.cipher_c2s, theirs.cipher_c2s);
  n.cipher_s2c = pick("Cipher", ours.cipher_s2c, theirs.cipher_s2c);
  // An AEAD cipher carries its own integrity, so its MAC stays empty and the MAC lists of that
  // direction need not overlap.
  if (!is_aead(n.cipher_c2s)) n.mac_c2s = pick("Mac", ours.mac_c2s, theirs.mac_c2s);
  if (!is_aead(n.cipher_s2c)) n.mac_s2c = pick("Mac", ours.mac_s2c, theirs.mac_s2c);
  n.compression_c2s = pick("Compression", ours.compression_c2s, theirs.compression_c2s);
  n.compression_s2c = pick("Compression", ours.compression_s2c, theirs.compression_s2c);
  // Strict mode is taken only on the first exchange and only when the server lists its own marker.
  n.strict_kex = first_kex && contains(theirs.kex, names::kStrictKexServer);
  if (theirs.first_kex_packet_follows) {
    // The server's guess is its first key exchange and host-key algorithm.
    const bool right = !theirs.kex.empty() && theirs.kex.front() == n.kex && !theirs.host_key.empty() &&
                       theirs.host_key.front() == n.host_key;
    // For example, if the server lists curve25519-sha256 first but we settle on
    // mlkem768x25519-sha256, its guessed packet belongs to the wrong method and is skipped. An
    // empty server list also counts as a wrong guess.
    n.ignore_guessed_packet = !right;
  }
  return n;
}

}  // namespace kv::ssh
