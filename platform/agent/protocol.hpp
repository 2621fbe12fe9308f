// The SSH agent protocol (draft-miller-ssh-agent), client side, without I/O: the
// request frames we send and a reader that assembles one answer frame from the bytes a
// driver reads for it. Every frame is a u32 length, then that many bytes: a type byte
// and the contents.
// Thread-agnostic: plain values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace kv::agent {

// Message numbers.
inline constexpr std::uint8_t kAgentFailure = 5;
inline constexpr std::uint8_t kAgentSuccess = 6;
inline constexpr std::uint8_t kRequestIdentities = 11;
inline constexpr std::uint8_t kIdentitiesAnswer = 12;
inline constexpr std::uint8_t kSignRequest = 13;
inline constexpr std::uint8_t kSignResponse = 14;

// Flags of a sign request: the hash of an RSA signature ("rsa-sha2-256" / "rsa-sha2-512").
// An RSA key signed without either gives "ssh-rsa" (SHA-1); other keys take no flags.
inline constexpr std::uint32_t kRsaSha2_256 = 2;
inline constexpr std::uint32_t kRsaSha2_512 = 4;

// The largest answer we accept (type byte and contents); an agent has no reason to send
// more, and the length is checked before anything is allocated for it.
inline constexpr std::uint32_t kMaxMessageLength = 256 * 1024;

// One whole answer: its type and its contents.
struct Message {
  std::uint8_t type = 0;
  std::vector<std::uint8_t> contents;
};

// The whole frame of SSH_AGENTC_REQUEST_IDENTITIES.
std::vector<std::uint8_t> request_identities_frame();

// The whole frame of SSH_AGENTC_SIGN_REQUEST: key blob, data and flags.
std::vector<std::uint8_t> sign_request_frame(std::span<const std::uint8_t> key_blob, std::span<const std::uint8_t> data,
                                             std::uint32_t flags);

// The sign-request flags for a signature algorithm name: the RSA SHA-2 names (and
// their certificate forms) ask for their hash; anything else is 0.
std::uint32_t sign_flags_for(std::string_view signature_algorithm);

// Assembles one answer frame. The driver reads into want() (never more than the frame
// still needs, so nothing of a later frame is taken) and reports the count with got(),
// until done(). A length of zero or above kMaxMessageLength is refused as soon as the
// four length bytes are in, by throwing the key error SshEncoding(Length).
class AnswerReader {
 public:
  std::span<std::uint8_t> want();
  void got(std::size_t n);
  bool done() const { return in_body_ && filled_ == body_.size(); }
  // The answer; call once done().
  Message take();

 private:
  std::uint8_t header_[4] = {};
  std::vector<std::uint8_t> body_;
  std::size_t filled_ = 0;
  bool in_body_ = false;
};

}  // namespace kv::agent
