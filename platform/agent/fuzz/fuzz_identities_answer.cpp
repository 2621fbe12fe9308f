// The identities answer as an agent sends it: framing, then the list with its key blobs.
// Any input must end in a list or a key error, never a crash or an out-of-bounds read.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "agent/answers.hpp"
#include "agent/protocol.hpp"
#include "keys/error.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    kv::agent::AnswerReader reader;
    std::size_t pos = 0;
    while (!reader.done() && pos < size) {
      auto into = reader.want();
      const std::size_t n = std::min(into.size(), size - pos);
      std::memcpy(into.data(), data + pos, n);
      reader.got(n);
      pos += n;
    }
    if (!reader.done()) return 0;
    auto message = reader.take();
    for (const auto& id : kv::agent::parse_identities_answer(message)) {
      (void)id.debug();
    }
    (void)kv::agent::parse_sign_response(message);
  } catch (const kv::keys::KeyError&) {
  }
  return 0;
}
