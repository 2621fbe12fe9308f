// ClientHandler: the SSH session's events delivered to the ten JavaScript callbacks
// given to connect, in connect's argument order, through one event queue, so they
// reach JavaScript in the order the session raised them. Reporting events queue their
// call and return at once; the host-key check waits for the boolean that the callback's
// promise settles with. The queue bounds what waits undelivered: past the bound the
// session is asked to stop reading until JavaScript has caught up. Owned by the
// session (start, then task) and released at its end, which releases the callbacks, so
// they stop keeping Node's event loop alive.
// Events run on the session task (a runtime worker); creation on the JavaScript thread.
#pragma once

#include <memory>

#include "kelvane/channel/new_channel.hpp"
#include "kelvane/frame/callback_js.hpp"
#include "kelvane/key/key_values.hpp"
#include "kelvane/client/connect.hpp"
#include "runtime/oneshot.hpp"
#include "ssh/handler.hpp"

namespace kelvane {

struct ClientCallbacks {
  std::shared_ptr<js::EventQueue> queue;                          // all ten deliver through it
  js::AwaitedBoolCallback<key::SshPublicKey> server_key;          // (null, key) -> Promise<boolean>
  js::ChannelDataCallback data;                                   // (null, channelId, data)
  js::ExtendedDataCallback extended_data;                         // (null, channelId, code, data)
  js::ChannelIdCallback eof;                                      // (null, channelId)
  js::ChannelIdCallback close;                                    // (null, channelId)
  js::OptionalErrorCallback disconnected;                         // (null, null | error)
  js::X11Callback<channel::NewSshChannelValue> x11;               // (null, channel, address, port)
  js::ForwardedTcpipCallback<channel::NewSshChannelValue> tcpip;  // (null, channel, ..., ...)
  js::NewChannelCallback<channel::NewSshChannelValue> agent;      // (null, channel)
  js::StringCallback banner;                                      // (null, text)

  // JavaScript thread: the ten from `function(i)`, the i-th callback in connect's order,
  // on one new queue. Fails as each callback's creation does, in that order.
  template <typename Function>
  static ClientCallbacks create(napi_env env, Function function);
};

class ClientHandler final : public kv::ssh::Handler {
 public:
  // `abandoned` tells that connect gave up on the start: a host-key check still waiting
  // for JavaScript then fails at once.
  ClientHandler(ClientCallbacks callbacks, kv::rt::OneshotReceiver<StartAbandoned> abandoned)
      : cb_(std::move(callbacks)), abandoned_(std::move(abandoned)) {}

  asio::awaitable<bool> check_server_key(const kv::keys::PublicKey& server_key) override;
  void channel_data(kv::ssh::ChannelId id, std::span<const std::uint8_t> data, const kv::rt::BlockRef& block) override;
  void channel_extended_data(kv::ssh::ChannelId id, std::uint32_t code, std::span<const std::uint8_t> data,
                             const kv::rt::BlockRef& block) override;
  void channel_eof(kv::ssh::ChannelId id) override;
  void channel_close(kv::ssh::ChannelId id) override;
  void disconnected(const kv::ssh::SessionEnd& end) override;
  void x11_channel_opened(kv::ssh::Channel channel, std::string originator_address,
                          std::uint32_t originator_port) override;
  void forwarded_tcpip_channel_opened(kv::ssh::Channel channel, std::string connected_address,
                                      std::uint32_t connected_port, std::string originator_address,
                                      std::uint32_t originator_port) override;
  void agent_channel_opened(kv::ssh::Channel channel) override;
  void auth_banner(std::string_view banner) override;
  // True while the session's undelivered events hold more than a few MiB; `resume` is
  // called once JavaScript has drained them below a low mark (or its environment ended).
  bool pause_reading(std::function<void()> resume) override;
  std::string render_failure(const std::exception_ptr& failure) const override;

 private:
  ClientCallbacks cb_;
  kv::rt::OneshotReceiver<StartAbandoned> abandoned_;
};

template <typename Function>
ClientCallbacks ClientCallbacks::create(napi_env env, Function function) {
  // One queue for the ten: the session's events reach JavaScript in the order it raised
  // them, whichever callback each is for.
  ClientCallbacks cb;
  cb.queue = js::EventQueue::create(env);
  const auto& q = cb.queue;
  cb.server_key = js::AwaitedBoolCallback<key::SshPublicKey>::create(env, function(0), q);
  cb.data = js::ChannelDataCallback::create(env, function(1), q);
  cb.extended_data = js::ExtendedDataCallback::create(env, function(2), q);
  cb.eof = js::ChannelIdCallback::create(env, function(3), q);
  cb.close = js::ChannelIdCallback::create(env, function(4), q);
  cb.disconnected = js::OptionalErrorCallback::create(env, function(5), q);
  cb.x11 = js::X11Callback<channel::NewSshChannelValue>::create(env, function(6), q);
  cb.tcpip = js::ForwardedTcpipCallback<channel::NewSshChannelValue>::create(env, function(7), q);
  cb.agent = js::NewChannelCallback<channel::NewSshChannelValue>::create(env, function(8), q);
  cb.banner = js::StringCallback::create(env, function(9), q);
  return cb;
}

}  // namespace kelvane
