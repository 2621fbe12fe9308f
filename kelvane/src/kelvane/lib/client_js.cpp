// The SshClient members: argument conversion on the JavaScript thread, the bodies
// (client_auth.hpp, client_keyboard_interactive.hpp, client_agent_auth.hpp,
// client_channels.hpp) on the promise bridge, and their resolvers.
// JavaScript thread.
#include "kelvane/lib/client_js.hpp"

#include <optional>
#include <string>
#include <vector>

#include "crypto/secret_bytes.hpp"
#include "kelvane/agent/agent_connection.hpp"
#include "kelvane/agent/classes.hpp"
#include "kelvane/channel/classes.hpp"
#include "kelvane/channel/new_channel.hpp"
#include "kelvane/frame/class_js.hpp"
#include "kelvane/frame/convert_js.hpp"
#include "kelvane/frame/env_state_js.hpp"
#include "kelvane/frame/promise_js.hpp"
#include "kelvane/frame/values_js.hpp"
#include "kelvane/key/classes.hpp"
#include "kelvane/key/enums.hpp"
#include "kelvane/key/key_values.hpp"
#include "kelvane/lib/classes.hpp"
#include "kelvane/lib/client_agent_auth.hpp"
#include "kelvane/lib/client_auth.hpp"
#include "kelvane/lib/client_channels.hpp"
#include "kelvane/lib/client_keyboard_interactive.hpp"
#include "kelvane/lib/exports_js.hpp"

namespace kelvane {

using kv::crypto::SecretBytes;

// Registers the client so its session is disconnected when this environment ends, then wraps it as
// a new SshClient. Registration must come first, because the wrap moves `client` out.
napi_value resolve_ssh_client(napi_env env, SshClientValue&& client) {
  js::end_with_environment(env, client);
  return js::wrap(env, classes::SshClient, std::move(client));
}

namespace {

// A secret string argument, read straight into wiped storage. A value that is not a
// String fails as the string conversion does.
SecretBytes to_secret(napi_env env, napi_value value) {
  napi_valuetype type;
  js::check(napi_typeof(env, value, &type), "Failed to read the type of a JavaScript value");
  // A non-String goes through the ordinary conversion only so that it throws its usual error.
  // Strings skip it, so the secret text is never copied into a std::string.
  if (type != napi_string) (void)js::to_string(env, value);  // throws the conversion's error
  std::size_t length = 0;
  // With no buffer, the call only reports the UTF-8 length in bytes, excluding the terminator.
  js::check(napi_get_value_string_utf8(env, value, nullptr, 0, &length), "Failed to read a JavaScript string");
  // The extra byte is needed because the copy always ends with a NUL and would otherwise lose the
  // last character. For example, "abc" gives length 3, a buffer of 4, and 3 bytes copied.
  SecretBytes out(length + 1);
  js::check(napi_get_value_string_utf8(env, value, reinterpret_cast<char*>(out.data()), out.size(), &length),
            "Failed to read a JavaScript string");
  // Drops the terminator, leaving exactly the string's bytes.
  out.resize(length);
  return out;
}

// A string array of secrets; any other value fails as the string-array conversion does.
std::vector<SecretBytes> to_secret_array(napi_env env, napi_value value) {
  bool is_array = false;
  js::check(napi_is_array(env, value, &is_array), "Failed to check given napi value is array");
  // A non-array is passed to the ordinary conversion so the error matches the one to_string_array
  // raises.
  if (!is_array) (void)js::to_string_array(env, value);  // throws
  std::uint32_t length = 0;
  js::check(napi_get_array_length(env, value, &length), "Failed to get Array length");
  std::vector<SecretBytes> out;
  out.reserve(length);
  for (std::uint32_t i = 0; i < length; ++i) {
    napi_value element;
    js::check(napi_get_element(env, value, i, &element), "Failed to get an array element");
    napi_valuetype type;
    js::check(napi_typeof(env, element, &type), "Failed to read the type of a JavaScript value");
    // A non-string element reruns the whole-array conversion, which throws its element error.
    // Elements read before it are discarded along with `out`.
    if (type != napi_string) (void)js::to_string_array(env, value);  // throws the conversion's error
    out.push_back(to_secret(env, element));
  }
  return out;
}

// Resolvers run on the JavaScript thread with a body's result and turn it into the value the
// promise resolves with; here that is a new wrapped object that owns the moved result.
napi_value resolve_auth_result(napi_env env, SshAuthResult&& result) {
  return js::wrap(env, classes::SshAuthResult, std::move(result));
}

napi_value resolve_keyboard_interactive_state(napi_env env, KeyboardInteractiveState&& state) {
  return js::wrap(env, classes::KeyboardInteractiveAuthenticationState, std::move(state));
}

napi_value resolve_new_channel(napi_env env, channel::NewSshChannelValue&& slot) {
  return js::wrap(env, channel::classes::NewSshChannel, std::move(slot));
}

// The port returned by the body becomes a plain JavaScript Number.
napi_value resolve_forward_port(napi_env env, std::uint32_t&& port) { return js::from_u32(env, port); }

napi_value resolve_client_undefined(napi_env env) { return js::resolve_undefined(env); }

// The members that differ only in their body and resolver, by their arguments: none;
// the user name; an address and a port.
// Every member takes its ticket last, once its arguments are converted: its place in
// the client's line is where JavaScript made the call.
using Ticket = SshClient::Ticket;

// The outer lambda captures by reference because js::method calls it before returning. The lambda
// handed to js::start owns copies of everything the body needs, because the body runs later on the
// client's executor.
template <typename R, typename Resolve>
napi_value without_arguments(napi_env env, napi_callback_info info, asio::awaitable<R> (*body)(SshClientValue, Ticket),
                             Resolve resolve) {
  return js::method(env, info, 0, [&](js::Call& call) {
    // hold_this throws when `this` is not an SshClient; otherwise it returns the shared value,
    // which the body then keeps alive.
    auto client = call.hold_this<SshClientValue>(classes::SshClient);
    auto turn = client->ticket();
    // The executor is copied before `client` is moved into the lambda, since the move leaves
    // `client` empty.
    const auto ex = client->executor();
    return js::start(
        call,
        [body, client = std::move(client), turn = std::move(turn)]() mutable {
          // The body receives the shared client, which keeps the session alive until the body
          // finishes, and its ticket, which it hands to the client's lock.
          return body(std::move(client), std::move(turn));
        },
        resolve, &ex);
  });
}

template <typename R, typename Resolve>
napi_value with_user(napi_env env, napi_callback_info info,
                     asio::awaitable<R> (*body)(SshClientValue, std::string, Ticket), Resolve resolve) {
  return js::method(env, info, 1, [&](js::Call& call) {
    auto client = call.hold_this<SshClientValue>(classes::SshClient);
    // A non-string user throws here, before a ticket is taken, so a failed call never holds a
    // place in line.
    std::string user = js::to_string(call.env(), call.arg(0));
    auto turn = client->ticket();
    const auto ex = client->executor();
    return js::start(
        call,
        [body, client = std::move(client), user = std::move(user), turn = std::move(turn)]() mutable {
          return body(std::move(client), std::move(user), std::move(turn));
        },
        resolve, &ex);
  });
}

template <typename R, typename Resolve>
napi_value with_address_and_port(napi_env env, napi_callback_info info,
                                 asio::awaitable<R> (*body)(SshClientValue, std::string, std::uint32_t, Ticket),
                                 Resolve resolve) {
  return js::method(env, info, 2, [&](js::Call& call) {
    auto client = call.hold_this<SshClientValue>(classes::SshClient);
    std::string address = js::to_string(call.env(), call.arg(0));
    // to_u32 checks the port here on the JavaScript thread; if either conversion throws, nothing
    // reaches the session.
    const std::uint32_t port = js::to_u32(call.env(), call.arg(1));
    auto turn = client->ticket();
    const auto ex = client->executor();
    return js::start(
        call,
        [body, client = std::move(client), address = std::move(address), port, turn = std::move(turn)]() mutable {
          return body(std::move(client), std::move(address), port, std::move(turn));
        },
        resolve, &ex);
  });
}

}  // namespace

napi_value ssh_client_authenticate_none(napi_env env, napi_callback_info info) {
  return with_user(env, info, authenticate_none, resolve_auth_result);
}

napi_value ssh_client_authenticate_password(napi_env env, napi_callback_info info) {
  return js::method(env, info, 2, [](js::Call& call) {
    auto client = call.hold_this<SshClientValue>(classes::SshClient);
    std::string user = js::to_string(call.env(), call.arg(0));
    // The password goes straight into wiped storage and is then moved into the body, never held as
    // a std::string.
    SecretBytes password = to_secret(call.env(), call.arg(1));
    auto turn = client->ticket();
    const auto ex = client->executor();
    return js::start(
        call,
        [client = std::move(client), user = std::move(user), password = std::move(password),
         turn = std::move(turn)]() mutable {
          return authenticate_password(std::move(client), std::move(user), std::move(password), std::move(turn));
        },
        resolve_auth_result, &ex);
  });
}

napi_value ssh_client_authenticate_publickey(napi_env env, napi_callback_info info) {
  return js::method(env, info, 3, [](js::Call& call) {
    auto client = call.hold_this<SshClientValue>(classes::SshClient);
    // Checked before any conversion, so an argument that cannot be referenced fails before the
    // user name is read.
    js::check_referenceable(call, 1);
    std::string user = js::to_string(call.env(), call.arg(0));
    // The lambda captures only this pointer to the native pair, not the JavaScript object.
    const auto* pair = &call.hold_arg<key::SshKeyPair>(1, key::classes::SshKeyPair);
    std::optional<kv::ssh::RsaHash> hash;
    // An absent hash argument leaves `hash` empty. A present one must be a HashAlgorithm value, so
    // 1 becomes RsaHash::Sha256.
    if (auto value = js::to_optional_enum(call.env(), call.arg(2), key::enums::HashAlgorithm)) {
      hash = key::rsa_hash_of(*value);
    }
    auto turn = client->ticket();
    const auto ex = client->executor();
    return js::start(
        call,
        [client = std::move(client), user = std::move(user), pair, hash, turn = std::move(turn)]() mutable {
          return authenticate_publickey(std::move(client), std::move(user), pair, hash, std::move(turn));
        },
        resolve_auth_result, &ex);
  });
}

napi_value ssh_client_authenticate_agent(napi_env env, napi_callback_info info) {
  return js::method(env, info, 3, [](js::Call& call) {
    auto client = call.hold_this<SshClientValue>(classes::SshClient);
    // An absent agent connection fails at once with napi_invalid_arg, before the referenceability
    // check and the user conversion.
    if (js::is_absent(call.env(), call.arg(1))) js::fail(napi_invalid_arg, "referenced ptr is null");
    js::check_referenceable(call, 1);
    std::string user = js::to_string(call.env(), call.arg(0));
    const auto* connection = &call.hold_arg<agent::AgentConnection>(1, agent::classes::AgentConnection);
    // Null when the third argument is absent; in that case the body tries every identity the agent
    // lists.
    const auto* public_key = call.hold_optional_arg<key::SshPublicKey>(2, key::classes::SshPublicKey);
    auto turn = client->ticket();
    const auto ex = client->executor();
    return js::start(
        call,
        [client = std::move(client), user = std::move(user), connection, public_key, turn = std::move(turn)]() mutable {
          return authenticate_agent(std::move(client), std::move(user), connection, public_key, std::move(turn));
        },
        resolve_auth_result, &ex);
  });
}

napi_value ssh_client_start_keyboard_interactive_authentication(napi_env env, napi_callback_info info) {
  return with_user(env, info, start_keyboard_interactive, resolve_keyboard_interactive_state);
}

napi_value ssh_client_respond_to_keyboard_interactive_authentication(napi_env env, napi_callback_info info) {
  return js::method(env, info, 1, [](js::Call& call) {
    auto client = call.hold_this<SshClientValue>(classes::SshClient);
    // Each response becomes wiped storage. A non-array, or an array with a non-string element,
    // throws before a ticket is taken.
    std::vector<SecretBytes> responses = to_secret_array(call.env(), call.arg(0));
    auto turn = client->ticket();
    const auto ex = client->executor();
    return js::start(
        call,
        [client = std::move(client), responses = std::move(responses), turn = std::move(turn)]() mutable {
          return respond_keyboard_interactive(std::move(client), std::move(responses), std::move(turn));
        },
        resolve_keyboard_interactive_state, &ex);
  });
}

napi_value ssh_client_channel_open_session(napi_env env, napi_callback_info info) {
  // Takes no arguments and resolves with a NewSshChannel that wraps the opened channel slot.
  return without_arguments(env, info, channel_open_session, resolve_new_channel);
}

napi_value ssh_client_channel_open_direct_tcpip(napi_env env, napi_callback_info info) {
  return js::method(env, info, 4, [](js::Call& call) {
    auto client = call.hold_this<SshClientValue>(classes::SshClient);
    const napi_env e = call.env();
    // Arguments convert in order: host, port, originator address, originator port. The first bad
    // one throws, and the rest are not read.
    std::string host = js::to_string(e, call.arg(0));
    const std::uint32_t port = js::to_u32(e, call.arg(1));
    std::string originator_address = js::to_string(e, call.arg(2));
    const std::uint32_t originator_port = js::to_u32(e, call.arg(3));
    auto turn = client->ticket();
    const auto ex = client->executor();
    return js::start(
        call,
        [client = std::move(client), host = std::move(host), port, originator_address = std::move(originator_address),
         originator_port, turn = std::move(turn)]() mutable {
          return channel_open_direct_tcpip(std::move(client), std::move(host), port, std::move(originator_address),
                                           originator_port, std::move(turn));
        },
        resolve_new_channel, &ex);
  });
}

napi_value ssh_client_tcpip_forward(napi_env env, napi_callback_info info) {
  // Resolves with the port that the body returns.
  return with_address_and_port(env, info, tcpip_forward, resolve_forward_port);
}

napi_value ssh_client_cancel_tcpip_forward(napi_env env, napi_callback_info info) {
  // Takes the same arguments as tcpip_forward, but resolves with undefined.
  return with_address_and_port(env, info, cancel_tcpip_forward, resolve_client_undefined);
}

napi_value ssh_client_disconnect(napi_env env, napi_callback_info info) {
  // No ticket: disconnect does not wait for the calls before it (SshClient::disconnect).
  return js::method(env, info, 0, [](js::Call& call) {
    // Only `this` is read. The body takes the shared client by value, so the client stays alive
    // until the disconnect finishes.
    auto client = call.hold_this<SshClientValue>(classes::SshClient);
    const auto ex = client->executor();
    return js::start(
        call, [client = std::move(client)]() mutable { return disconnect(std::move(client)); },
        resolve_client_undefined, &ex);
  });
}

}  // namespace kelvane
