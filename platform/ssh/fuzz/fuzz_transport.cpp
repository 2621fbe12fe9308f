// The transport before its first NEWKEYS, fed arbitrary server bytes: packet framing,
// KEXINIT, the key-exchange replies, EXT_INFO, DISCONNECT and the generic messages. A
// host key to check is accepted without a look, so the exchange runs as far as the
// bytes allow.
#include <memory>

#include "ssh/error.hpp"
#include "ssh/transport.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto config = [] {
    auto c = std::make_shared<kv::ssh::Config>();
    // Small groups keep the group-exchange math quick.
    c->gex = {1024, 1024, 2048};
    return std::shared_ptr<const kv::ssh::Config>(c);
  }();
  kv::ssh::Transport transport(config, "SSH-2.0-fuzz");
  try {
    transport.start(kv::ssh::Transport::Clock::now());
    transport.feed({data, size});
    for (int i = 0; i < 64; ++i) {
      auto event = transport.poll();
      if (!event) break;
      if (event->kind == kv::ssh::TransportEvent::Kind::CheckHostKey) transport.host_key_accepted();
      if (event->kind == kv::ssh::TransportEvent::Kind::Disconnected) break;
    }
  } catch (const kv::ssh::Error&) {
  }
  return 0;
}
