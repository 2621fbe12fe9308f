// The SshClient members, with its member table: argument conversion on the JavaScript
// thread, the bodies (client_auth.hpp, client_keyboard_interactive.hpp,
// client_agent_auth.hpp, client_channels.hpp) on the promise bridge, and their
// resolvers. JavaScript thread.
#include "kelvane/client/client_js.hpp"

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
#include "kelvane/client/classes.hpp"
#include "kelvane/client/client_agent_auth.hpp"
#include "kelvane/client/client_auth.hpp"
#include "kelvane/client/client_channels.hpp"
#include "kelvane/client/client_keyboard_interactive.hpp"
#include "kelvane/client/exports_js.hpp"

namespace kelvane {

using kv::crypto::SecretBytes;

// The client is registered with end_with_environment before being moved into the wrapper, because
// after the move this function no longer holds it.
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
  if (type != napi_string) (void)js::to_string(env, value);  // throws the conversion's error
  // A first call with a null buffer reports the UTF-8 length without the terminator. For example,
  // "pässword" is 9 bytes, so the buffer gets 10.
  std::size_t length = 0;
  js::check(napi_get_value_string_utf8(env, value, nullptr, 0, &length), "Failed to read a JavaScript string");
  // The extra byte holds the NUL that napi_get_value_string_utf8 always writes; without it the
  // string's last byte would be cut off.
  SecretBytes out(length + 1);
  js::check(napi_get_value_string_utf8(env, value, reinterpret_cast<char*>(out.data()), out.size(), &length),
            "Failed to read a JavaScript string");
  // The second call reports the bytes copied excluding the NUL, so the resize drops only the
  // terminator: 10 back to 9 in the example above.
  out.resize(length);
  return out;
}

// A string array of secrets; any other value fails as the string-array conversion does.
std::vector<SecretBytes> to_secret_array(napi_env env, napi_value value) {
  // A non-array is sent through the ordinary string-array conversion so that its error text
  // matches other string-array arguments.
  bool is_array = false;
  js::check(napi_is_array(env, value, &is_array), "Failed to check given napi value is array");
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
    // A non-string element reruns the whole array conversion, which fails on that element with its
    // usual message; secrets already read are destroyed with `out` as the exception unwinds.
    if (type != napi_string) (void)js::to_string_array(env, value);  // throws the conversion's error
    out.push_back(to_secret(env, element));
  }
  return out;
}

// Each resolver wraps a body's finished value as the matching JavaScript class object or
// primitive.
napi_value resolve_auth_result(napi_env env, SshAuthResult&& result) {
  return js::wrap(env, classes::SshAuthResult, std::move(result));
}

napi_value resolve_keyboard_interactive_state(napi_env env, KeyboardInteractiveState&& state) {
  return js::wrap(env, classes::KeyboardInteractiveAuthenticationState, std::move(state));
}

napi_value resolve_new_channel(napi_env env, channel::NewSshChannelValue&& slot) {
  return js::wrap(env, channel::classes::NewSshChannel, std::move(slot));
}

// The forward's port as a JavaScript number, 0 when the server's reply carried none.
napi_value resolve_forward_port(napi_env env, std::uint32_t&& port) { return js::from_u32(env, port); }

napi_value resolve_client_undefined(napi_env env) { return js::resolve_undefined(env); }

// The client behind `this`, held until the call settles.
SshClientValue client_of(js::Call& call) { return call.hold_this<SshClientValue>(classes::SshClient); }

// The client is taken before any argument is converted, so a wrong `this` fails before a bad
// argument. start_in_line then hands the body, resolver and converted values to the promise
// bridge.
napi_value ssh_client_authenticate_none(napi_env env, napi_callback_info info) {
  return js::method(env, info, 1, [](js::Call& call) {
    SshClientValue client = client_of(call);
    std::string user = js::to_string(call.env(), call.arg(0));
    return js::start_in_line(call, std::move(client), authenticate_none, resolve_auth_result, std::move(user));
  });
}

napi_value ssh_client_authenticate_password(napi_env env, napi_callback_info info) {
  return js::method(env, info, 2, [](js::Call& call) {
    SshClientValue client = client_of(call);
    std::string user = js::to_string(call.env(), call.arg(0));
    // The password goes from the JavaScript string straight into SecretBytes and never passes
    // through a std::string.
    SecretBytes password = to_secret(call.env(), call.arg(1));
    return js::start_in_line(call, std::move(client), authenticate_password, resolve_auth_result, std::move(user),
                             std::move(password));
  });
}

napi_value ssh_client_authenticate_publickey(napi_env env, napi_callback_info info) {
  return js::method(env, info, 3, [](js::Call& call) {
    SshClientValue client = client_of(call);
    js::check_referenceable(call, 1);
    std::string user = js::to_string(call.env(), call.arg(0));
    // The pair is held by the call, which satisfies authenticate_publickey's rule that the pair
    // outlive the body that reads it under the lock.
    const auto* pair = &call.hold_arg<key::SshKeyPair>(1, key::classes::SshKeyPair);
    std::optional<kv::ssh::RsaHash> hash;
    // An absent hash leaves `hash` empty, so the body asks the server for its best one; a given
    // value is mapped from the JavaScript enum to the library's RSA hash.
    if (auto value = js::to_optional_enum(call.env(), call.arg(2), key::enums::HashAlgorithm)) {
      hash = key::rsa_hash_of(*value);
    }
    return js::start_in_line(call, std::move(client), authenticate_publickey, resolve_auth_result, std::move(user),
                             pair, hash);
  });
}

napi_value ssh_client_authenticate_agent(napi_env env, napi_callback_info info) {
  return js::method(env, info, 3, [](js::Call& call) {
    SshClientValue client = client_of(call);
    // A missing agent connection fails here, before the referenceable check and before the user is
    // converted.
    if (js::is_absent(call.env(), call.arg(1))) js::fail(napi_invalid_arg, "referenced ptr is null");
    js::check_referenceable(call, 1);
    std::string user = js::to_string(call.env(), call.arg(0));
    const auto* connection = &call.hold_arg<agent::AgentConnection>(1, agent::classes::AgentConnection);
    // The key is optional: a null pointer makes the body try every identity the agent lists
    // instead of one key.
    const auto* public_key = call.hold_optional_arg<key::SshPublicKey>(2, key::classes::SshPublicKey);
    return js::start_in_line(call, std::move(client), authenticate_agent, resolve_auth_result, std::move(user),
                             connection, public_key);
  });
}

napi_value ssh_client_start_keyboard_interactive_authentication(napi_env env, napi_callback_info info) {
  return js::method(env, info, 1, [](js::Call& call) {
    SshClientValue client = client_of(call);
    std::string user = js::to_string(call.env(), call.arg(0));
    return js::start_in_line(call, std::move(client), start_keyboard_interactive, resolve_keyboard_interactive_state,
                             std::move(user));
  });
}

napi_value ssh_client_respond_to_keyboard_interactive_authentication(napi_env env, napi_callback_info info) {
  return js::method(env, info, 1, [](js::Call& call) {
    SshClientValue client = client_of(call);
    // Each response is read into its own wiped buffer; a bad array or element fails here, before
    // the body starts.
    std::vector<SecretBytes> responses = to_secret_array(call.env(), call.arg(0));
    return js::start_in_line(call, std::move(client), respond_keyboard_interactive, resolve_keyboard_interactive_state,
                             std::move(responses));
  });
}

napi_value ssh_client_channel_open_session(napi_env env, napi_callback_info info) {
  return js::method(env, info, 0, [](js::Call& call) {
    // With no arguments to convert, the held client is passed straight to start_in_line.
    return js::start_in_line(call, client_of(call), channel_open_session, resolve_new_channel);
  });
}

napi_value ssh_client_channel_open_direct_tcpip(napi_env env, napi_callback_info info) {
  return js::method(env, info, 4, [](js::Call& call) {
    SshClientValue client = client_of(call);
    const napi_env e = call.env();
    // Arguments are converted in order from 0 to 3, so the first bad one decides the error.
    std::string host = js::to_string(e, call.arg(0));
    const std::uint32_t port = js::to_u32(e, call.arg(1));
    std::string originator_address = js::to_string(e, call.arg(2));
    const std::uint32_t originator_port = js::to_u32(e, call.arg(3));
    return js::start_in_line(call, std::move(client), channel_open_direct_tcpip, resolve_new_channel, std::move(host),
                             port, std::move(originator_address), originator_port);
  });
}

napi_value ssh_client_tcpip_forward(napi_env env, napi_callback_info info) {
  return js::method(env, info, 2, [](js::Call& call) {
    SshClientValue client = client_of(call);
    std::string address = js::to_string(call.env(), call.arg(0));
    // The port goes to the server as given; 0 asks the server to choose, and the chosen port comes
    // back through resolve_forward_port.
    const std::uint32_t port = js::to_u32(call.env(), call.arg(1));
    return js::start_in_line(call, std::move(client), tcpip_forward, resolve_forward_port, std::move(address), port);
  });
}

napi_value ssh_client_cancel_tcpip_forward(napi_env env, napi_callback_info info) {
  return js::method(env, info, 2, [](js::Call& call) {
    SshClientValue client = client_of(call);
    std::string address = js::to_string(call.env(), call.arg(0));
    const std::uint32_t port = js::to_u32(call.env(), call.arg(1));
    return js::start_in_line(call, std::move(client), cancel_tcpip_forward, resolve_client_undefined,
                             std::move(address), port);
  });
}

napi_value ssh_client_disconnect(napi_env env, napi_callback_info info) {
  // No place in line: disconnect does not wait for the calls before it
  // (SshClient::disconnect).
  return js::method(env, info, 0, [](js::Call& call) {
    SshClientValue client = client_of(call);
    // The executor is read before `client` is moved into the lambda. js::start runs disconnect on
    // it without a turn, so it can overtake calls still waiting in line.
    const auto ex = client->executor();
    return js::start(
        call, [client = std::move(client)]() mutable { return disconnect(std::move(client)); },
        resolve_client_undefined, &ex);
  });
}

// JavaScript method names bound to their native functions, listed alphabetically, eleven in all.
constexpr js::ClassProperty kSshClient[] = {
    js::method("authenticateAgent", ssh_client_authenticate_agent),
    js::method("authenticateNone", ssh_client_authenticate_none),
    js::method("authenticatePassword", ssh_client_authenticate_password),
    js::method("authenticatePublickey", ssh_client_authenticate_publickey),
    js::method("cancelTcpipForward", ssh_client_cancel_tcpip_forward),
    js::method("channelOpenDirectTcpip", ssh_client_channel_open_direct_tcpip),
    js::method("channelOpenSession", ssh_client_channel_open_session),
    js::method("disconnect", ssh_client_disconnect),
    js::method("respondToKeyboardInteractiveAuthentication", ssh_client_respond_to_keyboard_interactive_authentication),
    js::method("startKeyboardInteractiveAuthentication", ssh_client_start_keyboard_interactive_authentication),
    js::method("tcpipForward", ssh_client_tcpip_forward),
};

}  // namespace

// constinit requires this table to be built at compile time, so it exists before any module code
// runs and reads it.
constinit const js::ClassMembers ssh_client_members{classes::SshClient, kSshClient};

}  // namespace kelvane
