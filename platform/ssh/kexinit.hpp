// SSH_MSG_KEXINIT (RFC 4253 section 7.1): building ours from the configuration, parsing
// the server's, and negotiating the algorithms of one key exchange.
// Thread-agnostic: pure functions over their arguments.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "ssh/config.hpp"

namespace kv::ssh {

inline constexpr std::uint8_t kMsgKexinit = 20;

struct KexInit {
  std::array<std::uint8_t, 16> cookie{};
  std::vector<std::string> kex;
  std::vector<std::string> host_key;
  std::vector<std::string> cipher_c2s, cipher_s2c;
  std::vector<std::string> mac_c2s, mac_s2c;
  std::vector<std::string> compression_c2s, compression_s2c;
  std::vector<std::string> language_c2s, language_s2c;
  bool first_kex_packet_follows = false;
  std::uint32_t reserved = 0;
};

// Our KEXINIT for the preferences: the first key exchange always announces the client
// strict key exchange marker (added when the list lacks it); later ones carry no strict
// key exchange marker. "ext-info-c" goes out as the list has it. Key-exchange names
// without an implementation ("none") are left out.
KexInit client_kexinit(const Preferred& preferred, bool first_kex, std::span<const std::uint8_t, 16> cookie);
std::vector<std::uint8_t> encode_kexinit(const KexInit& k);
// Throws Error MalformedMessage(20).
KexInit parse_kexinit(std::span<const std::uint8_t> payload);

struct Negotiated {
  std::string kex;
  std::string host_key;
  std::string cipher_c2s, cipher_s2c;
  std::string mac_c2s, mac_s2c;  // empty when the cipher is an AEAD one
  std::string compression_c2s, compression_s2c;
  // The server announced strict key exchange (only meaningful on the first exchange).
  bool strict_kex = false;
  // The server set first_kex_packet_follows and guessed wrong: its next key-exchange
  // packet must be ignored.
  bool ignore_guessed_packet = false;
};

// Picks, for each list, the first of our names that the server also lists (markers are
// never picked). Throws Error NoCommonAlgorithm { kind, ours, theirs }.
Negotiated negotiate(const KexInit& ours, const KexInit& theirs, bool first_kex);

// Whether `name` is one of the protocol markers (ext-info, strict key exchange).
bool is_kex_marker(std::string_view name);

}  // namespace kv::ssh
