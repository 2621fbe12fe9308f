// The identification reader over arbitrary server bytes, in arbitrary read sizes.
#include <algorithm>
#include <cstring>

#include "ssh/error.hpp"
#include "ssh/ident.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte chooses the read size.
  const std::size_t chunk = 1 + data[0] % 64;
  ++data;
  --size;
  kv::ssh::IdentificationReader reader;
  try {
    std::size_t pos = 0;
    while (!reader.done()) {
      if (pos == size) reader.end_of_stream();
      auto buf = reader.buffer();
      const std::size_t n = std::min<std::size_t>({chunk, buf.size(), size - pos});
      std::memcpy(buf.data(), data + pos, n);
      pos += n;
      reader.commit(n);
    }
    (void)reader.leftover();
  } catch (const kv::ssh::Error&) {
  }
  return 0;
}
