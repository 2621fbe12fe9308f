// ecdh-sha2-nistp256/384/521 (RFC 5656): ephemeral ECDH on the NIST curves with points
// sent as uncompressed SEC1 strings; the server's point is fully validated (form, length,
// on the curve, not the point at infinity) before use; K = the x coordinate as an mpint.
// Not thread-safe: one instance per exchange.
#pragma once

#include <memory>

#include "ssh/kex.hpp"

namespace kv::ssh::kex {

std::unique_ptr<KeyExchange> make_ecdh(const KexInfo& info);

}  // namespace kv::ssh::kex
