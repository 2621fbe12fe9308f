#include "ssh/host_key.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <optional>

#include "ssh/test/support/harness.hpp"
#include "ssh/test/support/session_server.hpp"
#include "test_support/scripted_server.hpp"

namespace kv::ssh::test {
namespace {

constexpr const char* kServerId = "SSH-2.0-scripted";

// A session against a server that plays `first` in the first key exchange and, when
// given, `rekey` in a second one it starts itself; then it disconnects. Gives how the
// session ended: "ended by the server", or the failure's rendering.
std::string session_against(const HostKeyPlay& first, const std::optional<HostKeyPlay>& rekey) {
  kv::test::ScriptedServer server([&](int fd) {
    timeval limit{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    auto s = SocketServer::identify(fd, kServerId);
    if (!s) return;
    try {
      s->transport().key_exchange(first, s->receiver());
      if (rekey) s->transport().key_exchange(*rekey, s->receiver());
      s->send({kMsgDisconnect, 0, 0, 0, 11, 0, 0, 0, 3, 'b', 'y', 'e', 0, 0, 0, 0});
      s->flush();
      kv::test::read_exact(fd, 1);  // until the client closes
    } catch (const std::runtime_error&) {
      // The client refused the exchange and left.
    }
  });

  rt::Runtime rt(1);
  auto handler = std::make_shared<RecordingHandler>();
  std::optional<Handle> handle;
  std::string failure;
  run(rt, [&]() -> asio::awaitable<void> {
    try {
      handle.emplace(co_await connect(server.port(), std::make_shared<Config>(), handler));
    } catch (const Error& e) {
      failure = e.debug();
    }
  });
  if (!failure.empty()) return failure;
  if (!handler->wait_disconnected()) return "did not end";
  run(rt, [&]() -> asio::awaitable<void> {
    handle.reset();
    co_return;
  });
  return handler->end->failed() ? error_text(handler->end->failure) : "ended by the server";
}

// The server's signature over the exchange hash decides, through the session's own key
// exchange: a real server always signs correctly, so only a scripted one can show that
// a wrong signature, a signature of another algorithm, a key of another type and a host
// key that changes on a re-key are each refused.
TEST(HostKey, TheServersSignatureAndKeyAreChecked) {
  const auto ed25519 = user_key("host_ed25519");
  const auto rsa = user_key("host_rsa");
  const auto ecdsa = user_key("host_ecdsa256");
  const auto other_ed25519 = user_key("user_ed25519");
  const HostKeyPlay good{"ssh-ed25519", ed25519};
  struct Case {
    const char* what;
    HostKeyPlay first;
    std::optional<HostKeyPlay> rekey;
    std::string ending;
  };
  const Case cases[] = {
      {"a valid ed25519 signature", good, std::nullopt, "ended by the server"},
      {"a valid rsa-sha2-512 signature", {"rsa-sha2-512", rsa}, std::nullopt, "ended by the server"},
      {"a valid ecdsa signature", {"ecdsa-sha2-nistp256", ecdsa}, std::nullopt, "ended by the server"},
      {"a signature over another hash",
       {"ssh-ed25519", ed25519, keys::RsaHash::Sha512, true},
       std::nullopt,
       "WrongServerSignature"},
      {"an rsa signature over another hash",
       {"rsa-sha2-512", rsa, keys::RsaHash::Sha512, true},
       std::nullopt,
       "WrongServerSignature"},
      {"an ssh-rsa (SHA-1) signature where rsa-sha2-512 was negotiated",
       {"rsa-sha2-512", rsa, keys::RsaHash::Sha1},
       std::nullopt,
       "WrongServerSignature"},
      {"an rsa-sha2-256 signature where rsa-sha2-512 was negotiated",
       {"rsa-sha2-512", rsa, keys::RsaHash::Sha256},
       std::nullopt,
       "WrongServerSignature"},
      {"an ecdsa key where ssh-ed25519 was negotiated", {"ssh-ed25519", ecdsa}, std::nullopt, "WrongServerSignature"},
      {"an ed25519 key where rsa-sha2-512 was negotiated",
       {"rsa-sha2-512", ed25519},
       std::nullopt,
       "WrongServerSignature"},
      {"a re-key with the same host key", good, good, "ended by the server"},
      {"a re-key with another host key", good, HostKeyPlay{"ssh-ed25519", other_ed25519},
       "KexFailed(\"host key changed on re-key\")"},
      {"a re-key with a wrong signature", good, HostKeyPlay{"ssh-ed25519", ed25519, keys::RsaHash::Sha512, true},
       "WrongServerSignature"},
  };
  for (const auto& c : cases) EXPECT_EQ(session_against(c.first, c.rekey), c.ending) << c.what;
}

}  // namespace
}  // namespace kv::ssh::test
