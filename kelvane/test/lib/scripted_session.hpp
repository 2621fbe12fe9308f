// A stand-in for the SSH library's session task in the client unit tests: it holds the
// command queue behind a real Handle and lets a test see each command and answer it
// (or drop its reply path) itself, so the bodies' protocol choices (which hash, what
// request, in which order, under which lock) show without a server. Also a runtime
// and the key fixtures.
#pragma once

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "key/key_values.hpp"
#include "runtime/channel.hpp"
#include "runtime/runtime.hpp"
#include "ssh/config.hpp"
#include "ssh/detail/link.hpp"
#include "ssh/detail/wire.hpp"
#include "ssh/handle.hpp"

namespace kelvane::test {

using Command = kv::ssh::detail::Command;

template <typename F>
auto spawn(kv::rt::Runtime& rt, F f) {
  return asio::co_spawn(rt.executor(), std::move(f), asio::use_future);
}
template <typename F>
auto run(kv::rt::Runtime& rt, F f) {
  return spawn(rt, std::move(f)).get();
}

class ScriptedSession {
 public:
  explicit ScriptedSession(kv::rt::Runtime& rt) {
    auto [tx, rx] = kv::rt::bounded_channel<Command>(16);
    link_ = std::make_shared<kv::ssh::detail::SessionLink>();
    link_->commands = std::move(tx);
    link_->executor = rt.executor();
    rx_ = std::move(rx);
  }

  kv::ssh::Handle handle() {
    return kv::ssh::Handle(link_, std::vector<std::uint8_t>(32, 0x5a), std::make_shared<const kv::ssh::Config>());
  }
  // A handle of a session that has ended: every command fails to be handed over.
  static kv::ssh::Handle ended() {
    return kv::ssh::Handle(nullptr, {}, std::make_shared<const kv::ssh::Config>());
  }

  // The next command a body handed over, waiting up to `ms` (nullopt if none came).
  std::optional<Command> next(int ms = 2000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      if (auto c = rx_.try_recv()) return c;
      if (std::chrono::steady_clock::now() >= end) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  // The session ends: queued and later commands fail.
  void end() { rx_.close(); }

 private:
  std::shared_ptr<kv::ssh::detail::SessionLink> link_;
  kv::rt::Receiver<Command> rx_;
};

// The fields of a USERAUTH_REQUEST payload up to the method, then the rest.
struct UserauthRequest {
  std::string user, service, method;
  std::string algorithm;  // publickey: the signature algorithm named in the request
};
inline UserauthRequest parse_userauth(std::span<const std::uint8_t> payload) {
  kv::ssh::detail::Reader r(payload);
  UserauthRequest out;
  r.u8();
  out.user = r.string();
  out.service = r.string();
  out.method = r.string();
  if (out.method == "publickey") {
    r.boolean();
    out.algorithm = r.string();
  }
  return out;
}

inline kv::ssh::KeyboardInteractiveOutcome accepted() {
  kv::ssh::KeyboardInteractiveOutcome outcome;
  outcome.state = kv::ssh::KeyboardInteractiveOutcome::State::Success;
  return outcome;
}

inline key::SshKeyPair fixture_key(const std::string& name) {
  std::ifstream in(std::string(KV_SOURCE_DIR) + "/platform/keys/test/fixtures/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return key::decode_key_pair(text.str(), std::nullopt);
}

}  // namespace kelvane::test
