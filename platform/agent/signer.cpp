#include "agent/signer.hpp"

#include "keys/error.hpp"
#include "keys/public_key.hpp"
#include "ssh/error.hpp"

namespace kv::agent {

asio::awaitable<std::vector<std::uint8_t>> AgentSigner::sign(std::span<const std::uint8_t> public_blob,
                                                             std::string_view signature_algorithm,
                                                             std::span<const std::uint8_t> data) {
  const std::uint32_t flags = sign_flags_for(signature_algorithm);
  try {
    std::vector<std::uint8_t> signature = co_await client_.sign(public_blob, data, flags);
    // An agent that ignores the flags answers an RSA SHA-2 request with "ssh-rsa": a
    // signature the server did not ask for, which must not go out in its place.
    const std::string algorithm = keys::signature_algorithm_name(signature);
    if (algorithm != signature_algorithm) throw keys::KeyError::unknown_signature_type(algorithm);
    co_return signature;
  } catch (const keys::KeyError& e) {
    throw ssh::AgentAuthError::key(e.debug());
  } catch (const keys::EncodingError& e) {
    throw ssh::AgentAuthError::key(keys::KeyError(e).debug());
  }
}

}  // namespace kv::agent
