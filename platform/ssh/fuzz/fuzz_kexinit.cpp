// A server's KEXINIT: parsing and negotiation against our default offer.
#include <array>

#include "ssh/error.hpp"
#include "ssh/kexinit.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::array<std::uint8_t, 16> cookie{};
  static const kv::ssh::KexInit ours = kv::ssh::client_kexinit(kv::ssh::Preferred::defaults(), true, cookie);
  try {
    const auto theirs = kv::ssh::parse_kexinit({data, size});
    (void)kv::ssh::negotiate(ours, theirs, true);
  } catch (const kv::ssh::Error&) {
  }
  return 0;
}
