#include "kelvane/transport/ssh_transport.hpp"

#include "kelvane/frame/node_error.hpp"

namespace kelvane::transport {

asio::awaitable<std::unique_ptr<TransportStream>> SshTransport::take_stream() {
  std::unique_ptr<TransportStream> stream;
  {
    auto guard = co_await mutex_.lock();
    stream = std::move(stream_);
  }
  if (!stream) throw NodeError(Status::GenericFailure, "Transport already used");
  co_return stream;
}

std::string SshTransport::debug() const {
  std::string out = "SshTransport(";
  if (auto guard = mutex_.try_lock()) {
    out += "Mutex { data: ";
    if (stream_) {
      out += "Some(";
      out += stream_->debug();
      out += ")";
    } else {
      out += "None";
    }
    out += " }";
  } else {
    out += "Mutex { data: <locked> }";
  }
  out += ")";
  return out;
}

}  // namespace kelvane::transport
