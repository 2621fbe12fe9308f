/*
 * Each Handle call checks for a link, then runs the request on the session core's executor through
 * rt::on_executor and turns the core's answer into the caller's result type. The authentication
 * methods build the request message here, signing it for public-key calls, and send it through
 * auth_exchange. Channel opens and forwards go through open_channel and forward_request. link_
 * holds the session and its core, and session_id_ goes into every public-key signature.
 */
#include "ssh/handle.hpp"

#include <openssl/crypto.h>

#include <algorithm>

#include "keys/error.hpp"
#include "log/log.hpp"
#include "runtime/on_executor.hpp"
#include "ssh/connection_messages.hpp"
#include "ssh/error.hpp"
#include "ssh/session.hpp"
#include "ssh/userauth_messages.hpp"
#include "wire/endian.hpp"

namespace kv::ssh {
namespace {

// Only a Success reply is accepted; any other state becomes a refusal carrying the server's
// remaining methods and partial-success flag.
AuthResult to_auth_result(const AuthReply& reply) {
  if (reply.state == AuthReply::State::Success) return AuthResult::accepted();
  return AuthResult::refused(reply.remaining_methods, reply.partial_success);
}

}  // namespace

Handle::Handle(std::shared_ptr<detail::SessionLink> link, std::vector<std::uint8_t> session_id,
               std::shared_ptr<const Config> config)
    : link_(std::move(link)), session_id_(std::move(session_id)), config_(std::move(config)) {}

Handle::Handle(Handle&&) noexcept = default;
Handle& Handle::operator=(Handle&&) noexcept = default;
Handle::~Handle() = default;

// An empty handle counts as closed, just as a session whose core has ended does.
bool Handle::is_closed() const { return !link_ || link_->core->ended(); }

asio::awaitable<void> Handle::until_ended() const {
  if (!link_) co_return;
  // A copy of the core, which outlives a Handle moved away meanwhile; not of the link,
  // which would keep the session going.
  auto core = link_->core;
  co_await core->until_ended();
}

asio::any_io_executor Handle::executor() const { return link_ ? link_->core->executor() : asio::any_io_executor(); }

// Every call runs its exchange on the session's executor (a hop there and back when
// the caller is elsewhere).
asio::awaitable<AuthReply> Handle::auth_exchange(AuthKind kind, crypto::SecretBytes message, bool ki) {
  // An empty handle fails here, before anything reaches the core.
  if (!link_) throw Error::send_error();
  auto& core = *link_->core;
  auto reply = co_await rt::on_executor(core.executor(), core.authenticate(kind, std::move(message)));
  // `ki` is true only for the keyboard-interactive calls, which return the raw AuthReply and so
  // must throw; the simple methods get an empty AuthReply, which to_auth_result turns into a
  // refusal.
  if (!reply) {
    // The session ended (or discarded the request) before the server answered.
    if (ki) throw Error::recv_error();
    co_return AuthReply{};
  }
  co_return std::move(*reply);
}

asio::awaitable<AuthResult> Handle::authenticate_none(std::string user) {
  crypto::SecretBytes message(userauth_none(user));
  co_return to_auth_result(co_await auth_exchange(AuthKind::None, std::move(message), false));
}

asio::awaitable<AuthResult> Handle::authenticate_password(std::string user, crypto::SecretBytes password) {
  crypto::SecretBytes message = userauth_password(user, password);
  // The caller's SecretBytes is cleared once the message holds the password.
  password.clear();
  co_return to_auth_result(co_await auth_exchange(AuthKind::Password, std::move(message), false));
}

asio::awaitable<AuthResult> Handle::authenticate_password(std::string user, std::string password) {
  crypto::SecretBytes secret(std::string_view{password});
  // The std::string copy is overwritten in place once its bytes are in SecretBytes, so only the
  // secret container still holds the password.
  OPENSSL_cleanse(password.data(), password.size());
  co_return co_await authenticate_password(std::move(user), std::move(secret));
}

asio::awaitable<AuthResult> Handle::authenticate_publickey(std::string user,
                                                           std::shared_ptr<const keys::PrivateKey> key,
                                                           std::optional<RsaHash> hash) {
  crypto::SecretBytes message;
  try {
    const std::vector<std::uint8_t> blob = key->public_key().to_blob();
    // The algorithm name depends on the key type and `hash`, and the signed data ties session_id_,
    // user, algorithm and blob together, so a signature only fits this session.
    const std::string algorithm = publickey_algorithm(key->public_key().algorithm().name(), hash);
    const auto data = publickey_signed_data(session_id_, user, algorithm, blob);
    // With no hash given, Sha1 is passed to sign.
    const auto signature = key->sign(data, hash.value_or(RsaHash::Sha1));
    message = crypto::SecretBytes(userauth_publickey(user, algorithm, blob, signature));
  } catch (const keys::KeyError& e) {
    throw Error::keys(e.debug());
  } catch (const keys::FormatError& e) {
    throw Error::ssh_key(e.debug());
  }
  co_return to_auth_result(co_await auth_exchange(AuthKind::PublicKey, std::move(message), false));
}

asio::awaitable<AuthResult> Handle::authenticate_publickey_with(std::string user, std::vector<std::uint8_t> public_blob,
                                                                std::optional<RsaHash> hash, Signer& signer) {
  const std::string algorithm = publickey_algorithm(blob_algorithm(public_blob), hash);
  const auto data = publickey_signed_data(session_id_, user, algorithm, public_blob);
  // The signer is awaited before anything goes to the session; its failure propagates unchanged.
  const auto signature = co_await signer.sign(public_blob, signature_algorithm_of(algorithm), data);
  crypto::SecretBytes message(userauth_publickey(user, algorithm, public_blob, signature));
  try {
    co_return to_auth_result(co_await auth_exchange(AuthKind::PublicKey, std::move(message), false));
  } catch (const Error& e) {
    // Only SendError is rewrapped as AgentAuthError::send; every other Error is rethrown as is.
    if (e.code() == ErrorCode::SendError) throw AgentAuthError::send();
    throw;
  }
}

asio::awaitable<AuthReply> Handle::authenticate_keyboard_interactive_start(std::string user, std::string submethods) {
  crypto::SecretBytes message(userauth_keyboard_interactive(user, submethods));
  co_return co_await auth_exchange(AuthKind::KeyboardInteractiveStart, std::move(message), true);
}

asio::awaitable<AuthReply> Handle::authenticate_keyboard_interactive_respond(
    std::vector<crypto::SecretBytes> responses) {
  crypto::SecretBytes message = info_response(responses);
  // The SecretBytes answers are dropped once the encoded response holds them.
  responses.clear();
  co_return co_await auth_exchange(AuthKind::KeyboardInteractiveRespond, std::move(message), true);
}

asio::awaitable<AuthReply> Handle::authenticate_keyboard_interactive_respond(std::vector<std::string> responses) {
  std::vector<crypto::SecretBytes> secrets;
  secrets.reserve(responses.size());
  for (auto& r : responses) {
    // Each answer is copied into SecretBytes, and then the string's own bytes are wiped.
    secrets.emplace_back(std::string_view{r});
    OPENSSL_cleanse(r.data(), r.size());
  }
  co_return co_await authenticate_keyboard_interactive_respond(std::move(secrets));
}

asio::awaitable<RsaHash> Handle::best_supported_rsa_hash() {
  if (!link_) throw Error::send_error();
  auto& core = *link_->core;
  // An empty result means the core dropped the question, which becomes Inconsistent.
  auto algs = co_await rt::on_executor(core.executor(), core.server_sig_algs());
  if (!algs) throw Error::inconsistent();
  auto has = [&](std::string_view name) { return std::find(algs->begin(), algs->end(), name) != algs->end(); };
  // Preference order: a list with both rsa-sha2-256 and rsa-sha2-512 gives Sha512; one with
  // neither gives Sha1.
  if (has("rsa-sha2-512")) co_return RsaHash::Sha512;
  if (has("rsa-sha2-256")) co_return RsaHash::Sha256;
  co_return RsaHash::Sha1;
}

asio::awaitable<Channel> Handle::open_channel(std::string type, std::vector<std::uint8_t> type_data) {
  if (!link_) throw Error::send_error();
  auto& core = *link_->core;
  // link_ itself goes to the core along with the channel type and its data.
  co_return co_await rt::on_executor(core.executor(), core.open_channel(link_, std::move(type), std::move(type_data)));
}

asio::awaitable<Channel> Handle::channel_open_session() {
  std::string type = "session";
  co_return co_await open_channel(std::move(type), std::vector<std::uint8_t>{});
}

asio::awaitable<Channel> Handle::channel_open_direct_tcpip(std::string host, std::uint32_t port,
                                                           std::string originator_address,
                                                           std::uint32_t originator_port) {
  // The host, port and originator are encoded as the channel-type data for a "direct-tcpip" open.
  co_return co_await open_channel("direct-tcpip", direct_tcpip_data(host, port, originator_address, originator_port));
}

asio::awaitable<std::vector<std::uint8_t>> Handle::forward_request(bool cancel, std::string address, std::uint32_t port,
                                                                   const char* what) {
  if (!link_) throw Error::send_error();
  auto& core = *link_->core;
  auto reply = co_await rt::on_executor(core.executor(), core.forward(cancel, std::move(address), port));
  // No reply means the session ended or dropped the request; it is logged under `what` and
  // reported as Disconnect.
  if (!reply) {
    KV_LOG(kv::log::Level::Error, kLogTarget,
           std::string("Unable to receive ") + what + " result: " + Error::recv_error().debug());
    throw Error::disconnect();
  }
  // A refusal throws RequestDenied, so callers only see data from a successful reply.
  if (!reply->success) throw Error(ErrorCode::RequestDenied);
  co_return std::move(reply->data);
}

asio::awaitable<std::uint32_t> Handle::tcpip_forward(std::string address, std::uint32_t port) {
  auto data = co_await forward_request(false, std::move(address), port, "TcpIpForward");
  // An empty success gives port 0; any size other than 0 or 4 is a refusal, and exactly 4 bytes
  // are read as the 32-bit port.
  if (data.empty()) co_return 0;
  if (data.size() != 4) throw Error(ErrorCode::RequestDenied);
  co_return wire::load_u32(data.data());
}

asio::awaitable<void> Handle::cancel_tcpip_forward(std::string address, std::uint32_t port) {
  co_await forward_request(true, std::move(address), port, "CancelTcpIpForward");
}

asio::awaitable<void> Handle::disconnect(std::uint32_t reason, std::string description, std::string language_tag) {
  if (!link_) throw Error::send_error();
  auto& core = *link_->core;
  // The lambda takes the core and the strings as parameters rather than captures, so the coroutine
  // frame owns copies of them after the temporary lambda is gone.
  auto body = [](detail::SessionCore& c, std::uint32_t r, std::string d, std::string l) -> asio::awaitable<void> {
    c.disconnect(r, d, l);
    co_return;
  };
  co_await rt::on_executor(core.executor(), body(core, reason, std::move(description), std::move(language_tag)));
}

}  // namespace kv::ssh
