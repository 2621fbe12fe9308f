// Fuzzes the user-authentication layer: the reply parsers, then the userauth engine's
// state machine driven by a sequence of server messages and our requests. Every input
// must end in a parse, an event or a clean Error, never a crash; no success may be
// reported without a request pending.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "ssh/error.hpp"
#include "ssh/test/support/recording_sink.hpp"
#include "ssh/userauth_messages.hpp"
#include "ssh/userauth_engine.hpp"

namespace {

void drive(std::span<const std::uint8_t> in) {
  kv::ssh::test::RecordingSink sink;
  kv::ssh::UserauthEngine engine(sink);
  std::size_t pos = 0;
  kv::ssh::UserauthEngine::Ticket ticket = 0;
  try {
    while (pos < in.size()) {
      const std::uint8_t control = in[pos++];
      if (control < 0xc0) {
        if (pos >= in.size()) return;
        const std::size_t n = in[pos++];
        std::vector<std::uint8_t> payload(in.begin() + static_cast<std::ptrdiff_t>(pos),
                                          in.begin() + static_cast<std::ptrdiff_t>(std::min(in.size(), pos + n)));
        pos += n;
        if (payload.empty()) continue;
        const std::uint8_t numbers[] = {6, 51, 52, 53, 60};
        payload[0] = numbers[payload[0] % 5];
        const bool was = engine.authenticated();
        engine.on_message(payload);
        while (auto e = engine.poll()) {
          if (e->kind == kv::ssh::UserauthEngine::Event::Kind::Authenticated && was) __builtin_trap();
        }
      } else if (control < 0xd0) {
        engine.start();
      } else {
        const auto kind = static_cast<kv::ssh::AuthKind>(control % 5);
        (void)engine.submit(++ticket, kind, kv::crypto::SecretBytes(std::string_view("request")));
      }
    }
  } catch (const kv::ssh::Error&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> payload(data, size);
  if (!payload.empty()) {
    try {
      switch (payload[0]) {
        case kv::ssh::kMsgUserauthFailure: (void)kv::ssh::parse_userauth_failure(payload); break;
        case kv::ssh::kMsgUserauthBanner: (void)kv::ssh::parse_userauth_banner(payload); break;
        case kv::ssh::kMsgUserauthInfoRequest: (void)kv::ssh::parse_info_request(payload); break;
        default: break;
      }
    } catch (const kv::ssh::Error&) {
    }
  }
  drive(payload);
  return 0;
}
