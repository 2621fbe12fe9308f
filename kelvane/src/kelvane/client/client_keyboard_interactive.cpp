/*
 * Turns the library's keyboard-interactive replies into the plain record JavaScript reads, and
 * runs the two steps of the exchange. Each step waits for the client's lock at the caller's turn,
 * calls the session handle under that guard and converts the reply. The guard lives only until the
 * coroutine returns, so the lock is free between start and respond.
 */
#include "kelvane/client/client_keyboard_interactive.hpp"

#include <utility>

#include "kelvane/client/client_auth.hpp"

namespace kelvane {

KeyboardInteractiveState to_keyboard_interactive_state(const kv::ssh::AuthReply& outcome) {
  using State = kv::ssh::AuthReply::State;
  KeyboardInteractiveState out;
  // Fields a state does not set keep their defaults: no methods, no name, instructions or prompts,
  // and partial success false.
  switch (outcome.state) {
    case State::Success: out.state = "success"; break;
    case State::Failure:
      out.state = "failure";
      out.remaining_methods = auth_method_names(outcome.remaining_methods);
      out.partial_success = outcome.partial_success;
      break;
    case State::InfoRequest:
      out.state = "infoRequest";
      out.name = outcome.name;
      out.instructions = outcome.instructions;
      // Emplacing first makes the prompts present even when the request carries none, so
      // JavaScript gets an empty array rather than null.
      out.prompts.emplace();
      for (const auto& p : outcome.prompts) out.prompts->push_back(KeyboardInteractivePrompt{p.prompt, p.echo});
      break;
  }
  return out;
}

asio::awaitable<KeyboardInteractiveState> start_keyboard_interactive(SshClientValue client, std::string user,
                                                                     SshClient::Turn turn) {
  // The guard must stay alive across the awaited handle call, since the handle is reached only
  // through it.
  auto guard = co_await client->lock(std::move(turn));
  const auto outcome = co_await client->handle(guard).authenticate_keyboard_interactive_start(std::move(user));
  co_return to_keyboard_interactive_state(outcome);
}

asio::awaitable<KeyboardInteractiveState> respond_keyboard_interactive(SshClientValue client,
                                                                       std::vector<kv::crypto::SecretBytes> responses,
                                                                       SshClient::Turn turn) {
  auto guard = co_await client->lock(std::move(turn));
  const auto outcome = co_await client->handle(guard).authenticate_keyboard_interactive_respond(std::move(responses));
  co_return to_keyboard_interactive_state(outcome);
}

}  // namespace kelvane
