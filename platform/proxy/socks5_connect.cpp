#include "proxy/socks5_connect.hpp"

#include "proxy/socks_error.hpp"

namespace kv::proxy {

// Sends the greeting, reads and checks the two-byte method reply, then sends the CONNECT request.
// It then reads the reply head and drains the bound address and port, so the stream is left at the
// tunnel's first byte. Stream failures become SocksError::io.
asio::awaitable<void> socks5_handshake(stream::ByteStream& proxy, const TargetAddr& target) {
  using stream::read_exact;
  using stream::write_all;
  try {
    co_await write_all(proxy, kGreeting);
    std::array<std::uint8_t, 2> method{};
    co_await read_exact(proxy, method);
    check_method_reply(method);

    const std::vector<std::uint8_t> request = connect_request(target);
    co_await write_all(proxy, request);

    std::array<std::uint8_t, 4> head{};
    co_await read_exact(proxy, head);
    const std::uint8_t type = check_reply_head(head);
    // 257 bytes hold the largest piece read here, a name of up to 255 bytes; the contents are
    // discarded.
    std::array<std::uint8_t, 257> bound{};
    if (type == 3) {
      co_await read_exact(proxy, std::span(bound).first(1));
      const std::uint8_t len = bound[0];
      co_await read_exact(proxy, std::span(bound).first(len));
      check_bound_name(std::span(bound).first(len));
      // The 2-byte port overwrites the start of the buffer, since nothing keeps the name.
      co_await read_exact(proxy, std::span(bound).first(2));
    } else {
      co_await read_exact(proxy, std::span(bound).first(bound_address_length(type)));
    }
  } catch (const stream::StreamError& e) {
    throw SocksError::io(e.error());
  }
}

}  // namespace kv::proxy
