// Checking the server's host key after a key exchange: decoding the key (or the key a
// host certificate certifies) and verifying its signature over the exchange hash for
// the negotiated host-key algorithm. Thread-agnostic: pure functions.
#pragma once

#include "keys/public_key.hpp"
#include "ssh/transport.hpp"

namespace kv::ssh {

// The key to show the handler. Throws Error: SshKey(<format error>) when the blob is not
// a key (or certificate) of the negotiated algorithm, WrongServerSignature when the
// signature is not the algorithm's or does not verify.
keys::PublicKey verify_host_key(const HostKeyCheck& check);

}  // namespace kv::ssh
