#include "kelvane/client/connect.hpp"

#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <exception>
#include <utility>

#include "kelvane/frame/node_error.hpp"
#include "kelvane/frame/runtime_slot.hpp"
#include "log/log.hpp"
#include "runtime/runtime.hpp"
#include "ssh/session.hpp"

namespace kelvane {
namespace {

using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;
// A struct, not a variant: `||` would merge a variant's alternatives into its own.
struct StartOutcome {
  std::optional<kv::ssh::Handle> handle;
  std::exception_ptr failure;
};

// The start with its failure as a value, so that racing it against the timer ends at
// whichever finishes first (a failed branch would leave `||` waiting for the other).
asio::awaitable<StartOutcome> start(std::shared_ptr<const kv::ssh::Config> config,
                                    std::unique_ptr<kv::stream::ByteStream> stream,
                                    std::shared_ptr<kv::ssh::Handler> handler) {
  StartOutcome outcome;
  try {
    outcome.handle.emplace(co_await kv::ssh::open_session(std::move(config), std::move(stream), std::move(handler)));
  } catch (...) {
    outcome.failure = std::current_exception();
  }
  co_return outcome;
}

asio::awaitable<void> expire(Clock::time_point deadline) {
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  co_await timer.async_wait(asio::use_awaitable);
}

// When the start is given up: at the deadline, if there is one, or when the
// environment that made the call ends.
struct GiveUp {
  bool timed_out = false;
};
asio::awaitable<GiveUp> give_up(std::optional<Clock::time_point> deadline, std::shared_ptr<ConnectUnderWay> under_way) {
  if (!deadline) {
    co_await under_way->stopped();
    co_return GiveUp{};
  }
  auto which = co_await (expire(*deadline) || under_way->stopped());
  co_return GiveUp{which.index() == 0};
}

// On a strand: the waits in the start are cancellation-safe there. Dropping the start
// releases what it still holds (the stream, before the session task took it; the
// session's last link after, which ends the session).
asio::awaitable<kv::ssh::Handle> start_until(std::optional<Clock::time_point> deadline,
                                             std::shared_ptr<const kv::ssh::Config> config,
                                             std::unique_ptr<kv::stream::ByteStream> stream,
                                             std::shared_ptr<kv::ssh::Handler> handler,
                                             kv::rt::OneshotSender<StartAbandoned> abandoned,
                                             std::shared_ptr<ConnectUnderWay> under_way) {
  auto outcome =
      co_await (start(std::move(config), std::move(stream), std::move(handler)) || give_up(deadline, under_way));
  if (outcome.index() == 1) {
    abandoned.send(StartAbandoned{});
    if (std::get<1>(outcome).timed_out) throw NodeError(Status::GenericFailure, "Connection timeout");
    // The environment has ended: nobody is left to see this.
    throw NodeError(Status::Closing, "");
  }
  auto& started = std::get<0>(outcome);
  if (started.failure) std::rethrow_exception(started.failure);
  co_return std::move(*started.handle);
}

// The start on the executor the session will live on (the stream's, or this one): the
// identification exchange registers the stream's I/O there, and the race can cancel the
// start.
asio::awaitable<SshClientValue> start_session(std::shared_ptr<const kv::ssh::Config> shared,
                                              std::unique_ptr<kv::stream::ByteStream> stream,
                                              std::optional<std::uint32_t> timeout_seconds,
                                              std::shared_ptr<kv::ssh::Handler> handler,
                                              kv::rt::OneshotSender<StartAbandoned> abandoned,
                                              std::shared_ptr<ConnectUnderWay> under_way) {
  std::optional<Clock::time_point> deadline;
  if (timeout_seconds) deadline = Clock::now() + std::chrono::seconds(*timeout_seconds);
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  auto handle = co_await asio::co_spawn(strand,
                                        start_until(deadline, std::move(shared), std::move(stream), std::move(handler),
                                                    std::move(abandoned), std::move(under_way)),
                                        asio::use_awaitable);
  co_return make_ssh_client(std::move(handle));
}

}  // namespace

asio::awaitable<SshClientValue> connect_session(transport::SshTransportValue transport, ClientOptions options,
                                                std::optional<std::uint32_t> timeout_seconds,
                                                std::shared_ptr<kv::ssh::Handler> handler,
                                                kv::rt::OneshotSender<StartAbandoned> abandoned,
                                                std::shared_ptr<ConnectUnderWay> under_way,
                                                transport::SshTransport::Turn turn) {
  std::unique_ptr<transport::TransportStream> stream;
  {
    // The record shows the transport as this call finds it when its turn comes.
    auto guard = co_await transport->lock(std::move(turn));
    KV_LOG(kv::log::Level::Debug, "kelvane", "kelvane connecting to " + transport->debug(guard));
    stream = transport->take(guard);
  }
  auto config = build_client_config(options);
  std::shared_ptr<const kv::ssh::Config> shared = std::make_shared<const kv::ssh::Config>(std::move(config));
  // A channel stream's session is where the stream lives; any other goes to the next
  // worker in the sessions' own turn.
  auto ex = stream->executor();
  if (!ex) ex = RuntimeSlot::instance().session_executor();
  if (!ex || kv::rt::running_in_this_thread(ex)) {
    co_return co_await start_session(std::move(shared), std::move(stream), timeout_seconds, std::move(handler),
                                     std::move(abandoned), std::move(under_way));
  }
  co_return co_await asio::co_spawn(ex,
                                    start_session(std::move(shared), std::move(stream), timeout_seconds,
                                                  std::move(handler), std::move(abandoned), std::move(under_way)),
                                    asio::use_awaitable);
}

}  // namespace kelvane
