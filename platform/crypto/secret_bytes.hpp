// A byte buffer for secret material (private key fields, derived keys, shared secrets):
// its storage is wiped with OPENSSL_cleanse whenever it is released or reallocated.
// Copies are deep (each copy wipes its own storage). Not thread-safe; a value type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace kv::crypto {

class SecretBytes {
 public:
  SecretBytes() = default;
  // n zero bytes.
  explicit SecretBytes(std::size_t n);
  explicit SecretBytes(std::span<const std::uint8_t> bytes);
  explicit SecretBytes(std::string_view text);
  SecretBytes(const SecretBytes& other);
  SecretBytes(SecretBytes&& other) noexcept;
  SecretBytes& operator=(const SecretBytes& other);
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  ~SecretBytes();

  std::uint8_t* data() { return data_.get(); }
  const std::uint8_t* data() const { return data_.get(); }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::uint8_t& operator[](std::size_t i) { return data_[i]; }
  const std::uint8_t& operator[](std::size_t i) const { return data_[i]; }
  std::uint8_t* begin() { return data_.get(); }
  std::uint8_t* end() { return data_.get() + size_; }
  const std::uint8_t* begin() const { return data_.get(); }
  const std::uint8_t* end() const { return data_.get() + size_; }

  std::span<std::uint8_t> span() { return {data_.get(), size_}; }
  std::span<const std::uint8_t> span() const { return {data_.get(), size_}; }
  operator std::span<const std::uint8_t>() const { return span(); }

  // Grows with zero bytes or shrinks (the dropped tail is wiped).
  void resize(std::size_t n);
  void append(std::span<const std::uint8_t> bytes);
  void push_back(std::uint8_t b);
  // Wipes and empties.
  void clear();

  // Constant-time comparison of the contents (the lengths are not secret).
  friend bool operator==(const SecretBytes& a, const SecretBytes& b);

 private:
  void reserve(std::size_t capacity);

  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace kv::crypto
