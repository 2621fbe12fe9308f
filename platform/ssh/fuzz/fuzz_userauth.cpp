// The user-authentication replies a server sends: failure, banner, information request.
#include "ssh/error.hpp"
#include "ssh/userauth.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> in(data, size);
  try {
    (void)kv::ssh::parse_userauth_failure(in);
  } catch (const kv::ssh::Error&) {
  }
  try {
    (void)kv::ssh::parse_userauth_banner(in);
  } catch (const kv::ssh::Error&) {
  }
  try {
    (void)kv::ssh::parse_info_request(in);
  } catch (const kv::ssh::Error&) {
  }
  return 0;
}
