// The Blowfish block cipher state with the "expensive key schedule" (eksblowfish) steps
// that bcrypt needs: salted key expansion and plain re-expansion. Only bcrypt_pbkdf uses
// it; libcrypto's default provider has no Blowfish. Not thread-safe per object.
#pragma once

#include <cstdint>
#include <span>

namespace kv::crypto::detail {

extern const std::uint32_t kBlowfishInitP[18];
extern const std::uint32_t kBlowfishInitS[4][256];

class Blowfish {
 public:
  // The initial state (the digits of pi).
  Blowfish();
  ~Blowfish();
  Blowfish(const Blowfish&) = delete;
  Blowfish& operator=(const Blowfish&) = delete;

  // Mixes the key into the P-array, then re-encrypts P and S, folding in the data bytes
  // (the salt) cyclically. Blowfish's own key schedule is this with empty data.
  void expand(std::span<const std::uint8_t> data, std::span<const std::uint8_t> key);
  // expand() without data.
  void expand0(std::span<const std::uint8_t> key);

  void encrypt(std::uint32_t& left, std::uint32_t& right) const;

 private:
  std::uint32_t f(std::uint32_t x) const;

  std::uint32_t p_[18];
  std::uint32_t s_[4][256];
};

}  // namespace kv::crypto::detail
