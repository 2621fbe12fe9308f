// SOCKS5 proxy reply bytes through the reply checks, as the driver would read them.
#include <cstddef>
#include <cstdint>
#include <span>

#include "proxy/socks5.hpp"
#include "proxy/socks_error.hpp"

// Walks the input as the handshake reads it: two method-reply bytes, the four-byte reply head,
// then the bound address. Input too short for the next piece just ends the run.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> in(data, size);
  try {
    if (in.size() < 2) return 0;
    kv::proxy::check_method_reply(in.first<2>());
    in = in.subspan(2);
    if (in.size() < 4) return 0;
    const std::uint8_t type = kv::proxy::check_reply_head(in.first<4>());
    in = in.subspan(4);
    if (type == 3) {
      if (in.empty()) return 0;
      // Type 3 carries a one-byte name length, so a name is 0 to 255 bytes.
      const std::size_t len = in[0];
      in = in.subspan(1);
      if (in.size() < len) return 0;
      kv::proxy::check_bound_name(in.first(len));
    } else if (in.size() < kv::proxy::bound_address_length(type)) {
      return 0;
    }
  } catch (const kv::proxy::SocksError& e) {
    (void)e.debug();
  }
  return 0;
}
