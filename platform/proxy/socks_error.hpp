// The SOCKS5 client's failure value. Its debug() is the text JavaScript sees: the
// case name alone ("ProxyServerUnreachable"), "Io(<io debug>)", or
// InvalidTargetAddress("overlong domain"). Thrown as an exception by the client;
// thread-agnostic value type.
#pragma once

#include <string>
#include <string_view>

#include "error/error.hpp"
#include "error/io_error.hpp"

namespace kv::proxy {

class SocksError : public err::Error {
 public:
  enum class Case {
    Io,
    InvalidTargetAddress,
    ProxyServerUnreachable,
    InvalidResponseVersion,
    NoAcceptableAuthMethods,
    UnknownAuthMethod,
    GeneralSocksServerFailure,
    ConnectionNotAllowedByRuleset,
    NetworkUnreachable,
    HostUnreachable,
    ConnectionRefused,
    TtlExpired,
    CommandNotSupported,
    AddressTypeNotSupported,
    UnknownError,
    InvalidReservedByte,
    UnknownAddressType,
    AuthorizationRequired,
  };

  // A case without data.
  explicit SocksError(Case c);
  static SocksError io(const err::IoError& error);
  static SocksError invalid_target_address(std::string_view text);

  Case kind() const { return case_; }

 private:
  SocksError(Case c, std::string debug) : err::Error(err::Layer::Socks, std::move(debug)), case_(c) {}

  Case case_;
};

std::string_view case_name(SocksError::Case c);

}  // namespace kv::proxy
