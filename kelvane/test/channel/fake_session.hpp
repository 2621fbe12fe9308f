// A stand-in for the SSH library's session in the channel unit tests: a session core
// whose real Channels hand their messages to a queue the test reads, whose incoming
// queues the test fills (as the session delivers the server's messages), and whose send
// windows the test sets and grows. Also a runtime and small helpers to run coroutines
// on it.
#pragma once

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "runtime/on_executor.hpp"
#include "test_support/queue.hpp"
#include "runtime/runtime.hpp"
#include "ssh/channel.hpp"
#include "ssh/connection_messages.hpp"
#include "ssh/detail/link.hpp"
#include "ssh/error.hpp"
#include "wire/reader.hpp"
#include "wire/writer.hpp"

namespace kelvane::test {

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

// A message a channel handed to the session: number, channel id, the rest.
struct ChannelCommand {
  kv::ssh::ChannelId id = 0;
  std::uint8_t message = 0;
  std::vector<std::uint8_t> tail;
};

class FakeCore final : public kv::ssh::detail::SessionCore {
 public:
  struct Window {
    std::uint32_t window = 0;
    std::uint32_t max_packet = 32768;
    bool closed = false;
    std::shared_ptr<kv::ssh::detail::ChannelEndpoint> endpoint;
  };

  FakeCore(asio::any_io_executor ex, kv::rt::Sender<ChannelCommand> out)
      : SessionCore(std::move(ex)), out_(std::move(out)) {}

  // On the session's executor, all of them.
  std::map<kv::ssh::ChannelId, Window> windows;
  bool ended_here = false;
  void end_now() {
    ended_here = true;
    mark_ended();
    for (auto& [id, w] : windows) w.endpoint->wake.notify();
  }

  asio::awaitable<std::optional<kv::ssh::AuthReply>> authenticate(kv::ssh::AuthKind, kv::crypto::SecretBytes) override {
    throw kv::ssh::Error::send_error();
  }
  asio::awaitable<std::optional<std::vector<std::string>>> server_sig_algs() override {
    throw kv::ssh::Error::send_error();
  }
  asio::awaitable<kv::ssh::Channel> open_channel(std::shared_ptr<kv::ssh::detail::SessionLink>, std::string,
                                                 std::vector<std::uint8_t>) override {
    throw kv::ssh::Error::send_error();
  }
  asio::awaitable<std::optional<kv::ssh::detail::GlobalReply>> forward(bool, std::string, std::uint32_t) override {
    throw kv::ssh::Error::send_error();
  }
  void disconnect(std::uint32_t, std::string_view, std::string_view) override { throw kv::ssh::Error::send_error(); }
  void channel_request(kv::ssh::ChannelId id, std::string_view name, bool want_reply,
                       std::span<const std::uint8_t> fields) override {
    kv::wire::Writer w;
    w.string(name).boolean(want_reply).raw(fields);
    put(id, kv::ssh::kMsgChannelRequest, w.take());
  }
  void channel_eof(kv::ssh::ChannelId id) override {
    put(id, kv::ssh::kMsgChannelEof, {});
    windows[id].closed = true;
  }
  void channel_close(kv::ssh::ChannelId id) override {
    put(id, kv::ssh::kMsgChannelClose, {});
    windows[id].closed = true;
  }
  asio::awaitable<std::size_t> channel_data(kv::ssh::detail::ChannelEndpoint& endpoint,
                                            std::span<const std::uint8_t> data, bool all, std::size_t step) override {
    std::size_t sent = 0;
    while (sent < data.size()) {
      Window& w = windows[endpoint.id];
      if (ended_here || w.closed) throw kv::ssh::Error::send_error();
      if (w.window == 0) {
        if (sent > 0 && !all) break;
        co_await endpoint.wake.wait();
        continue;
      }
      const std::size_t upto = step ? std::min(data.size(), (sent / step + 1) * step) : data.size();
      const std::uint32_t n = kv::ssh::next_data_chunk(upto - sent, w.window, w.max_packet);
      kv::wire::Writer tail;
      tail.string(data.subspan(sent, n));
      put(endpoint.id, kv::ssh::kMsgChannelData, tail.take());
      w.window -= n;
      sent += n;
    }
    co_return sent;
  }
  void channel_released(kv::ssh::ChannelId id) override {
    if (auto it = windows.find(id); it != windows.end()) it->second.endpoint->queue.reset();
  }
  void links_gone() override {}

 private:
  void put(kv::ssh::ChannelId id, std::uint8_t message, std::vector<std::uint8_t> tail) {
    if (ended_here) throw kv::ssh::Error::send_error();
    (void)out_.try_send(ChannelCommand{id, message, std::move(tail)});
  }
  kv::rt::Sender<ChannelCommand> out_;
};

// One channel as the session sees it. Every member runs its work on the session's
// executor and may be called from any thread.
struct ChannelEnd {
  std::shared_ptr<FakeCore> core;
  kv::ssh::ChannelId id = 0;

  template <typename F>
  auto on_session(F f) {
    return asio::co_spawn(
               core->executor(), [f = std::move(f)]() mutable -> asio::awaitable<decltype(f())> { co_return f(); },
               asio::use_future)
        .get();
  }
  kv::ssh::detail::ChannelEndpoint& endpoint() { return *core->windows[id].endpoint; }

  // The session delivers one message (waiting while the queue is full). Runs on a task.
  asio::awaitable<void> deliver(kv::ssh::ChannelMsg m) {
    auto c = core;
    auto i = id;
    auto body = [](std::shared_ptr<FakeCore> c2, kv::ssh::ChannelId i2,
                   kv::ssh::ChannelMsg m2) -> asio::awaitable<void> {
      co_await c2->windows[i2].endpoint->queue.send(std::move(m2));
    };
    co_await kv::rt::on_executor(core->executor(), body(c, i, std::move(m)));
  }
  // The same without waiting: false when the queue is full or closed.
  bool try_deliver(kv::ssh::ChannelMsg m) {
    return on_session([this, &m] { return endpoint().queue.try_send(std::move(m)); });
  }
  bool is_closed() {
    return on_session([this] { return endpoint().queue.is_closed(); });
  }
  void grow_window(std::uint32_t bytes) {
    on_session([this, bytes] {
      core->windows[id].window += bytes;
      endpoint().wake.notify();
      return 0;
    });
  }
  // The server's CLOSE: queued, then the queue ends and writes fail.
  void server_close() {
    on_session([this] {
      (void)endpoint().queue.try_send(kv::ssh::msg::Close{});
      endpoint().queue.reset();
      core->windows[id].closed = true;
      endpoint().wake.notify();
      return 0;
    });
  }
};

class FakeSession {
 public:
  explicit FakeSession(kv::rt::Runtime& rt) {
    auto [tx, rx] = kv::rt::unbounded_queue<ChannelCommand>();
    core_ = std::make_shared<FakeCore>(rt.executor(), std::move(tx));
    link_ = std::make_shared<kv::ssh::detail::SessionLink>(core_);
    rx_ = std::move(rx);
  }
  ~FakeSession() { end(); }

  // An open channel with the server's window and maximum packet size.
  kv::ssh::Channel open(kv::ssh::ChannelId id, ChannelEnd& end, std::uint32_t window = 1u << 21,
                        std::uint32_t max_packet = 32768, std::size_t queue_capacity = 100) {
    end.core = core_;
    end.id = id;
    return end.on_session([&] {
      auto [tx, rx] = kv::rt::local_queue<kv::ssh::ChannelMsg>(queue_capacity);
      auto endpoint = std::make_shared<kv::ssh::detail::ChannelEndpoint>();
      endpoint->id = id;
      endpoint->queue = std::move(tx);
      core_->windows[id] = FakeCore::Window{window, max_packet, false, endpoint};
      return kv::ssh::Channel(id, link_, endpoint, std::move(rx));
    });
  }

  // The next message handed to the session, waiting up to `ms`.
  std::optional<ChannelCommand> next(int ms = 2000) {
    std::optional<ChannelCommand> out;
    eventually([&] { return static_cast<bool>(out = rx_.try_recv()); }, ms);
    return out;
  }
  ChannelCommand next_channel_command(int ms = 2000) { return next(ms).value_or(ChannelCommand{}); }
  bool idle(int ms = 100) { return !next(ms); }

  // The session ends: every channel's calls fail from now on.
  void end() {
    if (core_->ended()) return;
    asio::co_spawn(
        core_->executor(),
        [c = core_]() -> asio::awaitable<void> {
          c->end_now();
          co_return;
        },
        asio::use_future)
        .get();
  }

 private:
  std::shared_ptr<FakeCore> core_;
  std::shared_ptr<kv::ssh::detail::SessionLink> link_;
  kv::rt::Receiver<ChannelCommand> rx_;
};

// A CHANNEL_REQUEST as the session would put it on the wire: name, want-reply, fields.
struct Request {
  std::string name;
  bool want_reply = false;
  std::vector<std::uint8_t> fields;
};
inline std::optional<Request> as_request(const ChannelCommand& c) {
  if (c.message != kv::ssh::kMsgChannelRequest) return std::nullopt;
  kv::wire::Reader r(c.tail);
  Request out;
  out.name = r.string();
  out.want_reply = r.boolean();
  auto rest = r.rest();
  out.fields.assign(rest.begin(), rest.end());
  return out;
}

}  // namespace kelvane::test
