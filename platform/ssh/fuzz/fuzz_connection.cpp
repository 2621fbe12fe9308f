// Fuzzes the connection layer: the message parser, then the connection engine's state
// machine driven by a sequence of server messages and our own calls. Every input must
// end in a parsed message, a delivery or a clean Error, never a crash; the engine's
// data sends must stay within the window it was given.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "ssh/connection_messages.hpp"
#include "ssh/connection_engine.hpp"
#include "ssh/error.hpp"
#include "ssh/test/support/recording_sink.hpp"

namespace {

// The input is a list of records: one control byte, then (for a server message) a
// length byte and that many bytes of payload.
void drive(std::span<const std::uint8_t> in) {
  kv::ssh::test::RecordingSink sink;
  kv::ssh::ConnectionEngine engine(sink, 4096, 32768);
  engine.set_authenticated();
  std::vector<std::uint8_t> bytes(70000, 'z');
  std::size_t pos = 0;
  try {
    while (pos < in.size()) {
      const std::uint8_t control = in[pos++];
      const kv::ssh::ChannelId id = control & 0x03;
      switch (control >> 5) {
        case 0:
        case 1:
        case 2: {  // a server message
          if (pos >= in.size()) return;
          const std::size_t n = in[pos++];
          std::vector<std::uint8_t> payload(in.begin() + static_cast<std::ptrdiff_t>(pos),
                                            in.begin() + static_cast<std::ptrdiff_t>(std::min(in.size(), pos + n)));
          pos += n;
          if (payload.empty()) break;
          payload[0] = static_cast<std::uint8_t>(80 + payload[0] % 21);
          auto d = engine.on_message(payload);
          if (auto* data = std::get_if<kv::ssh::delivery::Data>(&d)) engine.consumed(data->id, data->data.size());
          break;
        }
        case 3: engine.open_channel("session", {}); break;
        case 4: {
          const std::size_t before = sink.sent.size();
          auto n = engine.data(id, std::span<const std::uint8_t>(bytes).first(control & 0x1f ? 70000 : 1));
          if (n && *n > 0 && sink.sent.size() != before + 1) __builtin_trap();
          if (n && *n > 32768) __builtin_trap();
          break;
        }
        case 5:
          engine.channel_request(id, (control & 0x10) ? "x11-req" : "auth-agent-req@openssh.com", (control & 0x08) != 0,
                                 {});
          break;
        case 6: (control & 0x10) ? engine.eof(id) : engine.close(id); break;
        default:
          if (control & 0x10) {
            engine.tcpip_forward(control, "localhost", control & 0x0f);
          } else if (control & 0x08) {
            // The server answers one of the last messages sent with UNIMPLEMENTED.
            (void)engine.on_unimplemented(sink.count - 1 - (control & 0x07));
          } else {
            engine.keepalive();
          }
          break;
      }
    }
  } catch (const kv::ssh::Error&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> in(data, size);
  try {
    (void)kv::ssh::parse_connection_message(in);
  } catch (const kv::ssh::Error&) {
  }
  drive(in);
  return 0;
}
