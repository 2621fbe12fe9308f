// The client's handle on a running session (what open_session returns): user
// authentication, channel opening, remote forwarding and disconnect. Each call hands one
// request to the session and waits for its answer. Calls may come from any runtime task:
// one made off the session's executor hops there and back, one made on it is a plain
// call. Callers serialise them (one call at a time per Handle; disconnect may come at
// any time, and ends what waits): an authentication
// request made while another one waits is discarded (a refusal at once). An
// authentication request after a successful login sends nothing and throws Error
// AlreadyAuthenticated; one whose message cannot fit in one packet throws
// MessageTooLarge, as do channel opens and forwards with over-long arguments.
//
// Once the session has ended every call throws Error SendError when it hands over its
// command. Releasing the Handle sends nothing; the session ends when every Handle and
// Channel of it is gone (see session.hpp).
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "keys/private_key.hpp"
#include "ssh/auth.hpp"
#include "ssh/channel.hpp"
#include "ssh/config.hpp"
#include "ssh/detail/link.hpp"
#include "ssh/userauth_engine.hpp"

namespace kv::ssh {

class Handle {
 public:
  // An empty handle (no session): every call fails with SendError.
  Handle() = default;
  Handle(Handle&&) noexcept;
  Handle& operator=(Handle&&) noexcept;
  ~Handle();

  // The simple methods (RFC 4252), for the service "ssh-connection". A session that ends
  // while the request waits gives a refusal with no methods, not an error.
  asio::awaitable<AuthResult> authenticate_none(std::string user);
  asio::awaitable<AuthResult> authenticate_password(std::string user, crypto::SecretBytes password);
  // The same; the copy of the password it was given is wiped.
  asio::awaitable<AuthResult> authenticate_password(std::string user, std::string password);
  // Signs with `key`; `hash` chooses the RSA signature algorithm and is ignored for other
  // key types (nullopt: "ssh-rsa" for an RSA key).
  asio::awaitable<AuthResult> authenticate_publickey(std::string user, std::shared_ptr<const keys::PrivateKey> key,
                                                     std::optional<RsaHash> hash);
  // Public-key authentication for a key (or certificate, given by its blob) whose
  // signature `signer` makes. Throws AgentAuthError: Send(SendError) when the session has
  // ended before the request is handed over, the signer's failure otherwise. `signer`
  // must outlive the call.
  asio::awaitable<AuthResult> authenticate_publickey_with(std::string user, std::vector<std::uint8_t> public_blob,
                                                          std::optional<RsaHash> hash, Signer& signer);

  // Keyboard-interactive (RFC 4256). After an InfoRequest the session waits for the
  // answers and discards every other Handle command but disconnect (their calls return
  // at once as the command's discard says: a refusal for authentication, Disconnect for
  // channel opens and forwards). A session that ends while a call waits gives Error
  // RecvError. A respond call while the session is not waiting for answers is discarded
  // the same way: RecvError at once.
  asio::awaitable<AuthReply> authenticate_keyboard_interactive_start(std::string user, std::string submethods = {});
  asio::awaitable<AuthReply> authenticate_keyboard_interactive_respond(std::vector<crypto::SecretBytes> responses);
  // The same; the copies of the answers it was given are wiped.
  asio::awaitable<AuthReply> authenticate_keyboard_interactive_respond(std::vector<std::string> responses);

  // The best RSA signature hash the server announced in "server-sig-algs" (RFC 8308),
  // waiting at most one second for the announcement: Sha512, else Sha256, else Sha1.
  // Throws Error SendError (session ended) or Inconsistent (the session dropped the
  // question).
  asio::awaitable<RsaHash> best_supported_rsa_hash();

  // Channels (RFC 4254 6.1, 7.2). Throw Error ChannelOpenFailure(<reason>) when the
  // server refuses, Disconnect when the session ends or drops the request first. Opening
  // before authentication succeeded ends the session with NotAuthenticated.
  asio::awaitable<Channel> channel_open_session();
  asio::awaitable<Channel> channel_open_direct_tcpip(std::string host, std::uint32_t port,
                                                     std::string originator_address, std::uint32_t originator_port);

  // Remote forwarding (RFC 4254 7.1). tcpip_forward gives the port in the server's reply
  // (the allocated one when `port` was 0), or 0 when the reply carries none. Throw Error
  // RequestDenied when the server refuses (or its success carries anything but one
  // 32-bit number), Disconnect when the session ends first. Asking before authentication
  // succeeded ends the session with NotAuthenticated, as a channel open does.
  asio::awaitable<std::uint32_t> tcpip_forward(std::string address, std::uint32_t port);
  asio::awaitable<void> cancel_tcpip_forward(std::string address, std::uint32_t port);

  // Queues a DISCONNECT (reason 11, by application, unless given) and returns at once;
  // the session sends it and ends, whatever else waits: the calls waiting on it return
  // as they do when a session ends. Unlike the other calls it may be made while another
  // call of the same Handle waits.
  asio::awaitable<void> disconnect(std::uint32_t reason = 11, std::string description = {},
                                   std::string language_tag = {});

  // The session's executor: a body spawned there makes its calls without a hop. An
  // empty executor for an empty handle.
  asio::any_io_executor executor() const;

  // Whether the session has ended.
  bool is_closed() const;
  // Waits until the session has ended, for whatever reason (at once when it has, or
  // for an empty handle): for a caller's own waits on other peers, which the end must
  // stop too. Any runtime task; a cancelled wait throws asio::error::operation_aborted.
  asio::awaitable<void> until_ended() const;

  // Internal: made by open_session.
  Handle(std::shared_ptr<detail::SessionLink> link, std::vector<std::uint8_t> session_id,
         std::shared_ptr<const Config> config);

 private:
  asio::awaitable<AuthReply> auth_exchange(AuthKind kind, crypto::SecretBytes message, bool ki);
  asio::awaitable<Channel> open_channel(std::string type, std::vector<std::uint8_t> type_data);
  asio::awaitable<std::vector<std::uint8_t>> forward_request(bool cancel, std::string address, std::uint32_t port,
                                                             const char* what);

  std::shared_ptr<detail::SessionLink> link_;
  std::vector<std::uint8_t> session_id_;
  std::shared_ptr<const Config> config_;
};

}  // namespace kv::ssh
