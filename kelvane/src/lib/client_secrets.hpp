// Secrets on their way into the SSH library (passwords, keyboard-interactive answers):
// held as SecretBytes by us, turned into the strings the library takes only at the
// call, and our string storage wiped afterwards, also when a move left the bytes in a
// short string's inline buffer.
// Thread-agnostic.
#pragma once

#include <string>
#include <vector>

#include "crypto/secret_bytes.hpp"

namespace kelvane {

std::string secret_text(const kv::crypto::SecretBytes& secret);
// Overwrites every byte the string owns (its whole capacity), then empties it.
void wipe(std::string& text);
void wipe(std::vector<std::string>& texts);

}  // namespace kelvane
