#include "kelvane/client/client.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "kelvane/frame/runtime_slot.hpp"

namespace kelvane {

namespace {
constexpr std::uint32_t kDisconnectByApplication = 11;  // SSH_DISCONNECT_BY_APPLICATION
}  // namespace

asio::awaitable<void> SshClient::disconnect() { co_await handle_.disconnect(kDisconnectByApplication, {}, {}); }

void SshClient::end_with_environment() noexcept {
  try {
    RuntimeSlot::instance().spawn([self = shared_from_this()](const asio::any_io_executor& ex) {
      asio::co_spawn(
          ex,
          [self]() -> asio::awaitable<void> {
            try {
              co_await self->disconnect();
            } catch (...) {
              // Already ended: nothing left to do.
            }
          },
          asio::detached);
    });
  } catch (...) {
    // No runtime any more: its end took the session with it.
  }
}

}  // namespace kelvane
