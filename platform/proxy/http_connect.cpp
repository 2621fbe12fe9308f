#include "proxy/http_connect.hpp"

#include <asio/buffer.hpp>
#include <asio/error.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <memory>

#include "proxy/http_error.hpp"
#include "proxy/http_header_reader.hpp"
#include "proxy/http_request.hpp"
#include "proxy/http_response.hpp"

namespace kv::proxy {

asio::awaitable<std::vector<std::uint8_t>> http_connect(asio::ip::tcp::socket& socket, std::string_view target_host,
                                                        std::uint16_t target_port) {
  asio::error_code ec;
  const std::string request = connect_request(target_host, target_port);
  co_await asio::async_write(socket, asio::buffer(request), asio::redirect_error(asio::use_awaitable, ec));
  if (ec) throw HttpError::io(err::IoError::from(ec));

  HttpHeaderReader reader;
  auto buffer = std::make_unique<std::uint8_t[]>(kHttpReadBuffer);
  for (;;) {
    const std::size_t n = co_await socket.async_read_some(asio::buffer(buffer.get(), kHttpReadBuffer),
                                                          asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::eof) reader.end_of_stream();
    if (ec) throw HttpError::io(err::IoError::from(ec));
    const std::size_t used = reader.feed({buffer.get(), n});
    if (reader.done()) {
      check_connect_response(reader.text());
      co_return std::vector<std::uint8_t>(buffer.get() + used, buffer.get() + n);
    }
  }
}

}  // namespace kv::proxy
