// The incoming byte stream as the reader sees it: framing in uneven chunks (the first
// byte picks the chunk size), a small length cap, and decoding of each framed payload.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "sftp/error.hpp"
#include "sftp/framer.hpp"
#include "sftp/packet.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t chunk = 1 + data[0] % 64;
  kv::sftp::PacketFramer framer(4096);
  std::size_t pos = 1;
  while (pos < size) {
    auto buf = framer.buffer();
    if (buf.empty()) __builtin_trap();
    const std::size_t n = std::min({chunk, buf.size(), size - pos});
    std::memcpy(buf.data(), data + pos, n);
    pos += n;
    auto framed = framer.commit(n);
    if (!framed) continue;
    if (const auto* big = std::get_if<kv::sftp::OversizedPacket>(&*framed)) {
      if (big->length <= 4096) __builtin_trap();
      continue;
    }
    if (auto* payload = std::get_if<std::vector<std::uint8_t>>(&*framed)) {
      if (payload->size() > 4096) __builtin_trap();
      try {
        (void)kv::sftp::decode_reply(*payload);
      } catch (const kv::sftp::Error&) {
      }
    }
  }
  return 0;
}
