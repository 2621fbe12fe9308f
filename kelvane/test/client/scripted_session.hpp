// A stand-in for the SSH library's session in the client unit tests: a session core
// behind a real Handle that turns each request into a command the test sees and answers
// (or drops the reply path of) itself, so the bodies' protocol choices (which hash, what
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

#include "kelvane/key/key_values.hpp"
#include "runtime/oneshot.hpp"
#include "test_support/queue.hpp"
#include "runtime/runtime.hpp"
#include "ssh/config.hpp"
#include "ssh/detail/link.hpp"
#include "ssh/error.hpp"
#include "ssh/handle.hpp"
#include "wire/reader.hpp"
#include <variant>

namespace kelvane::test {

// The requests a body hands to the session, as the test sees them.
struct AuthCommand {
  kv::ssh::AuthKind kind;
  kv::crypto::SecretBytes message;
  kv::rt::OneshotSender<kv::ssh::AuthReply> reply;
};
struct SigAlgsQuery {
  kv::rt::OneshotSender<std::vector<std::string>> reply;
};
using Command = std::variant<AuthCommand, SigAlgsQuery>;

// The core: requests become commands on a queue; answers come back on one-shots.
class ScriptedCore final : public kv::ssh::detail::SessionCore {
 public:
  ScriptedCore(asio::any_io_executor ex, kv::rt::Sender<Command> commands)
      : SessionCore(std::move(ex)), commands_(std::move(commands)) {}

  asio::awaitable<std::optional<kv::ssh::AuthReply>> authenticate(kv::ssh::AuthKind kind,
                                                                  kv::crypto::SecretBytes message) override {
    auto [tx, rx] = kv::rt::oneshot<kv::ssh::AuthReply>();
    if (!commands_.try_send(Command(AuthCommand{kind, std::move(message), std::move(tx)}))) {
      throw kv::ssh::Error::send_error();
    }
    co_return co_await rx.recv();
  }
  asio::awaitable<std::optional<std::vector<std::string>>> server_sig_algs() override {
    auto [tx, rx] = kv::rt::oneshot<std::vector<std::string>>();
    if (!commands_.try_send(Command(SigAlgsQuery{std::move(tx)}))) throw kv::ssh::Error::send_error();
    co_return co_await rx.recv();
  }
  asio::awaitable<kv::ssh::Channel> open_channel(std::shared_ptr<kv::ssh::detail::SessionLink>, std::string,
                                                 std::vector<std::uint8_t>) override {
    throw kv::ssh::Error::send_error();
  }
  asio::awaitable<std::optional<kv::ssh::detail::GlobalReply>> forward(bool, std::string, std::uint32_t) override {
    throw kv::ssh::Error::send_error();
  }
  void disconnect(std::uint32_t, std::string_view, std::string_view) override { throw kv::ssh::Error::send_error(); }
  void channel_request(kv::ssh::ChannelId, std::string_view, bool, std::span<const std::uint8_t>) override {}
  void channel_eof(kv::ssh::ChannelId) override {}
  void channel_close(kv::ssh::ChannelId) override {}
  asio::awaitable<std::size_t> channel_data(kv::ssh::detail::ChannelEndpoint&, std::span<const std::uint8_t>, bool,
                                            std::size_t) override {
    co_return 0;
  }
  void channel_released(kv::ssh::ChannelId) override {}
  void links_gone() override {}
  void end_now() { mark_ended(); }

 private:
  kv::rt::Sender<Command> commands_;
};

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
    auto [tx, rx] = kv::rt::bounded_queue<Command>(16);
    core_ = std::make_shared<ScriptedCore>(rt.executor(), std::move(tx));
    link_ = std::make_shared<kv::ssh::detail::SessionLink>(core_);
    rx_ = std::move(rx);
  }
  ~ScriptedSession() { core_->end_now(); }

  kv::ssh::Handle handle() {
    return kv::ssh::Handle(link_, std::vector<std::uint8_t>(32, 0x5a), std::make_shared<const kv::ssh::Config>());
  }
  // A handle of a session that has ended: every command fails to be handed over.
  static kv::ssh::Handle ended() { return kv::ssh::Handle(nullptr, {}, std::make_shared<const kv::ssh::Config>()); }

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
  std::shared_ptr<ScriptedCore> core_;
  std::shared_ptr<kv::ssh::detail::SessionLink> link_;
  kv::rt::Receiver<Command> rx_;
};

// The fields of a USERAUTH_REQUEST payload up to the method, then the rest.
struct UserauthRequest {
  std::string user, service, method;
  std::string algorithm;  // publickey: the signature algorithm named in the request
};
inline UserauthRequest parse_userauth(std::span<const std::uint8_t> payload) {
  kv::wire::Reader r(payload);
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

inline kv::ssh::AuthReply accepted() {
  kv::ssh::AuthReply outcome;
  outcome.state = kv::ssh::AuthReply::State::Success;
  return outcome;
}

inline key::SshKeyPair fixture_key(const std::string& name) {
  std::ifstream in(std::string(KV_SOURCE_DIR) + "/platform/keys/test/fixtures/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return key::decode_key_pair(text.str(), std::nullopt);
}

}  // namespace kelvane::test
