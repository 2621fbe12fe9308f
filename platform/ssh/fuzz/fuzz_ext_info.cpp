// The server's EXT_INFO (RFC 8308) and its "server-sig-algs".
#include "ssh/error.hpp"
#include "ssh/transport.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    (void)kv::ssh::parse_ext_info({data, size});
  } catch (const kv::ssh::Error&) {
  }
  return 0;
}
