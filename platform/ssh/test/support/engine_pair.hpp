// A session engine and a test server (ServerTransport) joined in memory, with a clock
// the test moves: no sockets, no coroutines but the ones a reply slot needs. The server
// side answers nothing on its own; the test (or fuzz input) says what it sends.
// Test-only; not thread-safe.
#pragma once

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ssh/session_engine.hpp"
#include "ssh/test/support/server_transport.hpp"
#include "ssh/userauth_messages.hpp"
#include "wire/writer.hpp"

namespace kv::ssh::test {

class EnginePair {
 public:
  using Clock = SessionEngine::Clock;

  EnginePair(const std::shared_ptr<const Config>& config, Handler& handler)
      : engine_(config, "SSH-2.0-scripted", handler), server_(config->client_id, "SSH-2.0-scripted") {
    engine_.start(now, {});
  }

  // The engine's clock, moved by the test. (The transport reads the real one when a key
  // exchange ends, so this starts from it.)
  Clock::time_point now = Clock::now();
  // The wants the engine gave, in order: "check-host-key", "started", "room <id>",
  // "disconnected". A host key is accepted when accept_key says so.
  std::vector<std::string> wants;
  bool accept_key = true;
  // The want::Room the engine waits on, until the test sees to it and calls run().
  std::optional<want::Room> room;

  SessionEngine& engine() { return engine_; }
  ServerTransport& server() { return server_; }
  // Runs the coroutines waiting on reply slots (see watch).
  void poll() {
    io_.restart();
    io_.poll();
  }

  // The first key exchange, started by the server.
  void key_exchange(const HostKeyPlay& play) {
    server_.key_exchange(play, [this] { return recv_or_throw(); });
    deliver();
  }
  // The service and a "none" login that the server accepts.
  void log_in() {
    auto request = engine_.authenticate(
        AuthKind::None,
        crypto::SecretBytes(
            wire::Writer(kMsgUserauthRequest).string("u").string("ssh-connection").string("none").take()));
    for (;;) {
      auto p = recv_or_throw();
      if (p[0] == kMsgServiceRequest) server_.send(wire::Writer(kMsgServiceAccept).string("ssh-userauth").take());
      if (p[0] == kMsgUserauthRequest) break;
    }
    server_.send(std::vector<std::uint8_t>{kMsgUserauthSuccess});
    deliver();
  }

  // Hands the server's bytes to the engine and runs it.
  void deliver() {
    auto& out = server_.out();
    auto buffer = engine_.read_buffer(out.size());
    std::copy(out.begin(), out.end(), buffer.begin());
    engine_.commit_read(out.size());
    out.clear();
    run();
  }
  // Runs the engine on what it has read, seeing to each want but Room (kept in `room`).
  void run() {
    room.reset();
    while (auto w = engine_.next(now)) {
      if (std::holds_alternative<want::CheckHostKey>(*w)) {
        wants.emplace_back("check-host-key");
        engine_.host_key_checked(accept_key);
      } else if (auto* r = std::get_if<want::Room>(&*w)) {
        wants.push_back("room " + std::to_string(r->endpoint.id));
        room.emplace(*r);
        return;
      } else if (std::holds_alternative<want::Started>(*w)) {
        wants.emplace_back("started");
      } else {
        wants.emplace_back("disconnected");
        return;
      }
    }
  }
  // The payloads the engine has sent since the last call, as the server reads them
  // (none of a key exchange the server is not running).
  std::vector<std::vector<std::uint8_t>> sent() {
    server_.feed(engine_.output());
    engine_.output().clear();
    std::vector<std::vector<std::uint8_t>> payloads;
    while (auto p = server_.next()) payloads.push_back(std::move(*p));
    return payloads;
  }
  // The message numbers of sent().
  std::vector<int> sent_numbers() {
    std::vector<int> numbers;
    for (const auto& p : sent()) numbers.push_back(p[0]);
    return numbers;
  }

  // What a reply slot gave: `answered` once the engine has answered or let the slot go
  // (`value` empty then). Look after poll().
  template <typename T>
  struct Watched {
    bool answered = false;
    std::optional<T> value;
  };
  template <typename T>
  std::shared_ptr<Watched<T>> watch(rt::LocalOneshotReceiver<T> rx) {
    auto got = std::make_shared<Watched<T>>();
    asio::co_spawn(
        io_,
        [rx = std::move(rx), got]() mutable -> asio::awaitable<void> {
          got->value = co_await rx.recv();
          got->answered = true;
        },
        asio::detached);
    poll();
    return got;
  }

 private:
  std::vector<std::uint8_t> recv_or_throw() {
    for (;;) {
      if (auto p = server_.next()) return *p;
      deliver();
      if (engine_.output().empty()) throw std::runtime_error("the engine has nothing to send");
      server_.feed(engine_.output());
      engine_.output().clear();
    }
  }

  // First: the coroutines still waiting on reply slots go last.
  asio::io_context io_;
  SessionEngine engine_;
  ServerTransport server_;
};

}  // namespace kv::ssh::test
