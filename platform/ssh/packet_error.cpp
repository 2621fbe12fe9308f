#include "ssh/packet_error.hpp"

#include <openssl/err.h>

#include "error/debug.hpp"

namespace kv::ssh {

PacketError::PacketError(Kind kind, std::uint64_t number, std::string text)
    : kind_(kind), number_(number), text_(std::move(text)) {
  what_ = debug();
}

PacketError PacketError::crypto(std::string what) {
  unsigned long e = ERR_get_error();
  if (e != 0) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    what += ": ";
    what += buf;
  }
  ERR_clear_error();
  return PacketError(Kind::Crypto, 0, std::move(what));
}

std::string PacketError::debug() const {
  auto num = [this] { return std::to_string(number_); };
  switch (kind_) {
    case Kind::PacketAuth: return "PacketAuth";
    case Kind::PacketLength: return err::tuple("PacketLength", {num()});
    case Kind::PaddingLength: return err::tuple("PaddingLength", {num()});
    case Kind::PayloadTooLarge: return err::tuple("PayloadTooLarge", {num()});
    case Kind::Compress: return "Compress";
    case Kind::Decompress: return "Decompress";
    case Kind::DecompressedTooLarge: return "DecompressedTooLarge";
    case Kind::KexMessage: return err::tuple("KexMessage", {err::quote(text_)});
    case Kind::KexValue: return err::tuple("KexValue", {err::quote(text_)});
    case Kind::GroupSize: return err::tuple("GroupSize", {num()});
    case Kind::UnsupportedAlgorithm: return err::tuple("UnsupportedAlgorithm", {err::quote(text_)});
    case Kind::Crypto: return err::tuple("Crypto", {err::quote(text_)});
  }
  return "Crypto";
}

}  // namespace kv::ssh
