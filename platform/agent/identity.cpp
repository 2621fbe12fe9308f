/*
 * Builds identities from an agent's listed blobs or from keys a caller gives, and renders them for
 * debugging. from_blob reads the blob's algorithm name to choose between a certificate parse and a
 * plain key parse, and keeps a byte copy of the blob exactly as the agent gave it. from_public_key
 * re-encodes a key without a comment to get its blob. A parse failure of either kind leaves only
 * as a key error.
 */
#include "agent/identity.hpp"

#include "error/debug.hpp"
#include "keys/error.hpp"
#include "wire/reader.hpp"

namespace kv::agent {

namespace {
constexpr std::string_view kCertificateSuffix = "-cert-v01@openssh.com";

// The key library's format failures reach callers as key errors.
template <typename F>
auto as_key_error(F f) {
  try {
    return f();
  } catch (const keys::FormatError& e) {
    throw keys::KeyError(e);
  } catch (const keys::EncodingError& e) {
    throw keys::KeyError(e);
  } catch (const wire::Error& e) {
    throw keys::KeyError(keys::EncodingError::from_wire(e));
  }
}
}  // namespace

Identity Identity::from_blob(std::span<const std::uint8_t> blob, std::string comment) {
  return as_key_error([&] {
    // The name is read before anything else, so a blob too short to hold one fails as SshEncoding
    // before any key parse starts.
    const std::string_view name = wire::Reader(blob).text();
    // These copied bytes, rather than a re-encoding, are what blob() later hands to sign requests.
    std::vector<std::uint8_t> copy(blob.begin(), blob.end());
    if (name.ends_with(kCertificateSuffix)) {
      return Identity(keys::Certificate::from_blob(blob), std::move(comment), std::move(copy));
    }
    return Identity(keys::PublicKey::from_blob(blob), std::move(comment), std::move(copy));
  });
}

Identity Identity::from_public_key(const keys::PublicKey& key, std::string comment) {
  // The comment belongs to the identity, as for a listed key; the key carries none.
  keys::PublicKey bare(key.key_data());
  auto blob = bare.to_blob();
  return Identity(std::move(bare), std::move(comment), std::move(blob));
}

std::string Identity::debug() const {
  const std::string comment = err::quote(comment_);
  if (const auto* cert = std::get_if<keys::Certificate>(&key_)) {
    const std::string c = cert->debug();
    return err::record("Certificate", {{"certificate", c}, {"comment", comment}});
  }
  const std::string k = std::get<keys::PublicKey>(key_).debug();
  return err::record("PublicKey", {{"key", k}, {"comment", comment}});
}

}  // namespace kv::agent
