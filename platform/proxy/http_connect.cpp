/*
 * Runs the CONNECT exchange. It writes the request from connect_request, then feeds each read to
 * an HttpHeaderReader until the header is complete, and only then checks the status with
 * check_connect_response. Stream failures are rethrown as HttpError::io.
 */
#include "proxy/http_connect.hpp"

#include <memory>

#include "proxy/http_error.hpp"
#include "proxy/http_header_reader.hpp"
#include "proxy/http_request.hpp"
#include "proxy/http_response.hpp"

namespace kv::proxy {

asio::awaitable<std::vector<std::uint8_t>> http_connect(stream::ByteStream& proxy, std::string_view target_host,
                                                        std::uint16_t target_port) {
  try {
    const std::string request = connect_request(target_host, target_port);
    co_await stream::write_all(proxy, {reinterpret_cast<const std::uint8_t*>(request.data()), request.size()});
    co_await proxy.flush();

    HttpHeaderReader reader;
    auto buffer = std::make_unique<std::uint8_t[]>(kHttpReadBuffer);
    for (;;) {
      const std::size_t n = co_await proxy.read_some({buffer.get(), kHttpReadBuffer});
      // A zero-byte read is the end of the stream; end_of_stream always throws, so the feed below
      // never sees it.
      if (n == 0) reader.end_of_stream();
      const std::size_t used = reader.feed({buffer.get(), n});
      if (reader.done()) {
        check_connect_response(reader.text());
        // The reader stops consuming at the blank line, so bytes [used, n) of this last read are
        // the start of the tunnelled stream.
        co_return std::vector<std::uint8_t>(buffer.get() + used, buffer.get() + n);
      }
    }
  } catch (const stream::StreamError& e) {
    throw HttpError::io(e.error());
  }
}

}  // namespace kv::proxy
