#include "ssh/handler.hpp"

#include "ssh/channel.hpp"
#include "ssh/error.hpp"

namespace kv::ssh {

// Channels the handler does not take are dropped: nothing is sent, their queues close.
// (By value: an override takes ownership of what it is given.)
// NOLINTBEGIN(performance-unnecessary-value-param)
void Handler::x11_channel_opened(Channel, std::string, std::uint32_t) {}
void Handler::forwarded_tcpip_channel_opened(Channel, std::string, std::uint32_t, std::string, std::uint32_t) {}
void Handler::agent_channel_opened(Channel) {}
// NOLINTEND(performance-unnecessary-value-param)

std::string Handler::render_failure(const std::exception_ptr& failure) const {
  return ::kv::ssh::render_failure(failure);
}

}  // namespace kv::ssh
