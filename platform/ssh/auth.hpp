// User authentication outcomes and the external-signer interface (RFC 4252, 4256, 8332).
// Thread-agnostic value types; Signer is called from the authenticating task.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "keys/algorithm.hpp"

namespace kv::ssh {

// The methods a server may list as able to continue, in this fixed numbering.
enum class MethodKind : std::uint8_t {
  None = 0,
  Password = 1,
  PublicKey = 2,
  HostBased = 3,
  KeyboardInteractive = 4,
  GssapiWithMic = 5,
};

// "none", "password", "publickey", "hostbased", "keyboard-interactive", "gssapi-with-mic".
std::string_view method_name(MethodKind kind);
// The kind of a protocol method name; nullopt for names outside the six.
std::optional<MethodKind> method_kind(std::string_view name);

// The outcome of one authentication request: accepted, or refused with the methods that
// may continue (in the server's order, names outside the six left out) and the
// partial-success flag.
struct AuthResult {
  bool success = false;
  std::vector<MethodKind> remaining_methods;
  bool partial_success = false;

  static AuthResult accepted() { return {true, {}, false}; }
  static AuthResult refused(std::vector<MethodKind> methods = {}, bool partial = false) {
    return {false, std::move(methods), partial};
  }
};

// The signature hash for an RSA key (the key library's): Sha1 is "ssh-rsa", Sha256
// "rsa-sha2-256", Sha512 "rsa-sha2-512". Other key types ignore it.
using RsaHash = keys::RsaHash;
std::string_view rsa_signature_algorithm(RsaHash hash);

struct Prompt {
  std::string prompt;
  bool echo = false;
};

// The server's answer to an authentication request: Success or Failure, and for
// keyboard-interactive also InfoRequest (RFC 4252, 4256).
struct AuthReply {
  enum class State { Success, Failure, InfoRequest };
  State state = State::Failure;
  // Failure: the methods that may continue and the partial-success flag.
  std::vector<MethodKind> remaining_methods;
  bool partial_success = false;
  // InfoRequest: the request's name, instruction and prompts, in the server's order.
  std::string name;
  std::string instructions;
  std::vector<Prompt> prompts;
};

// Makes the signatures of a public-key authentication whose private key is elsewhere
// (an SSH agent). Called from the task that runs the authentication, never from the
// session task.
class Signer {
 public:
  virtual ~Signer() = default;
  // Signs `data` with the key whose public blob (or certificate blob) is given, for the
  // signature algorithm named (for an RSA key "ssh-rsa", "rsa-sha2-256" or
  // "rsa-sha2-512"; otherwise the key's own). Returns the SSH signature blob (string
  // algorithm, string signature). Throws AgentAuthError (normally of case Key) when it
  // cannot sign.
  virtual asio::awaitable<std::vector<std::uint8_t>> sign(std::span<const std::uint8_t> public_blob,
                                                          std::string_view signature_algorithm,
                                                          std::span<const std::uint8_t> data) = 0;
};

}  // namespace kv::ssh
