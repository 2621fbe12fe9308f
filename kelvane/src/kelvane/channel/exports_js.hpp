// Channels: SshChannel and NewSshChannel, as the module's load-time table
// (module/registry_table_js.cpp) takes them; defined beside their functions, in
// ssh_channel_js.cpp. Constant data.
#pragma once

#include "kelvane/frame/export_registry_js.hpp"

namespace kelvane::channel {

extern const js::ClassMembers ssh_channel_members;
extern const js::ClassMembers new_ssh_channel_members;

// NewSshChannel.activateSftp, in NewSshChannel's table: defined by the SFTP binding
// (sftp/sftp_channel_js.cpp), which sits on top of the channels.
napi_value new_ssh_channel_activate_sftp(napi_env env, napi_callback_info info);

}  // namespace kelvane::channel
