/*
 * Wraps one Unix socket shared by a reading half and a writing half. Each operation reports
 * failures through an error_code instead of throwing, and a read turns end of file into a zero
 * count with no error.
 */
#include "kelvane/agent/agent_socket.hpp"

#include <asio/buffer.hpp>
#include <asio/error.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

namespace kelvane::agent {

asio::awaitable<std::size_t> ReadHalf::read_some(std::span<std::uint8_t> buf, std::error_code& ec) {
  ec.clear();
  const std::size_t n = co_await socket_->async_read_some(asio::buffer(buf.data(), buf.size()),
                                                          asio::redirect_error(asio::use_awaitable, ec));
  if (ec == asio::error::eof) {
    ec.clear();
    co_return 0;
  }
  co_return n;
}

asio::awaitable<std::size_t> WriteHalf::write_some(std::span<const std::uint8_t> buf, std::error_code& ec) {
  ec.clear();
  co_return co_await socket_->async_write_some(asio::buffer(buf.data(), buf.size()),
                                               asio::redirect_error(asio::use_awaitable, ec));
}

std::pair<ReadHalf, WriteHalf> split(kv::agent::UnixSocket socket) {
  // Both halves hold this shared_ptr, so the socket lives until the later of the two is destroyed
  // or reset.
  auto shared = std::make_shared<kv::agent::UnixSocket>(std::move(socket));
  return {ReadHalf(shared), WriteHalf(shared)};
}

}  // namespace kelvane::agent
