// Fuzzes the session engine after its first key exchange and a login: a sequence of
// server messages (of any number, sealed by a test server, so they reach the routing
// rather than the packet layer), the holders' commands and the clock. Every input must
// end in a clean Error or run through, never a crash or a hang; a want of room must
// name a full queue.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "ssh/error.hpp"
#include "ssh/handler.hpp"
#include "ssh/packet_error.hpp"
#include "ssh/test/support/engine_pair.hpp"

namespace {

using namespace kv::ssh;

struct Accepting : Handler {
  asio::awaitable<bool> check_server_key(const kv::keys::PublicKey&) override { co_return true; }
};

// The input is a list of records: one control byte, then (for a server message) a
// length byte and that many bytes of payload.
void drive(test::EnginePair& pair, std::span<const std::uint8_t> in) {
  SessionEngine& engine = pair.engine();
  std::vector<SessionEngine::OpenedChannel> channels;
  const std::vector<std::uint8_t> bytes(40000, 'z');
  std::size_t pos = 0;
  while (pos < in.size()) {
    const std::uint8_t control = in[pos++];
    const ChannelId id = control & 0x03;
    switch (control >> 5) {
      case 0:
      case 1:
      case 2: {  // a server message
        if (pos >= in.size()) return;
        const std::size_t n = std::min<std::size_t>(in[pos++], in.size() - pos);
        if (n == 0) break;
        pair.server().send(in.subspan(pos, n));
        pos += n;
        // No input while a delivery waits for room (as the driver does).
        if (!pair.room) pair.deliver();
        break;
      }
      case 3:
        if (control & 0x10) {
          channels.push_back(engine.open_channel("session", {}));
        } else if (id < channels.size()) {
          // The holder takes a message; a waiting delivery then goes on.
          (void)channels[id].messages.try_recv();
          if (pair.room) {
            if (!pair.room->endpoint.queue.full())
              (void)pair.room->endpoint.queue.try_send(std::move(pair.room->message));
            pair.run();
          }
        }
        break;
      case 4:
        if (!engine.output_backlogged()) {
          (void)engine.channel_data(id, std::span(bytes).first(control & 0x10 ? bytes.size() : 1), pair.now);
        }
        break;
      case 5:
        if (control & 0x10) {
          engine.channel_request(id, "exec", (control & 0x08) != 0, {});
        } else {
          (control & 0x08) ? engine.channel_eof(id) : engine.channel_close(id);
        }
        break;
      case 6:
        if (control & 0x10) {
          (void)engine.forward((control & 0x08) != 0, "localhost", control & 0x07);
        } else if (control & 0x08) {
          (void)engine.server_sig_algs(pair.now);
        } else {
          engine.channel_released(id);
        }
        break;
      default:
        pair.now += std::chrono::milliseconds(250 * (control & 0x1f));
        engine.written(pair.now);
        engine.on_timer(pair.now);
        break;
    }
    if (!pair.wants.empty() && pair.wants.back() == "disconnected") return;
    if (pair.room && !pair.room->endpoint.queue.full()) __builtin_trap();
    if (!engine.output_backlogged()) pair.sent();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const test::HostKeyPlay play{"ssh-ed25519", test::fresh_ed25519_key()};
  static const auto config = [] {
    auto c = std::make_shared<Config>();
    c->channel_buffer_size = 2;
    c->keepalive_interval = std::chrono::seconds(2);
    c->inactivity_timeout = std::chrono::seconds(5);
    c->limits.bytes_sent = c->limits.bytes_received = 256 * 1024;
    return std::shared_ptr<const Config>(c);
  }();
  Accepting handler;
  test::EnginePair pair(config, handler);
  pair.key_exchange(play);
  pair.log_in();
  try {
    drive(pair, {data, size});
  } catch (const Error&) {
  }
  pair.engine().finish();
  pair.poll();
  return 0;
}
