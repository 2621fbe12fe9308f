/*
 * Moves the single TransportStream out of the slot under the asynchronous mutex, and renders the
 * slot for debugging without waiting for that mutex.
 */
#include "kelvane/transport/ssh_transport.hpp"

#include "kelvane/frame/node_error.hpp"

namespace kelvane::transport {

std::unique_ptr<TransportStream> SshTransport::take(const Guard&) {
  auto stream = std::move(stream_);
  if (!stream) throw NodeError(Status::GenericFailure, "Transport already used");
  return stream;
}

asio::awaitable<std::unique_ptr<TransportStream>> SshTransport::take_stream(Turn turn) {
  auto guard = co_await lock(std::move(turn));
  co_return take(guard);
}

std::string SshTransport::render_data() const {
  if (!stream_) return "None";
  return "Some(" + std::string(stream_->debug()) + ")";
}

std::string SshTransport::debug(const Guard&) const { return "SshTransport(Mutex { data: " + render_data() + " })"; }

std::string SshTransport::debug() const {
  // try_lock never waits: while another holder has the mutex, the data shows as <locked> instead
  // of reading stream_ during a take.
  if (auto guard = mutex_.try_lock()) return debug(*guard);
  return "SshTransport(Mutex { data: <locked> })";
}

}  // namespace kelvane::transport
