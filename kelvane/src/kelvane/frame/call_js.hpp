// A binding callback's call: method() runs its body through the boundary (invoke(),
// guard_js.hpp) with a Call, which reads the arguments and `this` and takes the
// references an asynchronous call holds until its promise settles.
//
// A binding is a few lines:
//   napi_value ssh_channel_request_exec(napi_env env, napi_callback_info info) {
//     return js::method(env, info, 1, [](js::Call& call) {
//       SshChannelValue channel = call.hold_this<SshChannelValue>(classes::SshChannel);
//       std::string command = js::to_string(call.env(), call.arg(0));
//       return js::start_in_line(call, std::move(channel), request_exec, resolve_channel_undefined,
//                                std::move(command));
//     });
//   }
// JavaScript thread.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

#include "kelvane/frame/addon_error.hpp"
#include "kelvane/frame/class_js.hpp"
#include "kelvane/frame/guard_js.hpp"
#include "kelvane/frame/js_error_js.hpp"
#include "kelvane/frame/js_thread_js.hpp"
#include "kelvane/frame/napi_js.hpp"

namespace kelvane::js {

// A vector whose first N elements live inside it (no allocation for a short one); its
// elements are contiguous either way.
template <typename T, std::size_t N>
class SmallVector {
 public:
  SmallVector() = default;
  SmallVector(SmallVector&& o) noexcept
      : size_(std::exchange(o.size_, 0)), inline_(o.inline_), more_(std::exchange(o.more_, {})) {}
  SmallVector& operator=(SmallVector&& o) noexcept {
    size_ = std::exchange(o.size_, 0);
    inline_ = o.inline_;
    more_ = std::exchange(o.more_, {});
    return *this;
  }
  // From empty: `n` value-initialized elements.
  void resize(std::size_t n) {
    if (n > N) more_.resize(n);
    size_ = n;
  }
  void push_back(T value) {
    if (size_ < N) {
      inline_[size_] = value;
    } else {
      if (size_ == N) more_.assign(inline_.begin(), inline_.end());
      more_.push_back(value);
    }
    ++size_;
  }
  T* data() { return size_ > N ? more_.data() : inline_.data(); }
  std::span<const T> items() const { return {size_ > N ? more_.data() : inline_.data(), size_}; }
  void clear() {
    size_ = 0;
    more_.clear();
  }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  std::size_t size_ = 0;
  std::array<T, N> inline_{};
  std::vector<T> more_;
};

// References a call holds on `this` and its class-typed arguments; released on the
// JavaScript thread when the call settles, or at once when it fails before that.
class HeldRefs {
 public:
  HeldRefs() = default;
  HeldRefs(HeldRefs&& o) noexcept : thread_(std::move(o.thread_)), refs_(std::exchange(o.refs_, {})) {}
  HeldRefs& operator=(HeldRefs&& o) noexcept {
    if (this != &o) {
      HeldRefs old(std::move(*this));
      thread_ = std::move(o.thread_);
      refs_ = std::exchange(o.refs_, {});
    }
    return *this;
  }
  ~HeldRefs();

  void add(napi_env env, napi_value value);
  // JavaScript thread: unref and delete every reference now.
  void release(napi_env env);
  // The environment is gone, and its references with it.
  void abandon() { refs_.clear(); }
  bool empty() const { return refs_.empty(); }

 private:
  std::shared_ptr<JsThread> thread_;
  SmallVector<napi_ref, 2> refs_;  // a call holds `this` and rarely more
};

class Call {
 public:
  // Reads `argc` arguments (missing ones read as undefined) and `this`.
  Call(napi_env env, napi_callback_info info, std::size_t argc);

  napi_env env() const { return env_; }
  napi_value arg(std::size_t index) const {
    const auto args = args_.items();
    if (index >= args.size()) throw std::out_of_range("Call::arg: no such argument");
    return args[index];
  }

  // Synchronous members: the native value behind `this`.
  template <typename T>
  T& unwrap_this(const ClassInfo& cls) {
    return unwrap<T>(env_, this_, cls);
  }
  // Asynchronous members: the native value behind `this`, which stays referenced until
  // the call settles.
  template <typename T>
  T& hold_this(const ClassInfo& cls) {
    T& value = unwrap<T>(env_, this_, cls);
    held_.add(env_, this_);
    return value;
  }
  // A class-typed argument whose native value a body uses; referenced until settled.
  template <typename T>
  T& hold_arg(std::size_t index, const ClassInfo& cls) {
    T& value = recover<T>(env_, arg(index), cls);
    held_.add(env_, arg(index));
    return value;
  }
  template <typename T>
  T* hold_optional_arg(std::size_t index, const ClassInfo& cls) {
    T* value = recover_optional<T>(env_, arg(index), cls);
    if (value) held_.add(env_, arg(index));
    return value;
  }
  // A class-typed argument of a synchronous member.
  template <typename T>
  T& recover_arg(std::size_t index, const ClassInfo& cls) {
    return recover<T>(env_, arg(index), cls);
  }

  HeldRefs take_held() { return std::move(held_); }

 private:
  napi_env env_;
  napi_value this_ = nullptr;
  SmallVector<napi_value, 4> args_;  // most members take a few arguments
  HeldRefs held_;
};

// Node-API's verdict on referencing argument `index`, before anything is converted:
// throws "failed to create napi ref" with the call's status when the value cannot be
// referenced (undefined, a number, ...).
void check_referenceable(Call& call, std::size_t index);

// check_referenceable, then the argument's native value, referenced until the call
// settles.
template <typename T>
T& hold_arg_referenced_first(Call& call, std::size_t index, const ClassInfo& cls) {
  check_referenceable(call, index);
  return call.hold_arg<T>(index, cls);
}

// invoke() with a Call over `argc` arguments.
template <typename F>
napi_value method(napi_env env, napi_callback_info info, std::size_t argc, F&& body) noexcept {
  return invoke(env, [&]() -> napi_value {
    Call call(env, info, argc);
    return body(call);
  });
}

}  // namespace kelvane::js
