// Running sessions in tests: a handler that records every event, and helpers to run a
// coroutine on a runtime and wait for it.
#pragma once

#include <asio/co_spawn.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "keys/decode.hpp"
#include "log/log.hpp"
#include "runtime/runtime.hpp"
#include "ssh/channel.hpp"
#include "ssh/error.hpp"
#include "ssh/handler.hpp"
#include "ssh/session.hpp"
#include "ssh/test/support/sshd.hpp"
#include "ssh/test/support/tcp_stream.hpp"

// ASSERT_* returns from the function, which a coroutine cannot: these co_return.
#define CO_ASSERT_TRUE(c)                  \
  if (!(c)) {                              \
    ADD_FAILURE() << "expected true: " #c; \
    co_return;                             \
  }
// When the values differ, EXPECT_EQ records the failure with both values printed, then co_return
// ends the coroutine. On a mismatch a and b are evaluated a second time inside EXPECT_EQ, so pass
// plain values.
#define CO_ASSERT_EQ(a, b) \
  if (!((a) == (b))) {     \
    EXPECT_EQ(a, b);       \
    co_return;             \
  }

namespace kv::ssh::test {

// KELVANE_LOG=kv::ssh=trace shows the library's records while a test runs.
inline const bool kLogInitialized = [] {
  // This is called from an inline variable's initializer, which has one definition across every
  // file that includes this header. It therefore runs once, during static initialization, before
  // any test body.
  kv::log::init_from_env();
  return true;
}();

template <typename F>
auto run(rt::Runtime& rt, F f) {
  // get() blocks the calling thread until the coroutine finishes on rt's executor. It returns the
  // coroutine's result, or rethrows the exception that escaped it.
  return asio::co_spawn(rt.executor(), std::move(f), asio::use_future).get();
}

inline asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  // The timer is bound to the current coroutine's executor. Only this coroutine suspends; the
  // thread keeps running other work.
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

// Every callback and accessor takes m_, so events from the session's threads and reads from the
// test thread do not overlap. cv_ wakes the wait_* methods when a session ends or a channel is
// opened.
class RecordingHandler : public Handler {
 public:
  // Keeps every data payload as it came (in its block where it had one) in `held`.
  bool hold_data = false;
  // When a callback came with a block, its SharedBytes is built over that block and the span.
  // Otherwise the payload is copied, so held entries outlive the callback either way.
  std::map<ChannelId, std::vector<rt::SharedBytes>> held;
  // What check_server_key answers; a set exception is thrown instead.
  bool accept_key = true;
  std::exception_ptr key_failure;

  asio::awaitable<bool> check_server_key(const keys::PublicKey& key) override {
    {
      std::lock_guard l(m_);
      host_keys.push_back(key);
      events.push_back("check_server_key");
    }
    // The key and event are recorded first, so a test that sets key_failure still sees which key
    // was offered. The lock scope has already closed here, so the mutex is not held while
    // throwing.
    if (key_failure) std::rethrow_exception(key_failure);
    co_return accept_key;
  }
  void channel_data(ChannelId id, std::span<const std::uint8_t> data, const rt::BlockRef& block) override {
    std::lock_guard l(m_);
    // this-> is needed because the parameter named data hides the member. Payloads append per
    // channel in arrival order, so two calls carrying "ab" and "c" leave "abc".
    this->data[id].append(data.begin(), data.end());
    events.push_back("data " + std::to_string(id));
    if (hold_data) held[id].emplace_back(block ? rt::SharedBytes(block, data) : rt::SharedBytes::copy(data));
  }
  void channel_extended_data(ChannelId id, std::uint32_t code, std::span<const std::uint8_t> data,
                             const rt::BlockRef&) override {
    std::lock_guard l(m_);
    extended[id].append(data.begin(), data.end());
    events.push_back("extended " + std::to_string(id) + " " + std::to_string(code));
  }
  void channel_eof(ChannelId id) override { note("eof " + std::to_string(id)); }
  void channel_close(ChannelId id) override { note("close " + std::to_string(id)); }
  void disconnected(const SessionEnd& end) override {
    std::lock_guard l(m_);
    // The parameter shadows the member end. Setting end before notify_all is what lets
    // wait_disconnected's predicate become true.
    this->end = end;
    events.push_back("disconnected");
    cv_.notify_all();
  }
  void forwarded_tcpip_channel_opened(Channel channel, std::string connected_address, std::uint32_t connected_port,
                                      std::string originator_address, std::uint32_t originator_port) override {
    std::lock_guard l(m_);
    events.push_back("forwarded-tcpip " + connected_address + ":" + std::to_string(connected_port));
    // opened is a queue: wait_opened takes from the front, so channels come out in the order the
    // callbacks ran.
    opened.push_back(std::move(channel));
    cv_.notify_all();
  }
  void x11_channel_opened(Channel channel, std::string originator_address, std::uint32_t originator_port) override {
    std::lock_guard l(m_);
    events.push_back("x11");
    opened.push_back(std::move(channel));
    cv_.notify_all();
  }
  void agent_channel_opened(Channel channel) override {
    std::lock_guard l(m_);
    events.push_back("agent");
    opened.push_back(std::move(channel));
    cv_.notify_all();
  }
  void auth_banner(std::string_view banner) override {
    std::lock_guard l(m_);
    banners.emplace_back(banner);
  }

  // Waits (blocking the test thread) until the session has ended.
  bool wait_disconnected(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock l(m_);
    // The predicate is checked before waiting, so a session that ended before this call returns
    // true at once. false means limit passed with end still empty.
    return cv_.wait_for(l, limit, [&] { return end.has_value(); });
  }
  std::optional<Channel> wait_opened(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock l(m_);
    // On timeout this returns nullopt and leaves the queue untouched.
    if (!cv_.wait_for(l, limit, [&] { return !opened.empty(); })) return std::nullopt;
    Channel c = std::move(opened.front());
    opened.erase(opened.begin());
    return c;
  }
  std::string data_of(ChannelId id) {
    std::lock_guard l(m_);
    // operator[] inserts an empty string for an unseen id, so a channel with no data yields "".
    return data[id];
  }
  std::vector<std::string> events_copy() {
    std::lock_guard l(m_);
    return events;
  }

  std::vector<keys::PublicKey> host_keys;
  std::map<ChannelId, std::string> data;
  std::map<ChannelId, std::string> extended;
  std::vector<std::string> events;
  std::vector<std::string> banners;
  std::optional<SessionEnd> end;
  std::vector<Channel> opened;

 private:
  void note(std::string e) {
    std::lock_guard l(m_);
    events.push_back(std::move(e));
  }
  std::mutex m_;
  std::condition_variable cv_;
};

// A configuration that offers exactly the given algorithms (empty: the defaults).
struct Offer {
  std::string kex, host_key, cipher, mac, compression;
};

inline std::shared_ptr<Config> config_offering(const Offer& o) {
  auto c = std::make_shared<Config>();
  // Each non-empty field replaces that whole preference list with its single name; empty fields
  // leave the Config defaults. Offer{.cipher = "aes128-ctr"} offers only that cipher, and default
  // lists for everything else.
  if (!o.kex.empty()) c->preferred.kex = {o.kex};
  if (!o.host_key.empty()) c->preferred.key_types = {o.host_key};
  if (!o.cipher.empty()) c->preferred.ciphers = {o.cipher};
  if (!o.mac.empty()) c->preferred.macs = {o.mac};
  if (!o.compression.empty()) c->preferred.compressions = {o.compression};
  return c;
}

inline asio::awaitable<Handle> connect(std::uint16_t port, std::shared_ptr<const Config> config,
                                       std::shared_ptr<Handler> handler) {
  auto stream = co_await TcpStream::connect(port);
  co_return co_await open_session(std::move(config), std::move(stream), std::move(handler));
}

// Reads a channel until its queue ends; returns the data, with the exit status if any.
struct ChannelOutput {
  std::string out, err;
  std::optional<std::uint32_t> exit_status;
  bool eof = false, close = false;
};
inline asio::awaitable<ChannelOutput> drain(Channel& channel) {
  ChannelOutput o;
  // The loop stops when wait() yields an empty optional. Each message is one variant alternative,
  // so at most one branch matches it, and a later ExitStatus overwrites an earlier one.
  while (auto m = co_await channel.wait()) {
    if (auto* d = std::get_if<msg::Data>(&*m)) o.out.append(d->data.begin(), d->data.end());
    if (auto* d = std::get_if<msg::ExtendedData>(&*m)) o.err.append(d->data.begin(), d->data.end());
    if (auto* s = std::get_if<msg::ExitStatus>(&*m)) o.exit_status = s->status;
    if (std::holds_alternative<msg::Eof>(*m)) o.eof = true;
    if (std::holds_alternative<msg::Close>(*m)) o.close = true;
  }
  co_return o;
}

inline std::shared_ptr<const keys::PrivateKey> user_key(const std::string& name) {
  // The file is read from key_dir() joined with name by "/", and decoded with std::nullopt as the
  // second argument.
  return std::make_shared<keys::PrivateKey>(keys::decode_secret_key(read_file(key_dir() + "/" + name), std::nullopt));
}

inline std::string error_text(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const Error& x) {
    // Library errors give their debug() text. Other std::exception types are prefixed "other: ".
    // Anything not derived from std::exception propagates out of this function.
    return x.debug();
  } catch (const std::exception& x) {
    return std::string("other: ") + x.what();
  }
}

}  // namespace kv::ssh::test
