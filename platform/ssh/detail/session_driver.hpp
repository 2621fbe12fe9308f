// The session's driver: one per connection, on the executor of its stream. It does the
// session's I/O and runs its engine (session_engine.hpp), which holds the protocol state
// and policy. Three tasks run it, all on that one thread, so every hand-off between them
// is a plain call or a same-thread post:
//   the reader   reads straight into the transport's buffer, lets the engine process
//                every complete packet at once and does what the engine wants next (ask
//                the handler about the host key, wait for room in a full channel queue);
//                before each read it asks the handler whether it may go on;
//   the writer   writes each batch of output whole (the transport's buffer is swapped
//                out, not copied) while the reader goes on;
//   the timer    one timer for the earliest deadline, moved as deadlines move.
// run() and the tasks are in session.cpp; the calls of Handles and Channels, which run
// on the same thread and call into the driver directly, in session_calls.cpp.
// Internal to the library.
#pragma once

#include <asio/steady_timer.hpp>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include "runtime/local_event.hpp"
#include "runtime/local_oneshot.hpp"
#include "ssh/config.hpp"
#include "ssh/detail/link.hpp"
#include "ssh/error.hpp"
#include "ssh/handler.hpp"
#include "ssh/session_engine.hpp"
#include "ssh/wire_bytes.hpp"
#include "stream/byte_stream.hpp"

namespace kv::ssh::detail {

class SessionDriver final : public SessionCore, public std::enable_shared_from_this<SessionDriver> {
 public:
  using Clock = std::chrono::steady_clock;

  SessionDriver(const asio::any_io_executor& ex, std::shared_ptr<const Config> config,
                std::shared_ptr<stream::ByteStream> stream, std::shared_ptr<Handler> handler, std::string server_id,
                std::vector<std::uint8_t> leftover, int socket_fd);

  void set_link(std::weak_ptr<SessionLink> link) { engine_.set_link(std::move(link)); }
  // The session id, once the first key exchange is done; nullopt when the session ended
  // before.
  rt::LocalOneshotReceiver<std::vector<std::uint8_t>> started();
  // The session: returns its own failure (for a start still waiting), nullptr when it
  // ended without one.
  asio::awaitable<std::exception_ptr> run();
  // After run(): the handler and the stream go (the stream's release runs here).
  void release_state();

  // SessionCore (session_calls.cpp).
  asio::awaitable<std::optional<AuthReply>> authenticate(AuthKind kind, crypto::SecretBytes message) override;
  asio::awaitable<std::optional<std::vector<std::string>>> server_sig_algs() override;
  asio::awaitable<Channel> open_channel(std::shared_ptr<SessionLink> link, std::string type,
                                        std::vector<std::uint8_t> type_data) override;
  asio::awaitable<std::optional<GlobalReply>> forward(bool cancel, std::string address, std::uint32_t port) override;
  void disconnect(std::uint32_t reason, std::string_view description, std::string_view language_tag) override;
  void channel_request(ChannelId id, std::string_view name, bool want_reply,
                       std::span<const std::uint8_t> fields) override;
  void channel_eof(ChannelId id) override;
  void channel_close(ChannelId id) override;
  asio::awaitable<std::size_t> channel_data(ChannelEndpoint& endpoint, std::span<const std::uint8_t> data, bool all,
                                            std::size_t step) override;
  void channel_released(ChannelId id) override;
  void links_gone() override;

 private:
  void require_open() const;
  // The first end wins; run() does the rest. A stream or packet failure is reported as
  // this library's Error.
  void end(std::exception_ptr failure);
  // Runs a command of a caller on the engine: a failure that is the session's (not the
  // caller's argument) ends the session and throws SendError; what it sent goes out.
  template <typename F>
  void step(F f);

  asio::awaitable<void> reader();
  asio::awaitable<void> writer();
  asio::awaitable<void> timers();
  asio::awaitable<void> until_end();
  asio::awaitable<void> until_ending();
  asio::awaitable<void> process_input();
  void on_timers(Clock::time_point now);
  std::optional<Clock::time_point> next_deadline() const;
  // A deadline may have come nearer: the timer looks again.
  void deadlines_moved();
  void finish();

  std::shared_ptr<const Config> config_;
  std::shared_ptr<stream::ByteStream> stream_;
  std::shared_ptr<Handler> handler_;
  SessionEngine engine_;
  asio::steady_timer timer_;
  Clock::time_point armed_ = Clock::time_point::max();
  std::vector<std::uint8_t> leftover_;
  rt::LocalOneshotSender<std::vector<std::uint8_t>> started_;

  bool ending_ = false;  // end() was called: no new requests
  std::exception_ptr failure_;

  rt::LocalEvent end_wake_;
  rt::LocalEvent writer_wake_;
  rt::LocalEvent resume_reading_;
  bool writer_stop_ = false;
  WireBytes writing_;
  std::optional<Clock::time_point> release_buffers_at_;  // set while the parked writer holds large buffers
  std::size_t read_size_;
  int socket_fd_;
};

template <typename F>
void SessionDriver::step(F f) {
  try {
    f();
  } catch (const Error& e) {
    if (e.code() == ErrorCode::MessageTooLarge) throw;
    end(std::current_exception());
    throw Error::send_error();
  } catch (...) {
    end(std::current_exception());
    throw Error::send_error();
  }
  if (!engine_.output().empty()) writer_wake_.notify();
}

}  // namespace kv::ssh::detail
