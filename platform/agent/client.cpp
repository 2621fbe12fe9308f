/*
 * Sends one SSH agent request at a time over a Unix socket: exchange holds the async mutex while
 * it writes the whole frame and reads until AnswerReader has a complete message.
 * request_identities and sign hand that message to the answer parsers. Socket and mutex share a
 * heap State, which into_socket takes out.
 */
#include "agent/client.hpp"

#include <asio/buffer.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "agent/answers.hpp"
#include "keys/error.hpp"
#include "runtime/mutex.hpp"

namespace kv::agent {

struct AgentClient::State {
  explicit State(UnixSocket s) : socket(std::move(s)) {}
  UnixSocket socket;
  rt::AsyncMutex mutex;
};

AgentClient::AgentClient(UnixSocket socket) : state_(std::make_unique<State>(std::move(socket))) {}
AgentClient::AgentClient() = default;
AgentClient::AgentClient(AgentClient&&) noexcept = default;
AgentClient& AgentClient::operator=(AgentClient&&) noexcept = default;
AgentClient::~AgentClient() = default;

asio::awaitable<Message> AgentClient::exchange(std::vector<std::uint8_t> request) {
  if (!state_)
    throw keys::KeyError(err::IoError::with_message(err::ErrorKind::NotConnected, "agent client has no socket"));
  // Held until return, across the write and every read, so concurrent callers cannot interleave
  // their frames.
  auto guard = co_await state_->mutex.lock();
  auto& socket = state_->socket;
  // Half an exchange leaves the stream out of step: close it so nothing later reads
  // the rest of this answer as its own.
  struct CloseUnlessDone {
    UnixSocket& socket;
    bool done = false;
    // Declared after the lock guard, so it runs first: a throw from the write or a read, or
    // destruction of the suspended coroutine, closes the socket before the next waiter gets the
    // mutex.
    ~CloseUnlessDone() {
      if (!done) {
        asio::error_code ignored;
        socket.close(ignored);
      }
    }
  } close_guard{socket};

  asio::error_code ec;
  co_await asio::async_write(socket, asio::buffer(request), asio::redirect_error(asio::use_awaitable, ec));
  if (ec) throw keys::KeyError(err::IoError::from(ec));

  AnswerReader reader;
  // want() names the buffer still to fill; at end of stream asio reports eof in ec, so an answer
  // cut short becomes an IO error.
  while (!reader.done()) {
    auto into = reader.want();
    const std::size_t n = co_await socket.async_read_some(asio::buffer(into.data(), into.size()),
                                                          asio::redirect_error(asio::use_awaitable, ec));
    if (ec) throw keys::KeyError(err::IoError::from(ec));
    reader.got(n);
  }
  close_guard.done = true;
  co_return reader.take();
}

asio::awaitable<std::vector<Identity>> AgentClient::request_identities() {
  const Message answer = co_await exchange(request_identities_frame());
  co_return parse_identities_answer(answer);
}

asio::awaitable<std::vector<std::uint8_t>> AgentClient::sign(std::span<const std::uint8_t> key_blob,
                                                             std::span<const std::uint8_t> data, std::uint32_t flags) {
  const Message answer = co_await exchange(sign_request_frame(key_blob, data, flags));
  co_return parse_sign_response(answer);
}

UnixSocket AgentClient::into_socket() && {
  // Leaves state_ null, so any later exchange throws NotConnected.
  auto state = std::move(state_);
  return std::move(state->socket);
}

}  // namespace kv::agent
