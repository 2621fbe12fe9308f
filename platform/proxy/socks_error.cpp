/*
 * Builds SocksError debug text. Cases without data use case_name alone, and io wraps the I/O
 * error's debug text as Io(...). invalid_target_address quotes its text, as in
 * InvalidTargetAddress("overlong domain"), and case_name has one arm for each enumerator.
 */
#include "proxy/socks_error.hpp"

#include "error/debug.hpp"

namespace kv::proxy {

std::string_view case_name(SocksError::Case c) {
  using C = SocksError::Case;
  switch (c) {
    case C::Io: return "Io";
    case C::InvalidTargetAddress: return "InvalidTargetAddress";
    case C::ProxyServerUnreachable: return "ProxyServerUnreachable";
    case C::InvalidResponseVersion: return "InvalidResponseVersion";
    case C::NoAcceptableAuthMethods: return "NoAcceptableAuthMethods";
    case C::UnknownAuthMethod: return "UnknownAuthMethod";
    case C::GeneralSocksServerFailure: return "GeneralSocksServerFailure";
    case C::ConnectionNotAllowedByRuleset: return "ConnectionNotAllowedByRuleset";
    case C::NetworkUnreachable: return "NetworkUnreachable";
    case C::HostUnreachable: return "HostUnreachable";
    case C::ConnectionRefused: return "ConnectionRefused";
    case C::TtlExpired: return "TtlExpired";
    case C::CommandNotSupported: return "CommandNotSupported";
    case C::AddressTypeNotSupported: return "AddressTypeNotSupported";
    case C::UnknownError: return "UnknownError";
    case C::InvalidReservedByte: return "InvalidReservedByte";
    case C::UnknownAddressType: return "UnknownAddressType";
    case C::AuthorizationRequired: return "AuthorizationRequired";
  }
  // Reached only for a value outside the enumerators.
  return "UnknownError";
}

// Delegates so the debug text is the bare case name, for example HostUnreachable.
SocksError::SocksError(Case c) : SocksError(c, std::string(case_name(c))) {}

// The I/O error's debug text is nested unquoted, giving for example Io(Kind(UnexpectedEof)).
SocksError SocksError::io(const err::IoError& error) { return SocksError(Case::Io, err::tuple("Io", {error.debug()})); }

SocksError SocksError::invalid_target_address(std::string_view text) {
  return SocksError(Case::InvalidTargetAddress, err::tuple("InvalidTargetAddress", {err::quote(text)}));
}

}  // namespace kv::proxy
