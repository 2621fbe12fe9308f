/*
 * Maps each Layer to its enumerator's name, falling back to "Unknown" for a value outside the
 * enumeration, such as one cast from an integer.
 */
#include "error/error.hpp"

namespace kv::err {

std::string_view layer_name(Layer layer) {
  switch (layer) {
    case Layer::Io: return "Io";
    case Layer::Ssh: return "Ssh";
    case Layer::SshKeys: return "SshKeys";
    case Layer::AgentAuthError: return "AgentAuthError";
    case Layer::Sftp: return "Sftp";
    case Layer::Socks: return "Socks";
    case Layer::Http: return "Http";
    case Layer::Node: return "Node";
  }
  return "Unknown";
}

}  // namespace kv::err
