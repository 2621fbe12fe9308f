// PublicKey::verify with arbitrary signature blobs against a key of every verifying
// type (the first byte picks the key; the rest is the signature blob; the data is fixed).
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "keys/decode.hpp"

namespace {

// Public-key lines from the committed fixtures.
constexpr std::string_view kLines[] = {
#include "signature_keys.inc"
};

const std::vector<kv::keys::PublicKey>& keys() {
  static const auto* all = [] {
    auto* v = new std::vector<kv::keys::PublicKey>();
    for (auto line : kLines) v->push_back(kv::keys::parse_public_key_line(line));
    return v;
  }();
  return *all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto& key = keys()[data[0] % keys().size()];
  static constexpr std::uint8_t signed_data[] = {'s', 'i', 'g', 'n', 'e', 'd'};
  if (key.verify(std::span(data + 1, size - 1), signed_data)) __builtin_trap();  // nobody can forge these
  return 0;
}
