#include "agent/signer.hpp"

#include "keys/error.hpp"
#include "ssh/error.hpp"

namespace kv::agent {

asio::awaitable<std::vector<std::uint8_t>> AgentSigner::sign(std::span<const std::uint8_t> public_blob,
                                                             std::string_view signature_algorithm,
                                                             std::span<const std::uint8_t> data) {
  const std::uint32_t flags = sign_flags_for(signature_algorithm);
  try {
    co_return co_await client_.sign(public_blob, data, flags);
  } catch (const keys::KeyError& e) {
    throw ssh::AgentAuthError::key(e.debug());
  }
}

}  // namespace kv::agent
