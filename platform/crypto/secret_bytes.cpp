/*
 * Keeps secret bytes in a growable heap buffer and wipes every byte it lets go of. Reserve moves
 * the data into a fresh zeroed block and wipes the old one, shrinking wipes the dropped tail, and
 * destruction or move assignment wipes the full capacity, so bytes past size stay zero or wiped.
 */
#include "crypto/secret_bytes.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>

#include "crypto/compare.hpp"

namespace kv::crypto {
namespace {

void wipe(std::uint8_t* p, std::size_t n) {
  if (p && n) OPENSSL_cleanse(p, n);
}

}  // namespace

SecretBytes::SecretBytes(std::size_t n) { resize(n); }

SecretBytes::SecretBytes(std::span<const std::uint8_t> bytes) { append(bytes); }

SecretBytes::SecretBytes(std::string_view text)
    : SecretBytes(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())) {}

SecretBytes::SecretBytes(const SecretBytes& other) : SecretBytes(other.span()) {}

// The source keeps no block and reports zero size and capacity, so its destructor wipes nothing.
SecretBytes::SecretBytes(SecretBytes&& other) noexcept
    : data_(std::move(other.data_)), size_(other.size_), capacity_(other.capacity_) {
  other.size_ = other.capacity_ = 0;
}

SecretBytes& SecretBytes::operator=(const SecretBytes& other) {
  if (this != &other) {
    SecretBytes copy(other);
    *this = std::move(copy);
  }
  return *this;
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    wipe(data_.get(), capacity_);
    data_ = std::move(other.data_);
    size_ = other.size_;
    capacity_ = other.capacity_;
    other.size_ = other.capacity_ = 0;
  }
  return *this;
}

SecretBytes::~SecretBytes() { wipe(data_.get(), capacity_); }

void SecretBytes::reserve(std::size_t capacity) {
  if (capacity <= capacity_) return;
  auto fresh = std::make_unique<std::uint8_t[]>(capacity);  // zeroed
  if (size_) std::memcpy(fresh.get(), data_.get(), size_);
  wipe(data_.get(), capacity_);
  data_ = std::move(fresh);
  capacity_ = capacity;
}

void SecretBytes::resize(std::size_t n) {
  // Growth at least doubles: size 3 with capacity 4, resized to 5, reserves max(5, 8) = 8 bytes.
  if (n > capacity_) reserve(std::max(n, capacity_ * 2));
  // Shrinking wipes the dropped bytes; growing zeroes the newly exposed ones.
  if (n < size_)
    wipe(data_.get() + n, size_ - n);
  else if (n > size_)
    std::memset(data_.get() + size_, 0, n - size_);
  size_ = n;
}

void SecretBytes::append(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  const std::size_t old = size_;
  resize(size_ + bytes.size());
  std::memcpy(data_.get() + old, bytes.data(), bytes.size());
}

void SecretBytes::push_back(std::uint8_t b) {
  resize(size_ + 1);
  data_[size_ - 1] = b;
}

// Only the used bytes need wiping, because bytes beyond size are already zero or wiped.
void SecretBytes::clear() {
  wipe(data_.get(), size_);
  size_ = 0;
}

bool operator==(const SecretBytes& a, const SecretBytes& b) { return ct_equal(a.span(), b.span()); }

}  // namespace kv::crypto
