/*
 * Builds the client's user-authentication request payloads and parses the server's failure, banner
 * and information-request payloads. Each request starts from request_head. The password and
 * information responses are finished by hand in SecretBytes, so the secrets never pass through a
 * Writer. Each parser skips the message number and turns any wire::Error into a malformed-message
 * Error for that number.
 */
#include "ssh/userauth_messages.hpp"

#include "ssh/error.hpp"
#include "ssh/transport.hpp"
#include "wire/endian.hpp"
#include "wire/reader.hpp"
#include "wire/writer.hpp"

namespace kv::ssh {
namespace {

// Every request shares this head: the message number, the user, the service to start afterwards
// and the method name. Callers append the method-specific fields after it.
wire::Writer request_head(std::string_view user, std::string_view method) {
  wire::Writer w(kMsgUserauthRequest);
  w.string(user).string(kServiceConnection).string(method);
  return w;
}

constexpr std::string_view kCertSuffix = "-cert-v01@openssh.com";

}  // namespace

std::vector<std::uint8_t> service_request() {
  wire::Writer w(kMsgServiceRequest);
  w.string(kServiceUserauth);
  return w.take();
}

std::vector<std::uint8_t> userauth_none(std::string_view user) { return request_head(user, "none").take(); }

namespace {
void append_u32(crypto::SecretBytes& out, std::size_t n) {
  const auto v = static_cast<std::uint32_t>(n);
  std::uint8_t b[4];
  wire::store_u32(b, v);
  out.append(b);
}
}  // namespace

crypto::SecretBytes userauth_password(std::string_view user, std::span<const std::uint8_t> password) {
  auto w = request_head(user, "password");
  // FALSE marks a plain login, not a password change. The password then follows as an SSH string,
  // appended outside the Writer so it lands only in wiped storage.
  w.boolean(false);
  crypto::SecretBytes out(w.bytes());
  append_u32(out, password.size());
  out.append(password);
  return out;
}

std::vector<std::uint8_t> publickey_signed_data(std::span<const std::uint8_t> session_id, std::string_view user,
                                                std::string_view algorithm, std::span<const std::uint8_t> public_blob) {
  // Must match userauth_publickey field for field up to the signature, with session_id in front
  // and the head copied raw (no length prefix). Any drift makes the server's check of the
  // signature fail.
  wire::Writer w;
  w.string(session_id);
  auto head = request_head(user, "publickey");
  w.raw(head.bytes());
  w.boolean(true).string(algorithm).string(public_blob);
  return w.take();
}

std::vector<std::uint8_t> userauth_publickey(std::string_view user, std::string_view algorithm,
                                             std::span<const std::uint8_t> public_blob,
                                             std::span<const std::uint8_t> signature) {
  auto w = request_head(user, "publickey");
  w.boolean(true).string(algorithm).string(public_blob).string(signature);
  return w.take();
}

std::vector<std::uint8_t> userauth_keyboard_interactive(std::string_view user, std::string_view submethods) {
  auto w = request_head(user, "keyboard-interactive");
  // The first, empty string fills the language field ahead of the submethods.
  w.string("").string(submethods);
  return w.take();
}

crypto::SecretBytes info_response(const std::vector<crypto::SecretBytes>& responses) {
  crypto::SecretBytes out;
  out.push_back(kMsgUserauthInfoResponse);
  append_u32(out, responses.size());
  for (const auto& r : responses) {
    append_u32(out, r.size());
    out.append(r);
  }
  return out;
}

std::string blob_algorithm(std::span<const std::uint8_t> blob) {
  try {
    wire::Reader r(blob);
    return r.string();
  } catch (const wire::Error&) {
    return {};
  }
}

std::string publickey_algorithm(std::string_view key_algorithm, std::optional<RsaHash> hash) {
  // An absent hash counts as SHA-1. An RSA certificate gets the hash's signature name with the
  // certificate suffix appended, and other names pass through unchanged.
  const RsaHash h = hash.value_or(RsaHash::Sha1);
  if (key_algorithm == "ssh-rsa") return std::string(rsa_signature_algorithm(h));
  if (key_algorithm == "ssh-rsa-cert-v01@openssh.com") {
    return std::string(rsa_signature_algorithm(h)) + std::string(kCertSuffix);
  }
  return std::string(key_algorithm);
}

std::string signature_algorithm_of(std::string_view request_algorithm) {
  // Undoes the suffix that publickey_algorithm adds: a request name ending in the certificate
  // suffix asks the signer for the bare signature name.
  if (request_algorithm.ends_with(kCertSuffix)) {
    request_algorithm.remove_suffix(kCertSuffix.size());
  }
  return std::string(request_algorithm);
}

AuthResult parse_userauth_failure(std::span<const std::uint8_t> payload) {
  try {
    wire::Reader r(payload);
    r.u8();
    AuthResult out;
    // The name list comes before the flag on the wire, and names that method_kind does not know
    // are dropped.
    for (const auto& name : r.name_list()) {
      if (auto kind = method_kind(name)) out.remaining_methods.push_back(*kind);
    }
    out.partial_success = r.boolean();
    return out;
  } catch (const wire::Error&) {
    throw Error::malformed_message(kMsgUserauthFailure);
  }
}

std::string parse_userauth_banner(std::span<const std::uint8_t> payload) {
  try {
    wire::Reader r(payload);
    r.u8();
    std::string text = r.string();
    // The tag is read only when bytes remain, so a banner that ends right after its text is
    // accepted.
    if (!r.empty()) r.text();  // the language tag
    return text;
  } catch (const wire::Error&) {
    throw Error::malformed_message(kMsgUserauthBanner);
  }
}

AuthReply parse_info_request(std::span<const std::uint8_t> payload) {
  try {
    wire::Reader r(payload);
    r.u8();
    AuthReply out;
    out.state = AuthReply::State::InfoRequest;
    out.name = r.string();
    out.instructions = r.string();
    r.text();  // language tag
    const std::uint32_t count = r.u32();
    // Each prompt takes at least five bytes: refuse a count the message cannot hold.
    if (count > r.remaining() / 5) throw Error::malformed_message(kMsgUserauthInfoRequest);
    out.prompts.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
      Prompt p;
      p.prompt = r.string();
      p.echo = r.boolean();
      out.prompts.push_back(std::move(p));
    }
    return out;
  } catch (const wire::Error&) {
    throw Error::malformed_message(kMsgUserauthInfoRequest);
  }
}

}  // namespace kv::ssh
