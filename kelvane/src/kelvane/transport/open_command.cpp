/*
 * Starts the command as a child process; any StreamError from the spawn is rethrown as NodeError
 * GenericFailure with the I/O error's display text.
 */
#include "kelvane/frame/node_error.hpp"
#include "kelvane/transport/open.hpp"

namespace kelvane::transport {

std::unique_ptr<TransportStream> open_command(const std::string& command, const std::vector<std::string>& args) {
  try {
    return TransportStream::command(ChildProcess::spawn(command, args));
  } catch (const kv::stream::StreamError& e) {
    throw NodeError(Status::GenericFailure, e.error().display());
  }
}

}  // namespace kelvane::transport
