// One zlib stream fed packet by packet (payloads separated at 0xFF 0xFE pairs): corrupt
// streams fail cleanly, and no packet ever inflates past the bound.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ssh/compression.hpp"
#include "ssh/packet_error.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kv::ssh::Decompressor d(64 * 1024);
  std::vector<std::uint8_t> out;
  std::size_t start = 0;
  try {
    for (std::size_t i = 0; i <= size; ++i) {
      if (i == size || (i + 1 < size && data[i] == 0xFF && data[i + 1] == 0xFE)) {
        d.decompress({data + start, i - start}, out);
        if (out.size() > 64 * 1024) __builtin_trap();
        start = i + 2;
        ++i;
      }
    }
  } catch (const kv::ssh::PacketError&) {
  }
  return 0;
}
