// A stand-in for the SSH library's session task in the channel unit tests: real
// Channels whose commands land in a queue the test reads, whose incoming queue the test
// fills (as the session delivers the server's messages), and whose send window the test
// sets and grows. Also a runtime and small helpers to run coroutines on it.
#pragma once

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "runtime/channel.hpp"
#include "runtime/runtime.hpp"
#include "ssh/channel.hpp"
#include "ssh/connection.hpp"
#include "ssh/detail/link.hpp"
#include "ssh/detail/wire.hpp"

namespace kelvane::test {

using kv::ssh::detail::ChannelCommand;
using kv::ssh::detail::Command;

template <typename F>
auto spawn(kv::rt::Runtime& rt, F f) {
  return asio::co_spawn(rt.executor(), std::move(f), asio::use_future);
}
template <typename F>
auto run(kv::rt::Runtime& rt, F f) {
  return spawn(rt, std::move(f)).get();
}

// Polls `done` until it holds or `ms` pass.
template <typename P>
bool eventually(P done, int ms = 5000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// One channel as the session sees it: the sending side of its incoming queue and its
// send window.
struct ChannelEnd {
  kv::rt::Sender<kv::ssh::ChannelMsg> queue;
  std::shared_ptr<kv::ssh::detail::ChannelState> state;

  void grow_window(std::uint32_t bytes) {
    {
      std::lock_guard lock(state->m);
      state->remote_window += bytes;
    }
    state->changed.notify_one();
  }
  // The server's CLOSE: queued, then the queue ends and writes fail.
  void server_close() {
    (void)queue.try_send(kv::ssh::msg::Close{});
    state->close();
    queue.reset();
  }
};

class FakeSession {
 public:
  explicit FakeSession(kv::rt::Runtime& rt) {
    auto [tx, rx] = kv::rt::bounded_channel<Command>(16);
    link_ = std::make_shared<kv::ssh::detail::SessionLink>();
    link_->commands = std::move(tx);
    link_->executor = rt.executor();
    rx_ = std::move(rx);
  }

  // An open channel with the server's window and maximum packet size.
  kv::ssh::Channel open(kv::ssh::ChannelId id, ChannelEnd& end, std::uint32_t window = 1u << 21,
                        std::uint32_t max_packet = 32768, std::size_t queue_capacity = 100) {
    auto [tx, rx] = kv::rt::bounded_channel<kv::ssh::ChannelMsg>(queue_capacity);
    auto state = std::make_shared<kv::ssh::detail::ChannelState>();
    state->remote_window = window;
    state->remote_max_packet = max_packet;
    end.queue = std::move(tx);
    end.state = state;
    states_.push_back(state);
    return kv::ssh::Channel(id, link_, std::move(state), std::move(rx));
  }

  // The next command handed to the session, waiting up to `ms`.
  std::optional<Command> next(int ms = 2000) {
    std::optional<Command> out;
    eventually([&] { return static_cast<bool>(out = rx_.try_recv()); }, ms);
    return out;
  }
  // The next command, which must be a channel message.
  ChannelCommand next_channel_command(int ms = 2000) {
    auto c = next(ms);
    if (!c || !std::holds_alternative<ChannelCommand>(*c)) return ChannelCommand{0, 0, {}};
    return std::get<ChannelCommand>(std::move(*c));
  }
  bool idle(int ms = 100) { return !next(ms); }

  // The session ends: its command queue refuses, every channel's writes fail.
  void end() {
    rx_.close();
    while (rx_.try_recv()) {
    }
    for (auto& s : states_) s->close();
  }

 private:
  std::shared_ptr<kv::ssh::detail::SessionLink> link_;
  kv::rt::Receiver<Command> rx_;
  std::vector<std::shared_ptr<kv::ssh::detail::ChannelState>> states_;
};

// A CHANNEL_REQUEST as the session would put it on the wire: name, want-reply, fields.
struct Request {
  std::string name;
  bool want_reply = false;
  std::vector<std::uint8_t> fields;
};
inline std::optional<Request> as_request(const ChannelCommand& c) {
  if (c.message != kv::ssh::kMsgChannelRequest) return std::nullopt;
  kv::ssh::detail::Reader r(c.tail);
  Request out;
  out.name = r.string();
  out.want_reply = r.boolean();
  auto rest = r.rest();
  out.fields.assign(rest.begin(), rest.end());
  return out;
}

}  // namespace kelvane::test
