// diffie-hellman-group-exchange-sha1 and -sha256 (RFC 4419): the client asks for a
// group of min/preferred/max bits (SSH_MSG_KEX_DH_GEX_REQUEST), the server sends p and g
// (SSH_MSG_KEX_DH_GEX_GROUP), which are checked (p odd and of min..max bits, 1 < g < p-1)
// before e is made; then as for a fixed group, with the exchange hash over
// min, n, max, p, g, e, f.
// Not thread-safe: one instance per exchange.
#pragma once

#include <memory>

#include "ssh/kex.hpp"

namespace kv::ssh::kex {

std::unique_ptr<KeyExchange> make_dh_group_exchange(const KexInfo& info, const GexSizes& sizes);

}  // namespace kv::ssh::kex
