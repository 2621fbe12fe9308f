// The session's loop: the driver's tasks (see detail/session_driver.hpp), the end
// sequence, and open_session.
#include "ssh/session.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/redirect_error.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "error/debug.hpp"
#include "log/log.hpp"
#include "runtime/race.hpp"
#include "ssh/detail/session_driver.hpp"
#include "ssh/error.hpp"
#include "ssh/ident.hpp"

namespace kv::ssh {

namespace detail {

SessionLink::~SessionLink() {
  auto c = core;
  c->run_on_session([c] { c->links_gone(); });
}

namespace {

using stream::write_all;

// Reads: the size of one read while data flows, and while the connection idles (so an
// idle connection keeps no large buffer).
constexpr std::size_t kReadSizeMax = 256 * 1024;
constexpr std::size_t kReadSizeIdle = 4 * 1024;
// Write buffers larger than this are let go once the writer has had nothing to write for
// kWriteBufferLinger: kept while data flows (a bulk upload reuses them, rather than
// growing new ones after every pause for the server's window), gone from a quiet one.
constexpr std::size_t kKeepWriteBuffer = 16 * 1024;
constexpr std::chrono::seconds kWriteBufferLinger{2};

// Our ACKs go out at once: a server under Nagle holds a small message back until the
// one before it is acknowledged, and a delayed ACK would cost each such exchange 40 ms.
// Linux turns quick ACKs off again on its own, so this is re-armed after reads.
void quick_ack(int fd) {
#ifdef TCP_QUICKACK
  if (fd < 0) return;
  int one = 1;
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
#else
  (void)fd;
#endif
}

}  // namespace

SessionDriver::SessionDriver(const asio::any_io_executor& ex, std::shared_ptr<const Config> config,
                             std::shared_ptr<stream::ByteStream> stream, std::shared_ptr<Handler> handler,
                             std::string server_id, std::vector<std::uint8_t> leftover, int socket_fd)
    : SessionCore(ex),
      config_(std::move(config)),
      stream_(std::move(stream)),
      handler_(std::move(handler)),
      engine_(config_, std::move(server_id), *handler_),
      timer_(ex, Clock::time_point::max()),
      leftover_(std::move(leftover)),
      read_size_(kReadSizeIdle),
      socket_fd_(socket_fd) {}

rt::LocalOneshotReceiver<std::vector<std::uint8_t>> SessionDriver::started() {
  auto [tx, rx] = rt::local_oneshot<std::vector<std::uint8_t>>();
  started_ = std::move(tx);
  return std::move(rx);
}

void SessionDriver::release_state() {
  handler_.reset();
  stream_.reset();
}

void SessionDriver::require_open() const {
  if (ending_) throw Error::send_error();
}

void SessionDriver::end(std::exception_ptr failure) {
  if (ending_) return;
  ending_ = true;
  engine_.stop();
  failure_ = failure ? session_failure(std::move(failure)) : nullptr;
  end_wake_.notify();
}

// ---- the tasks ----

asio::awaitable<std::exception_ptr> SessionDriver::run() {
  auto self = shared_from_this();
  // Ends the session even when this task is destroyed with its runtime; the handler and
  // the stream go with it then too (a channel the handler keeps holds the session).
  struct Finish {
    SessionDriver* driver;
    ~Finish() {
      driver->finish();
      driver->release_state();
    }
  } finish_guard{this};

  engine_.start(Clock::now(), leftover_);
  leftover_ = {};
  writer_wake_.notify();
  co_await rt::race(writer(), until_end());

  KV_LOG(kv::log::Level::Trace, kLogTarget, "disconnected");
  finish();
  std::exception_ptr failure = failure_;
  try {
    co_await stream_->shutdown();
  } catch (...) {
    // The end is reported as it came all the same: a stream that will not end its
    // sending side changes nothing for the caller.
    KV_LOG(kv::log::Level::Debug, kLogTarget,
           "stream shutdown failed " + handler_->render_failure(session_failure(std::current_exception())));
  }
  if (failure && !engine_.started()) {
    KV_LOG(kv::log::Level::Debug, kLogTarget, "disconnected during handshake " + handler_->render_failure(failure));
    co_return failure;
  }
  SessionEnd end;
  if (failure) {
    KV_LOG(kv::log::Level::Debug, kLogTarget, "disconnected " + handler_->render_failure(failure));
    end.failure = failure;
  } else {
    end.received = engine_.disconnect_received();
  }
  try {
    handler_->disconnected(end);
  } catch (...) {
    co_return std::current_exception();
  }
  co_return failure ? std::make_exception_ptr(Error::disconnect()) : nullptr;
}

// The reader and the timer run until the session ends. Then the writer, which races
// this, stops at once after a failure; without one, our last output (a DISCONNECT behind
// what was queued) has the end's grace to go out: the writer ends the race once it has
// written it, or the grace runs out first and the writer is stopped, so that a server
// that reads nothing more (its window shut, our send buffer full) does not hold the end.
asio::awaitable<void> SessionDriver::until_end() {
  co_await rt::race(reader(), timers(), until_ending());
  if (failure_) {
    engine_.output().clear();
    co_return;
  }
  writer_stop_ = true;
  writer_wake_.notify();
  asio::steady_timer grace(co_await asio::this_coro::executor, config_->end_grace);
  co_await grace.async_wait(asio::use_awaitable);
}

asio::awaitable<void> SessionDriver::until_ending() {
  while (!ending_) co_await end_wake_.wait();
}

// The end of the session's state: requests still waiting fail (their reply paths go),
// every channel queue ends, writers waiting on a window wake up to fail.
void SessionDriver::finish() {
  ending_ = true;
  engine_.stop();
  mark_ended();
  started_.reset();
  engine_.finish();
}

asio::awaitable<void> SessionDriver::reader() {
  try {
    co_await process_input();
    while (!ending_) {
      if (handler_->pause_reading([weak = weak_from_this()] {
            auto driver = weak.lock();
            if (!driver) return;
            driver->run_on_session([driver] { driver->resume_reading_.notify(); });
          })) {
        co_await resume_reading_.wait();
        continue;
      }
      auto buffer = engine_.read_buffer(read_size_);
      const std::size_t n = co_await stream_->read_some(buffer);
      if (ending_) break;
      if (n == 0) engine_.end_of_stream();
      engine_.commit_read(n);
      // Larger reads while data flows, small ones again when it stops.
      bool slowed = false;
      if (n == buffer.size() && read_size_ < kReadSizeMax) {
        read_size_ *= 2;
      } else if (n < buffer.size() / 4 && read_size_ > kReadSizeIdle) {
        read_size_ /= 2;
        slowed = read_size_ == kReadSizeIdle;
      }
      if (socket_fd_ >= 0) quick_ack(socket_fd_);
      co_await process_input();
      // Back to small reads: the large buffer of the busy time goes (once emptied).
      if (slowed) engine_.release_read_buffer();
    }
  } catch (const std::system_error& e) {
    if (!(ending_ && e.code() == asio::error::operation_aborted)) end(std::current_exception());
  } catch (...) {
    end(std::current_exception());
  }
}

// Lets the engine process what has been read, and does what it wants meanwhile.
asio::awaitable<void> SessionDriver::process_input() {
  while (auto want = engine_.next(Clock::now())) {
    // What the engine has sent so far goes out while the session waits.
    writer_wake_.notify();
    if (auto* check = std::get_if<want::CheckHostKey>(&*want)) {
      const bool accepted = co_await handler_->check_server_key(check->key);
      engine_.host_key_checked(accepted);
    } else if (auto* room = std::get_if<want::Room>(&*want)) {
      // A full queue makes the whole session wait for its consumer.
      co_await room->endpoint.queue.send(std::move(room->message));
    } else if (std::holds_alternative<want::Started>(*want)) {
      started_.send(engine_.session_id());
    } else {
      end(nullptr);  // the server's DISCONNECT
      co_return;
    }
  }
  writer_wake_.notify();
  deadlines_moved();
}

asio::awaitable<void> SessionDriver::writer() {
  try {
    for (;;) {
      while (engine_.output().empty()) {
        if (writer_stop_) co_return;
        if (!release_buffers_at_ &&
            (writing_.capacity() > kKeepWriteBuffer || engine_.output().capacity() > kKeepWriteBuffer)) {
          release_buffers_at_ = Clock::now() + kWriteBufferLinger;
          deadlines_moved();
        }
        co_await writer_wake_.wait();
      }
      writing_.clear();
      writing_.swap(engine_.output());
      // Data flows: the buffers stay. (Small writes, a keepalive say, do not hold them.)
      if (writing_.size() > kKeepWriteBuffer) release_buffers_at_.reset();
      co_await write_all(*stream_, writing_);
      co_await stream_->flush();
      engine_.written(Clock::now());
    }
  } catch (const std::system_error& e) {
    if (!(ending_ && e.code() == asio::error::operation_aborted)) end(std::current_exception());
  } catch (...) {
    end(std::current_exception());
  }
}

asio::awaitable<void> SessionDriver::timers() {
  try {
    while (!ending_) {
      armed_ = next_deadline().value_or(Clock::time_point::max());
      timer_.expires_at(armed_);
      asio::error_code ec;
      co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      armed_ = Clock::time_point::max();
      if (ending_) break;
      if (ec) continue;  // moved: look again
      on_timers(Clock::now());
    }
  } catch (...) {
    end(std::current_exception());
  }
}

void SessionDriver::deadlines_moved() {
  const auto d = next_deadline();
  if (d && *d < armed_) timer_.cancel();
}

std::optional<SessionDriver::Clock::time_point> SessionDriver::next_deadline() const {
  const auto d = engine_.next_deadline();
  if (!release_buffers_at_) return d;
  return d ? std::min(*d, *release_buffers_at_) : release_buffers_at_;
}

void SessionDriver::on_timers(Clock::time_point now) {
  engine_.on_timer(now);
  if (release_buffers_at_ && now >= *release_buffers_at_) {
    release_buffers_at_.reset();
    // Only from a writer parked with nothing to write (a running write uses `writing_`);
    // otherwise it looks again when it next parks.
    if (writer_wake_.waiting() && engine_.output().empty()) {
      WireBytes().swap(writing_);
      WireBytes().swap(engine_.output());
    }
  }
  writer_wake_.notify();
}

namespace {

// The context's own executor under the caller's (which may be a strand of it).
asio::any_io_executor context_executor(const asio::any_io_executor& caller) {
  using IoExecutor = asio::io_context::executor_type;
  if (auto* io = caller.target<IoExecutor>()) return *io;
  if (auto* strand = caller.target<asio::strand<IoExecutor>>()) return strand->get_inner_executor();
  if (auto* strand = caller.target<asio::strand<asio::any_io_executor>>()) return strand->get_inner_executor();
  return caller;
}

}  // namespace
}  // namespace detail

asio::awaitable<Handle> open_session(std::shared_ptr<const Config> config, std::unique_ptr<stream::ByteStream> stream,
                                     std::shared_ptr<Handler> handler) {
  auto caller = co_await asio::this_coro::executor;
  asio::any_io_executor ex = stream->executor();
  if (!ex) ex = detail::context_executor(caller);
  if (!rt::running_in_this_thread(ex)) {
    // The session lives on its stream's executor: the identification exchange too, so
    // that the stream's I/O is registered there from its first read.
    co_return co_await asio::co_spawn(ex, open_session(std::move(config), std::move(stream), std::move(handler)),
                                      asio::use_awaitable);
  }

  KV_LOG(kv::log::Level::Debug, kLogTarget, "ssh id = " + err::quote(config->client_id));
  IdentificationReader ident;
  try {
    const std::string line = identification_line(config->client_id);
    co_await stream::write_all(
        *stream, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(line.data()), line.size()));
    co_await stream->flush();
    while (!ident.done()) {
      const std::size_t n = co_await stream->read_some(ident.buffer());
      if (n == 0) ident.end_of_stream();
      ident.commit(n);
    }
  } catch (const stream::StreamError& e) {
    throw Error::io(e.error());
  }

  auto leftover = ident.leftover();
  const int fd = stream->socket_descriptor();
  auto driver = std::make_shared<detail::SessionDriver>(
      ex, config, std::shared_ptr<stream::ByteStream>(std::move(stream)), std::move(handler), ident.server_id(),
      std::vector<std::uint8_t>(leftover.begin(), leftover.end()), fd);
  auto link = std::make_shared<detail::SessionLink>(driver);
  driver->set_link(link);
  auto started = driver->started();
  auto [result_tx, result_rx] = rt::local_oneshot<std::exception_ptr>();
  asio::co_spawn(
      ex,
      [driver, result_tx = std::move(result_tx)]() mutable -> asio::awaitable<void> {
        auto failure = co_await driver->run();
        // The session's state (the handler, the stream) goes before the result.
        driver->release_state();
        driver.reset();
        result_tx.send(std::move(failure));
      },
      asio::detached);

  auto session_id = co_await started.recv();
  if (session_id) co_return Handle(std::move(link), std::move(*session_id), std::move(config));

  KV_LOG(kv::log::Level::Debug, kLogTarget, "kex_done_signal sender was dropped " + Error::recv_error().debug());
  link.reset();
  auto result = co_await result_rx.recv();
  if (!result) throw Error(ErrorCode::Join);
  if (*result) std::rethrow_exception(*result);
  throw Error::disconnect();
}

}  // namespace kv::ssh
