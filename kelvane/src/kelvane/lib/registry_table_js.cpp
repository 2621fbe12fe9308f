// Load time: the logger first, then the 46 registrations of the JavaScript API, in
// this order (exports appear on `exports` in registration order). They run once per
// process, on the thread that loads the library, before Node calls the module entry.
// One table in one file, because the order of static initialization across files is
// unspecified.
#include "kelvane/agent/classes.hpp"
#include "kelvane/agent/enums.hpp"
#include "kelvane/agent/exports_js.hpp"
#include "kelvane/channel/classes.hpp"
#include "kelvane/channel/exports_js.hpp"
#include "kelvane/frame/export_registry_js.hpp"
#include "kelvane/key/classes.hpp"
#include "kelvane/key/enums.hpp"
#include "kelvane/key/exports_js.hpp"
#include "kelvane/lib/classes.hpp"
#include "kelvane/lib/exports_js.hpp"
#include "kelvane/sftp/classes.hpp"
#include "kelvane/sftp/enums.hpp"
#include "kelvane/sftp/exports_js.hpp"
#include "kelvane/transport/classes.hpp"
#include "kelvane/transport/exports_js.hpp"
#include "log/log.hpp"

namespace kelvane {
namespace {

using js::accessor;
using js::export_enum;
using js::export_function;
using js::export_u32;
using js::method;
using js::register_class;
using js::static_method;

// Reads the logging configuration from the environment, then writes one Debug line under the tag
// kelvane. LoadTime calls it before any registration is applied.
void init_logging() {
  kv::log::init_from_env();
  // Comes after init_from_env, so it is written under the configuration just read from the
  // environment rather than before any configuration exists.
  KV_LOG(kv::log::Level::Debug, "kelvane", "kelvane initialized");
}

// Builds the table as a new vector; LoadTime calls it once and applies the entries front to back.
// Every class except SshAuthResult and KeyboardInteractiveAuthenticationPrompt is registered
// twice: first with accessors or an empty list, later with methods or static methods only. For
// example, SshClient appears at 7 with nothing and at 9 with its eleven methods, and
// KeyboardInteractiveAuthenticationState at 20 with five accessors and at 24 with prompts. A new
// member belongs in that class's entry of the matching kind.
std::vector<js::Registration> registrations() {
  return {
      /* 1 */ export_function("connect", "connect", connect),
      /* 2 */ export_function("supportedMacs", "supported_macs", supported_macs),
      /* 3 */ export_function("supportedCiphers", "supported_ciphers", supported_ciphers),
      /* 4 */ export_function("supportedKeyTypes", "supported_key_types", supported_key_types),
      /* 5 */ export_function("supportedKexAlgorithms", "supported_kex_algorithms", supported_kex_algorithms),
      /* 6 */
      export_function("supportedCompressionAlgorithms", "supported_compression_algorithms",
                      supported_compression_algorithms),
      /* 7 */ register_class(classes::SshClient, {}),
      /* 8 */
      register_class(
          classes::SshAuthResult,
          {
              accessor("success", ssh_auth_result_get_success, ssh_auth_result_set_success),
              accessor("partialSuccess", ssh_auth_result_get_partial_success, ssh_auth_result_set_partial_success),
              accessor("remainingMethods", ssh_auth_result_get_remaining_methods,
                       ssh_auth_result_set_remaining_methods),
          }),
      /* 9 */
      register_class(
          classes::SshClient,
          {
              method("authenticateAgent", ssh_client_authenticate_agent),
              method("authenticateNone", ssh_client_authenticate_none),
              method("authenticatePassword", ssh_client_authenticate_password),
              method("authenticatePublickey", ssh_client_authenticate_publickey),
              method("cancelTcpipForward", ssh_client_cancel_tcpip_forward),
              method("channelOpenDirectTcpip", ssh_client_channel_open_direct_tcpip),
              method("channelOpenSession", ssh_client_channel_open_session),
              method("disconnect", ssh_client_disconnect),
              method("respondToKeyboardInteractiveAuthentication",
                     ssh_client_respond_to_keyboard_interactive_authentication),
              method("startKeyboardInteractiveAuthentication", ssh_client_start_keyboard_interactive_authentication),
              method("tcpipForward", ssh_client_tcpip_forward),
          }),
      /* 10 */ export_function("parseKey", "parse_key", key::parse_key),
      /* 11 */ export_enum(key::enums::HashAlgorithm),
      /* 12 */ export_function("parsePublicKey", "parse_public_key", key::parse_public_key),
      /* 13 */ export_function("isPageantRunning", "is_pageant_running", agent::is_pageant_running),
      /* 14 */ export_u32("OPEN_READ", sftp::enums::OPEN_READ),
      /* 15 */ export_u32("OPEN_WRITE", sftp::enums::OPEN_WRITE),
      /* 16 */ export_u32("OPEN_APPEND", sftp::enums::OPEN_APPEND),
      /* 17 */ export_u32("OPEN_CREATE", sftp::enums::OPEN_CREATE),
      /* 18 */ export_enum(sftp::enums::SftpFileType),
      /* 19 */ export_u32("OPEN_TRUNCATE", sftp::enums::OPEN_TRUNCATE),
      /* 20 */
      register_class(classes::KeyboardInteractiveAuthenticationState,
                     {
                         accessor("state", keyboard_interactive_state_get_state, keyboard_interactive_state_set_state),
                         accessor("partialSuccess", keyboard_interactive_state_get_partial_success,
                                  keyboard_interactive_state_set_partial_success),
                         accessor("name", keyboard_interactive_state_get_name, keyboard_interactive_state_set_name),
                         accessor("instructions", keyboard_interactive_state_get_instructions,
                                  keyboard_interactive_state_set_instructions),
                         accessor("remainingMethods", keyboard_interactive_state_get_remaining_methods,
                                  keyboard_interactive_state_set_remaining_methods),
                     }),
      /* 21 */
      register_class(
          classes::KeyboardInteractiveAuthenticationPrompt,
          {
              accessor("prompt", keyboard_interactive_prompt_get_prompt, keyboard_interactive_prompt_set_prompt),
              accessor("echo", keyboard_interactive_prompt_get_echo, keyboard_interactive_prompt_set_echo),
          }),
      /* 22 */ export_function("connectAgent", "connect_agent", agent::connect_agent),
      /* 23 */ export_enum(agent::enums::AgentConnectionKind),
      /* 24 */
      register_class(classes::KeyboardInteractiveAuthenticationState,
                     {method("prompts", keyboard_interactive_state_prompts)}),
      /* 25 */ register_class(key::classes::SshKeyPair, {}),
      /* 26 */ register_class(key::classes::SshPublicKey, {}),
      /* 27 */ register_class(key::classes::SshKeyPair, {method("publicKey", key::ssh_key_pair_public_key)}),
      /* 28 */
      register_class(key::classes::SshPublicKey,
                     {
                         method("algorithm", key::ssh_public_key_algorithm),
                         method("base64", key::ssh_public_key_base64),
                         method("bytes", key::ssh_public_key_bytes),
                         method("fingerprint", key::ssh_public_key_fingerprint),
                     }),
      /* 29 */ register_class(sftp::classes::SftpFile, {}),
      /* 30 */
      register_class(sftp::classes::SftpChannel,
                     {accessor("channelId", sftp::sftp_channel_get_channel_id, sftp::sftp_channel_set_channel_id)}),
      /* 31 */
      register_class(sftp::classes::SftpDirEntry,
                     {
                         accessor("name", sftp::sftp_dir_entry_get_name, sftp::sftp_dir_entry_set_name),
                         accessor("type", sftp::sftp_dir_entry_get_type, sftp::sftp_dir_entry_set_type),
                     }),
      /* 32 */
      register_class(sftp::classes::SftpFile,
                     {
                         method("flush", sftp::sftp_file_flush),
                         method("read", sftp::sftp_file_read),
                         method("shutdown", sftp::sftp_file_shutdown),
                         method("writeAll", sftp::sftp_file_write_all),
                     }),
      /* 33 */
      register_class(sftp::classes::SftpFileMetadata,
                     {
                         accessor("size", sftp::sftp_file_metadata_get_size, sftp::sftp_file_metadata_set_size),
                         accessor("uid", sftp::sftp_file_metadata_get_uid, sftp::sftp_file_metadata_set_uid),
                         accessor("user", sftp::sftp_file_metadata_get_user, sftp::sftp_file_metadata_set_user),
                         accessor("gid", sftp::sftp_file_metadata_get_gid, sftp::sftp_file_metadata_set_gid),
                         accessor("group", sftp::sftp_file_metadata_get_group, sftp::sftp_file_metadata_set_group),
                         accessor("permissions", sftp::sftp_file_metadata_get_permissions,
                                  sftp::sftp_file_metadata_set_permissions),
                         accessor("atime", sftp::sftp_file_metadata_get_atime, sftp::sftp_file_metadata_set_atime),
                         accessor("mtime", sftp::sftp_file_metadata_get_mtime, sftp::sftp_file_metadata_set_mtime),
                     }),
      /* 34 */
      register_class(sftp::classes::SftpChannel,
                     {
                         method("chmod", sftp::sftp_channel_chmod),
                         method("close", sftp::sftp_channel_close),
                         method("createDir", sftp::sftp_channel_create_dir),
                         method("open", sftp::sftp_channel_open),
                         method("readDir", sftp::sftp_channel_read_dir),
                         method("readlink", sftp::sftp_channel_readlink),
                         method("removeDir", sftp::sftp_channel_remove_dir),
                         method("removeFile", sftp::sftp_channel_remove_file),
                         method("rename", sftp::sftp_channel_rename),
                         method("stat", sftp::sftp_channel_stat),
                     }),
      /* 35 */ register_class(sftp::classes::SftpDirEntry, {method("metadata", sftp::sftp_dir_entry_metadata)}),
      /* 36 */ register_class(sftp::classes::SftpFileMetadata, {method("type", sftp::sftp_file_metadata_type)}),
      /* 37 */ register_class(agent::classes::SshAgentStream, {}),
      /* 38 */
      register_class(agent::classes::AgentConnection,
                     {
                         accessor("kind", agent::agent_connection_get_kind, agent::agent_connection_set_kind),
                         accessor("path", agent::agent_connection_get_path, agent::agent_connection_set_path),
                     }),
      /* 39 */
      register_class(agent::classes::SshAgentStream,
                     {
                         method("close", agent::ssh_agent_stream_close),
                         method("write", agent::ssh_agent_stream_write),
                     }),
      /* 40 */ register_class(agent::classes::AgentConnection, {static_method("new", agent::agent_connection_new)}),
      /* 41 */ register_class(channel::classes::SshChannel, {}),
      /* 42 */ register_class(channel::classes::NewSshChannel, {}),
      /* 43 */
      register_class(channel::classes::SshChannel,
                     {
                         method("close", channel::ssh_channel_close),
                         method("data", channel::ssh_channel_data),
                         method("eof", channel::ssh_channel_eof),
                         method("id", channel::ssh_channel_id),
                         method("requestAgentForwarding", channel::ssh_channel_request_agent_forwarding),
                         method("requestExec", channel::ssh_channel_request_exec),
                         method("requestPty", channel::ssh_channel_request_pty),
                         method("requestShell", channel::ssh_channel_request_shell),
                         method("requestX11Forwarding", channel::ssh_channel_request_x11_forwarding),
                         method("windowChange", channel::ssh_channel_window_change),
                     }),
      /* 44 */
      register_class(channel::classes::NewSshChannel,
                     {
                         method("activate", channel::new_ssh_channel_activate),
                         method("activateSftp", channel::new_ssh_channel_activate_sftp),
                     }),
      /* 45 */ register_class(transport::classes::SshTransport, {}),
      /* 46 */
      register_class(transport::classes::SshTransport,
                     {
                         static_method("newCommand", transport::ssh_transport_new_command),
                         static_method("newHttpProxy", transport::ssh_transport_new_http_proxy),
                         static_method("newSocket", transport::ssh_transport_new_socket),
                         static_method("newSocksProxy", transport::ssh_transport_new_socks_proxy),
                         static_method("newSshChannel", transport::ssh_transport_new_ssh_channel),
                     }),
  };
}

// LoadTime exists only for its constructor. A namespace-scope object of this type is dynamically
// initialized when the library loads, which runs the logger setup and then the table.
struct LoadTime {
  // Runs on the thread that loads the library, with no napi_env available, so nothing it calls can
  // touch JavaScript values.
  LoadTime() {
    init_logging();
    // Every registration goes into the process-wide ExportRegistry singleton, and nothing reaches
    // JavaScript yet. napi_register_module_v1 later calls define_module on the same singleton for
    // each environment, so the registry must be complete first; initializing it during static
    // initialization of this object ensures that.
    for (const auto& registration : registrations()) registration.apply(js::ExportRegistry::instance());
  }
};
// Const and in an unnamed namespace, so it has internal linkage and nothing refers to it by name;
// its constructor is its only effect. An exception escaping that constructor ends the process
// through std::terminate, because static initialization has no caller to catch it.
const LoadTime load_time;

}  // namespace
}  // namespace kelvane
