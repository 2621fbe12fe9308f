// Scripted SSH servers on a blocking socket, run by a thread of their own: the
// identification exchange and packets through a ServerTransport (SocketServer), and a
// whole session played on it (play_session).
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ssh/connection_messages.hpp"
#include "ssh/test/support/server_transport.hpp"
#include "ssh/transport.hpp"
#include "ssh/userauth_messages.hpp"
#include "wire/reader.hpp"
#include "wire/writer.hpp"
#include "test_support/scripted_server.hpp"

namespace kv::ssh::test {

class SocketServer {
 public:
  // Sends `server_id` and reads the client's line; nullptr when the client left first.
  static std::unique_ptr<SocketServer> identify(int fd, const std::string& server_id) {
    kv::test::write_all(fd, server_id + "\r\n");
    std::string client_id = kv::test::read_until(fd, "\r\n");
    if (!client_id.ends_with("\r\n")) return nullptr;
    client_id.resize(client_id.size() - 2);
    return std::unique_ptr<SocketServer>(new SocketServer(fd, client_id, server_id));
  }

  ServerTransport& transport() { return transport_; }
  void send(const std::vector<std::uint8_t>& payload) { transport_.send(payload); }
  // Hands what is sealed to the client.
  void flush() {
    auto& out = transport_.out();
    kv::test::write_all(fd_, std::string_view(reinterpret_cast<const char*>(out.data()), out.size()));
    out.clear();
  }
  // Flushes, then gives the client's next payload. Throws std::runtime_error when the
  // client has left.
  std::vector<std::uint8_t> recv() {
    flush();
    for (;;) {
      if (auto p = transport_.next()) return *p;
      std::uint8_t buf[4096];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) throw std::runtime_error("the client left");
      transport_.feed(std::span<const std::uint8_t>(buf, static_cast<std::size_t>(n)));
    }
  }
  ServerTransport::Recv receiver() {
    return [this] { return recv(); };
  }
  // Flushes, then gives the payloads that have arrived by now, without waiting.
  std::vector<std::vector<std::uint8_t>> take_arrived() {
    flush();
    std::uint8_t buf[4096];
    for (;;) {
      const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
      if (n <= 0) break;
      transport_.feed(std::span<const std::uint8_t>(buf, static_cast<std::size_t>(n)));
    }
    std::vector<std::vector<std::uint8_t>> out;
    while (auto p = transport_.next()) out.push_back(std::move(*p));
    return out;
  }

 private:
  SocketServer(int fd, const std::string& client_id, const std::string& server_id)
      : fd_(fd), transport_(client_id, server_id) {}
  int fd_;
  ServerTransport transport_;
};

// What play_session grants a tcpip-forward request.
inline constexpr std::uint32_t kGrantedPort = 2222;

// One whole session: key exchange with a fresh Ed25519 host key; the "ssh-userauth"
// service; the first authentication request succeeds, and the server then sends a global
// request of its own that wants a reply; session channels are confirmed, their "exec"
// succeeds, their data comes back as it came, and the client's EOF is answered with exit
// status 0, EOF and CLOSE; tcpip-forward is granted on kGrantedPort. Returns at the
// client's DISCONNECT, or when the client leaves mid-script.
inline void play_session(int fd) {
  try {
    auto server = SocketServer::identify(fd, "SSH-2.0-scripted");
    if (!server) return;
    server->transport().key_exchange({"ssh-ed25519", fresh_ed25519_key()}, server->receiver());
    for (;;) {
      const auto p = server->recv();
      wire::Reader r(p);
      const std::uint8_t type = r.u8();
      wire::Writer w;
      switch (type) {
        case kMsgServiceRequest: w.u8(kMsgServiceAccept).string(r.text()); break;
        case kMsgUserauthRequest:
          server->send({kMsgUserauthSuccess});
          w.u8(kMsgGlobalRequest).string(std::string_view("keepalive@openssh.com")).boolean(true);
          break;
        case kMsgChannelOpen: {
          (void)r.text();
          const std::uint32_t client_id = r.u32();
          w.u8(kMsgChannelOpenConfirmation).u32(client_id).u32(client_id).u32(1 << 20).u32(32768);
          break;
        }
        case kMsgChannelRequest: w.u8(kMsgChannelSuccess).u32(r.u32()); break;
        case kMsgChannelData: {
          const std::uint32_t channel = r.u32();
          w.u8(kMsgChannelData).u32(channel).string(r.bytes());
          break;
        }
        case kMsgChannelEof: {
          const std::uint32_t channel = r.u32();
          wire::Writer status, eof;
          status.u8(kMsgChannelRequest).u32(channel).string(std::string_view("exit-status")).boolean(false).u32(0);
          server->send(status.take());
          eof.u8(kMsgChannelEof).u32(channel);
          server->send(eof.take());
          w.u8(kMsgChannelClose).u32(channel);
          break;
        }
        case kMsgGlobalRequest: w.u8(kMsgRequestSuccess).u32(kGrantedPort); break;
        case kMsgDisconnect: return;
        default:  // window adjustments, the answer to our request, the client's CLOSE
          continue;
      }
      server->send(w.take());
    }
  } catch (const std::exception&) {
    // The client left (or sent what this script does not read).
  }
}

}  // namespace kv::ssh::test
