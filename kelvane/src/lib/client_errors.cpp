/*
 * Maps a captured exception to an AddonError by rethrowing it and trying the catch clauses in
 * order. The rethrow, JavaScript-error and log-text forms are built on that mapping. An exception
 * that no clause matches gives no AddonError and passes on unchanged, or as panic text.
 */
#include "lib/client_errors.hpp"

#include "keys/error.hpp"
#include "ssh/error.hpp"
#include "ssh/stream.hpp"

namespace kelvane {

std::optional<AddonError> as_addon_error(const std::exception_ptr& failure) {
  // A null exception_ptr gives nullopt without a rethrow.
  if (!failure) return std::nullopt;
  try {
    std::rethrow_exception(failure);
  } catch (const AddonError& e) {
    // An AddonError comes back as it is, ahead of the clauses that convert.
    return e;
  } catch (const NodeError& e) {
    return AddonError(e);
  } catch (const kv::ssh::Error& e) {
    return AddonError::of(AddonError::Kind::Ssh, e);
  } catch (const kv::ssh::AgentAuthError& e) {
    return AddonError::of(AddonError::Kind::AgentAuthError, e);
  } catch (const kv::keys::KeyError& e) {
    return AddonError::of(AddonError::Kind::SshKeys, e);
  } catch (const kv::ssh::StreamError& e) {
    return AddonError::io(e.error());
  } catch (...) {
    return std::nullopt;
  }
}

void rethrow_as_addon_error(const std::exception_ptr& failure) {
  if (auto error = as_addon_error(failure)) throw std::move(*error);
  std::rethrow_exception(failure);
}

NodeError session_failure_js_error(const std::exception_ptr& failure) {
  if (auto error = as_addon_error(failure)) return std::move(*error).to_js_error();
  return error_from_exception(failure);
}

std::string render_session_failure(const std::exception_ptr& failure) {
  if (auto error = as_addon_error(failure)) return error->debug();
  return error_from_exception(failure).reason();
}

}  // namespace kelvane
