// Proxy response bytes through the header reader and the response parser.
#include <cstddef>
#include <cstdint>
#include <span>

#include "proxy/http_error.hpp"
#include "proxy/http_header_reader.hpp"
#include "proxy/http_response.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kv::proxy::HttpHeaderReader reader;
  try {
    std::span<const std::uint8_t> in(data, size);
    // Feed in two pieces so that lines split across reads are exercised.
    const std::size_t half = size / 2;
    const std::size_t used = reader.feed(in.first(half));
    if (!reader.done()) reader.feed(in.subspan(used));
    if (reader.done()) {
      kv::proxy::check_connect_response(reader.text());
    } else {
      reader.end_of_stream();
    }
  } catch (const kv::proxy::HttpError& e) {
    (void)e.debug();
  }
  // The parser alone, on arbitrary text.
  try {
    (void)kv::proxy::parse_response({reinterpret_cast<const char*>(data), size});
  } catch (const kv::proxy::HttpError&) {
  }
  return 0;
}
