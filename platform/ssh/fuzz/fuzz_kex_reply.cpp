// Every key-exchange method's parser and checks of the server's reply (and, for the group
// exchange, of the server's group): the first input byte picks the method, the rest is
// the message payload. Each method's own ephemeral key is made once.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ssh/kex.hpp"
#include "ssh/names.hpp"
#include "ssh/packet_error.hpp"

namespace {

using namespace kv::ssh;

struct Methods {
  std::vector<std::unique_ptr<KeyExchange>> replies;  // init sent, waiting for the reply
  Methods() {
    for (auto name : names::kex_algorithms()) {
      if (!find_kex(name)->runnable || find_kex(name)->kind == KexKind::DhGroupExchange) continue;
      replies.push_back(make_key_exchange(name));
      replies.back()->client_init();
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Methods methods;
  if (size < 1) return 0;
  const std::uint8_t pick = data[0];
  std::span<const std::uint8_t> payload(data + 1, size - 1);
  const std::vector<std::uint8_t> ic = {20, 1}, is = {20, 2};
  const ExchangeIds ids{"SSH-2.0-a", "SSH-2.0-b", ic, is};
  try {
    if (pick >= 0xF0) {
      // The group exchange: the group message, then (if it passed) an init and the same
      // bytes as a reply.
      auto kex =
          make_key_exchange(pick & 1 ? "diffie-hellman-group-exchange-sha1" : "diffie-hellman-group-exchange-sha256",
                            GexSizes{1024, 2048, 4096});
      kex->gex_group(payload);
      kex->client_init();
      kex->server_reply(payload, ids);
    } else {
      methods.replies[pick % methods.replies.size()]->server_reply(payload, ids);
    }
  } catch (const PacketError&) {
  }
  return 0;
}
