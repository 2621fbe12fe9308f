// The incoming byte stream as the reader sees it: framing in uneven chunks (the first
// byte picks the chunk size), a small length cap, and decoding of each framed payload.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "sftp/error.hpp"
#include "sftp/framer.hpp"
#include "sftp/packet.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t chunk = 1 + data[0] % 64;
  kv::sftp::PacketFramer framer(4096);
  for (std::size_t pos = 1; pos < size; pos += chunk) {
    std::span<const std::uint8_t> input(data + pos, std::min(chunk, size - pos));
    while (auto framed = framer.next(input)) {
      if (const auto* big = std::get_if<kv::sftp::OversizedPacket>(&*framed)) {
        if (big->length <= 4096) __builtin_trap();
        continue;
      }
      if (const auto* d = std::get_if<kv::sftp::DataPacket>(&*framed)) {
        if (d->data.size() > 4096 - 9) __builtin_trap();
        continue;
      }
      auto& payload = std::get<std::vector<std::uint8_t>>(*framed);
      if (payload.size() > 4096) __builtin_trap();
      try {
        (void)kv::sftp::decode_reply(payload);
      } catch (const kv::sftp::Error&) {
      }
    }
    if (!input.empty()) __builtin_trap();
  }
  return 0;
}
