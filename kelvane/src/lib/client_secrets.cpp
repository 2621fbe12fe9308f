/*
 * Copies a secret's bytes into a std::string for the SSH library, and wipes strings over their
 * whole capacity with OPENSSL_cleanse before clearing them.
 */
#include "lib/client_secrets.hpp"

#include <openssl/crypto.h>

namespace kelvane {

std::string secret_text(const kv::crypto::SecretBytes& secret) {
  return std::string(reinterpret_cast<const char*>(secret.data()), secret.size());
}

void wipe(std::string& text) {
  if (text.capacity() > 0) OPENSSL_cleanse(text.data(), text.capacity());
  text.clear();
}

void wipe(std::vector<std::string>& texts) {
  for (auto& text : texts) wipe(text);
  texts.clear();
}

}  // namespace kelvane
