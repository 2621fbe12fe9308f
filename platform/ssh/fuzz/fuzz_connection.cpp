// The connection-protocol messages a server sends (80 to 100).
#include "ssh/connection.hpp"
#include "ssh/error.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    (void)kv::ssh::parse_connection_message({data, size});
  } catch (const kv::ssh::Error&) {
  }
  return 0;
}
