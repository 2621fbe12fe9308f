/*
 * Fills the default algorithm preference lists by copying each list of names from names.hpp into
 * owned strings, so a caller can edit its Preferred freely.
 */
#include "ssh/config.hpp"

#include "ssh/names.hpp"

namespace kv::ssh {
namespace {
std::vector<std::string> to_strings(std::span<const std::string_view> names) { return {names.begin(), names.end()}; }
}  // namespace

Preferred Preferred::defaults() {
  return Preferred{
      .kex = to_strings(names::default_kex()),
      .key_types = to_strings(names::default_key_types()),
      .ciphers = to_strings(names::default_ciphers()),
      .macs = to_strings(names::default_macs()),
      .compressions = to_strings(names::default_compressions()),
  };
}

}  // namespace kv::ssh
