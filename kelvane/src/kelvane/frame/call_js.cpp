/*
 * Keeps a binding call's references: HeldRefs takes a strong reference per held value and drops
 * them now on the JavaScript thread (release) or, from its destructor, through the JsThread that
 * the first add() recorded.
 */
#include "kelvane/frame/call_js.hpp"

namespace kelvane::js {

namespace {
void unref_all(napi_env env, std::span<const napi_ref> refs) {
  for (napi_ref ref : refs) {
    napi_reference_unref(env, ref, nullptr);
    napi_delete_reference(env, ref);
  }
}
}  // namespace

HeldRefs::~HeldRefs() {
  if (refs_.empty() || !thread_) return;
  // The destructor may run off the JavaScript thread, so the references move into a job that the
  // recorded thread runs.
  thread_->run([refs = std::move(refs_)](napi_env env) { unref_all(env, refs.items()); });
}

void HeldRefs::add(napi_env env, napi_value value) {
  if (!value) fail(napi_invalid_arg, "referenced ptr is null");
  if (!thread_) thread_ = js_thread(env);
  napi_ref ref;
  // Count 1 keeps the value alive until unref_all drops it.
  check(napi_create_reference(env, value, 1, &ref), "failed to create napi ref");
  refs_.push_back(ref);
}

void HeldRefs::release(napi_env env) {
  unref_all(env, refs_.items());
  refs_.clear();
}

Call::Call(napi_env env, napi_callback_info info, std::size_t argc) : env_(env) {
  args_.resize(argc);
  std::size_t count = argc;
  check(napi_get_cb_info(env, info, &count, args_.data(), &this_, nullptr), "Failed to initialize napi function call.");
}

void check_referenceable(Call& call, std::size_t index) {
  napi_ref ref = nullptr;
  // A count-0 reference serves only as a probe and is deleted at once.
  check(napi_create_reference(call.env(), call.arg(index), 0, &ref), "failed to create napi ref");
  napi_delete_reference(call.env(), ref);
}

}  // namespace kelvane::js
