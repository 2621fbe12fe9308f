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
  return "UnknownError";
}

SocksError::SocksError(Case c) : case_(c), what_(debug()) {}

SocksError SocksError::io(err::IoError error) {
  SocksError e(Case::Io);
  e.io_ = std::move(error);
  e.what_ = e.debug();
  return e;
}

SocksError SocksError::invalid_target_address(std::string_view text) {
  SocksError e(Case::InvalidTargetAddress);
  e.text_ = std::string(text);
  e.what_ = e.debug();
  return e;
}

std::string SocksError::debug() const {
  switch (case_) {
    case Case::Io: return err::tuple("Io", {io_.debug()});
    case Case::InvalidTargetAddress: return err::tuple("InvalidTargetAddress", {err::quote(text_)});
    default: return std::string(case_name(case_));
  }
}

}  // namespace kv::proxy
