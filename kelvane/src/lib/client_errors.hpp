// How failures of the platform libraries become kelvane's AddonError: the SSH library's
// Error is Ssh, its AgentAuthError is AgentAuthError, the key library's KeyError is
// SshKeys, a stream's I/O failure is Io; a NodeError (the host-key check's) is Node.
// Anything else is no AddonError: it stays what it is (a panic to the promise bridge).
// Thread-agnostic.
#pragma once

#include <exception>
#include <optional>
#include <string>

#include "frame/addon_error.hpp"
#include "frame/node_error.hpp"

namespace kelvane {

std::optional<AddonError> as_addon_error(const std::exception_ptr& failure);

// Rethrows `failure` as its AddonError, or unchanged when it has none.
[[noreturn]] void rethrow_as_addon_error(const std::exception_ptr& failure);

// The error JavaScript gets for a failure that ended a session: the AddonError's
// to_js_error, or the panic text for anything else.
NodeError session_failure_js_error(const std::exception_ptr& failure);

// A failure as the session's end-of-session log records show it: the AddonError's debug
// rendering ("Ssh(KeepaliveTimeout)"), or the panic text.
std::string render_session_failure(const std::exception_ptr& failure);

}  // namespace kelvane
