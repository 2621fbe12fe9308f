/*
 * Builds PacketError values. The constructor renders the kind with its number or quoted text once,
 * for debug(), and crypto() folds the libcrypto error queue into the text.
 */
#include "ssh/packet_error.hpp"

#include <openssl/err.h>

#include "error/debug.hpp"

namespace kv::ssh {
namespace {

std::string rendering(PacketError::Kind kind, std::uint64_t number, const std::string& text) {
  using Kind = PacketError::Kind;
  auto num = [number] { return std::to_string(number); };
  switch (kind) {
    case Kind::PacketAuth: return "PacketAuth";
    case Kind::PacketLength: return err::tuple("PacketLength", {num()});
    case Kind::PaddingLength: return err::tuple("PaddingLength", {num()});
    case Kind::PayloadTooLarge: return err::tuple("PayloadTooLarge", {num()});
    case Kind::Compress: return "Compress";
    case Kind::Decompress: return "Decompress";
    case Kind::DecompressedTooLarge: return "DecompressedTooLarge";
    case Kind::KexMessage: return err::tuple("KexMessage", {err::quote(text)});
    case Kind::KexValue: return err::tuple("KexValue", {err::quote(text)});
    case Kind::GroupSize: return err::tuple("GroupSize", {num()});
    case Kind::UnsupportedAlgorithm: return err::tuple("UnsupportedAlgorithm", {err::quote(text)});
    case Kind::Crypto: return err::tuple("Crypto", {err::quote(text)});
  }
  // This is reached only for a Kind value outside the enumerators.
  return "Crypto";
}

}  // namespace

PacketError::PacketError(Kind kind, std::uint64_t number, std::string text)
    : err::Error(std::nullopt, rendering(kind, number, text)), kind_(kind), number_(number), text_(std::move(text)) {}

PacketError PacketError::crypto(std::string what) {
  // For example, crypto("sign") with an error queued becomes Crypto with "sign: " followed by
  // libcrypto's text; with an empty queue the text stays "sign". The queue is cleared either way,
  // so an old entry cannot show up in a later error.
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

}  // namespace kv::ssh
