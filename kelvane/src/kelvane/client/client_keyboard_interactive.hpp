// Keyboard-interactive authentication (RFC 4256) as JavaScript drives it: the state and
// prompt records it receives, and the bodies of SshClient.startKeyboardInteractive-
// Authentication and respondToKeyboardInteractiveAuthentication. Both follow the
// client's lock rule (client.hpp); between the two calls the lock is free.
//
// While the server's information request waits for its answers the session discards
// every other command; a respond call when no answers are due is discarded too and
// rejects at once with RecvError, so the client's lock is never held for good.
// Bodies run on runtime tasks; the conversion is thread-agnostic.
#pragma once

#include <asio/awaitable.hpp>
#include <optional>
#include <string>
#include <vector>

#include "crypto/secret_bytes.hpp"
#include "kelvane/client/client.hpp"
#include "ssh/auth.hpp"

namespace kelvane {

// KeyboardInteractiveAuthenticationPrompt's native value.
struct KeyboardInteractivePrompt {
  std::string prompt;
  bool echo = false;
};

// KeyboardInteractiveAuthenticationState's native value: a plain record.
struct KeyboardInteractiveState {
  std::string state;  // "success", "failure", "infoRequest" (JavaScript may store anything)
  std::vector<std::string> remaining_methods;
  std::optional<std::string> name;
  std::optional<std::string> instructions;
  std::optional<std::vector<KeyboardInteractivePrompt>> prompts;
  bool partial_success = false;
};

// Success: "success" alone. Failure: "failure" with the methods that may continue (by
// name, library order) and the partial-success flag. InfoRequest: "infoRequest" with
// the request's name, instruction and prompts in the server's order.
KeyboardInteractiveState to_keyboard_interactive_state(const kv::ssh::AuthReply& outcome);

// Method "keyboard-interactive" with empty submethods. Errors: AddonError Ssh
// "SendError" (session ended before the request), "RecvError" (ended while waiting).
asio::awaitable<KeyboardInteractiveState> start_keyboard_interactive(SshClientValue client, std::string user,
                                                                     SshClient::Turn turn = {});

// Sends the answers, in order, as one information response (their number is not
// checked: the server judges them). The answers stay in wiped storage all the way
// into the library.
asio::awaitable<KeyboardInteractiveState> respond_keyboard_interactive(SshClientValue client,
                                                                       std::vector<kv::crypto::SecretBytes> responses,
                                                                       SshClient::Turn turn = {});

}  // namespace kelvane
