// WireBytes: the byte vector that sealed packets are appended to. Growing it leaves the
// new bytes uninitialized, since the sealer writes every one of them: zero-filling them
// first would be one more pass over all the data that goes out.
#pragma once

#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace kv::ssh {

namespace detail {

// An allocator whose value-less construct() default-initializes (for bytes: leaves
// them as they are).
template <typename T, typename A = std::allocator<T>>
class DefaultInitAllocator : public A {
  using Traits = std::allocator_traits<A>;

 public:
  template <typename U>
  struct rebind {
    using other = DefaultInitAllocator<U, typename Traits::template rebind_alloc<U>>;
  };
  using A::A;

  template <typename U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    Traits::construct(static_cast<A&>(*this), p, std::forward<Args>(args)...);
  }
};

}  // namespace detail

using WireBytes = std::vector<std::uint8_t, detail::DefaultInitAllocator<std::uint8_t>>;

}  // namespace kv::ssh
