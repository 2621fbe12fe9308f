// The SOCKS5 client's failure value. Its debug() is the text JavaScript sees: the
// case name alone ("ProxyServerUnreachable"), "Io(<io debug>)", or
// InvalidTargetAddress("overlong domain"). Thrown as an exception by the client;
// thread-agnostic value type.
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "error/io_error.hpp"

namespace kv::proxy {

class SocksError : public std::exception {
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
  static SocksError io(err::IoError error);
  static SocksError invalid_target_address(std::string_view text);

  Case kind() const { return case_; }

  std::string debug() const;
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  Case case_;
  err::IoError io_;
  std::string text_;
  std::string what_;
};

std::string_view case_name(SocksError::Case c);

}  // namespace kv::proxy
