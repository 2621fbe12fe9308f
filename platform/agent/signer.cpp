#include "agent/signer.hpp"

#include "keys/error.hpp"
#include "keys/public_key.hpp"
#include "ssh/error.hpp"

namespace kv::agent {

namespace {

// Whether a signature named `got` is of the algorithm asked for. Asked for a
// security-key certificate, the library names the certificate's algorithm without its
// suffix ("sk-ssh-ed25519"); the signature keeps the key's "@openssh.com".
bool is_algorithm_asked(std::string_view got, std::string_view asked) {
  constexpr std::string_view kDomain = "@openssh.com";
  if (got == asked) return true;
  return asked.starts_with("sk-") && got.size() == asked.size() + kDomain.size() && got.starts_with(asked) &&
         got.ends_with(kDomain);
}

}  // namespace

asio::awaitable<std::vector<std::uint8_t>> AgentSigner::sign(std::span<const std::uint8_t> public_blob,
                                                             std::string_view signature_algorithm,
                                                             std::span<const std::uint8_t> data) {
  const std::uint32_t flags = sign_flags_for(signature_algorithm);
  try {
    std::vector<std::uint8_t> signature = co_await client_.sign(public_blob, data, flags);
    // An agent that ignores the flags answers an RSA SHA-2 request with "ssh-rsa": a
    // signature the server did not ask for, which must not go out in its place.
    const std::string algorithm = keys::signature_algorithm_name(signature);
    if (!is_algorithm_asked(algorithm, signature_algorithm)) throw keys::KeyError::unknown_signature_type(algorithm);
    co_return signature;
  } catch (const keys::KeyError& e) {
    throw ssh::AgentAuthError::key(e.debug());
  } catch (const keys::EncodingError& e) {
    throw ssh::AgentAuthError::key(keys::KeyError(e).debug());
  }
}

}  // namespace kv::agent
