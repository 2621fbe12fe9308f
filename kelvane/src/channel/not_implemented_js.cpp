// Stand-in for NewSshChannel.activateSftp until the SFTP client lands: it checks `this`
// and refuses with "not implemented: NewSshChannel.activateSftp". A weak definition, so
// the real member linked in next to it takes its place. JavaScript thread.
#include "channel/exports_js.hpp"

#include "frame/not_implemented_js.hpp"
#include "lib/classes.hpp"

namespace kelvane::channel {

[[gnu::weak]] napi_value new_ssh_channel_activate_sftp(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, classes::NewSshChannel, "NewSshChannel.activateSftp", js::Mode::Async);
}

}  // namespace kelvane::channel
