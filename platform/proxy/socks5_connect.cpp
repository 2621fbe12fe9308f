#include "proxy/socks5_connect.hpp"

#include <asio/buffer.hpp>
#include <asio/error.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "proxy/socks_error.hpp"

namespace kv::proxy {

namespace {

err::IoError io_error(const asio::error_code& ec) {
  if (ec == asio::error::eof) return err::IoError::of_kind(err::ErrorKind::UnexpectedEof);
  return err::IoError::from(ec);
}

asio::awaitable<void> read_exact(asio::ip::tcp::socket& socket, std::span<std::uint8_t> out) {
  asio::error_code ec;
  co_await asio::async_read(socket, asio::buffer(out.data(), out.size()),
                            asio::redirect_error(asio::use_awaitable, ec));
  if (ec) throw SocksError::io(io_error(ec));
}

asio::awaitable<void> write_all(asio::ip::tcp::socket& socket, std::span<const std::uint8_t> bytes) {
  asio::error_code ec;
  co_await asio::async_write(socket, asio::buffer(bytes.data(), bytes.size()),
                             asio::redirect_error(asio::use_awaitable, ec));
  if (ec) throw SocksError::io(io_error(ec));
}

}  // namespace

asio::awaitable<void> socks5_handshake(asio::ip::tcp::socket& socket, const TargetAddr& target) {
  co_await write_all(socket, kGreeting);
  std::array<std::uint8_t, 2> method{};
  co_await read_exact(socket, method);
  check_method_reply(method);

  const std::vector<std::uint8_t> request = connect_request(target);
  co_await write_all(socket, request);

  std::array<std::uint8_t, 4> head{};
  co_await read_exact(socket, head);
  const std::uint8_t type = check_reply_head(head);
  std::array<std::uint8_t, 257> bound{};
  if (type == 3) {
    co_await read_exact(socket, std::span(bound).first(1));
    const std::uint8_t len = bound[0];
    co_await read_exact(socket, std::span(bound).first(len));
    check_bound_name(std::span(bound).first(len));
    co_await read_exact(socket, std::span(bound).first(2));
  } else {
    co_await read_exact(socket, std::span(bound).first(bound_address_length(type)));
  }
}

}  // namespace kv::proxy
