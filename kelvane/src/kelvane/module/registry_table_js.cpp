// Load time: the logger first, then the 46 registrations of the JavaScript API, in
// this order (exports appear on `exports` in registration order; a class lists its
// accessors, registered first, before its methods). They run once per process, on the
// thread that loads the library, before Node calls the module entry. One table in one
// file, because the order of static initialization across files is unspecified; the
// member tables and functions it takes are constant data, defined beside their
// functions.
#include "kelvane/agent/enums.hpp"
#include "kelvane/agent/exports_js.hpp"
#include "kelvane/channel/exports_js.hpp"
#include "kelvane/frame/export_registry_js.hpp"
#include "kelvane/key/enums.hpp"
#include "kelvane/key/exports_js.hpp"
#include "kelvane/client/exports_js.hpp"
#include "kelvane/sftp/enums.hpp"
#include "kelvane/sftp/exports_js.hpp"
#include "kelvane/transport/exports_js.hpp"
#include "log/log.hpp"

namespace kelvane {
namespace {

using js::export_enum;
using js::export_function;
using js::export_u32;
using js::register_fields;
using js::register_methods;

void init_logging() {
  kv::log::init_from_env();
  KV_LOG(kv::log::Level::Debug, "kelvane", "kelvane initialized");
}

std::vector<js::Registration> registrations() {
  return {
      export_function(connect_export),
      export_function(supported_macs_export),
      export_function(supported_ciphers_export),
      export_function(supported_key_types_export),
      export_function(supported_kex_algorithms_export),
      export_function(supported_compression_algorithms_export),
      register_fields(ssh_client_members),
      register_fields(ssh_auth_result_members),
      register_methods(ssh_client_members),
      export_function(key::parse_key_export),
      export_enum(key::enums::HashAlgorithm),
      export_function(key::parse_public_key_export),
      export_function(agent::is_pageant_running_export),
      export_u32("OPEN_READ", sftp::enums::OPEN_READ),
      export_u32("OPEN_WRITE", sftp::enums::OPEN_WRITE),
      export_u32("OPEN_APPEND", sftp::enums::OPEN_APPEND),
      export_u32("OPEN_CREATE", sftp::enums::OPEN_CREATE),
      export_enum(sftp::enums::SftpFileType),
      export_u32("OPEN_TRUNCATE", sftp::enums::OPEN_TRUNCATE),
      register_fields(keyboard_interactive_state_members),
      register_fields(keyboard_interactive_prompt_members),
      export_function(agent::connect_agent_export),
      export_enum(agent::enums::AgentConnectionKind),
      register_methods(keyboard_interactive_state_members),
      register_fields(key::ssh_key_pair_members),
      register_fields(key::ssh_public_key_members),
      register_methods(key::ssh_key_pair_members),
      register_methods(key::ssh_public_key_members),
      register_fields(sftp::sftp_file_members),
      register_fields(sftp::sftp_channel_members),
      register_fields(sftp::sftp_dir_entry_members),
      register_methods(sftp::sftp_file_members),
      register_fields(sftp::sftp_file_metadata_members),
      register_methods(sftp::sftp_channel_members),
      register_methods(sftp::sftp_dir_entry_members),
      register_methods(sftp::sftp_file_metadata_members),
      register_fields(agent::ssh_agent_stream_members),
      register_fields(agent::agent_connection_members),
      register_methods(agent::ssh_agent_stream_members),
      register_methods(agent::agent_connection_members),
      register_fields(channel::ssh_channel_members),
      register_fields(channel::new_ssh_channel_members),
      register_methods(channel::ssh_channel_members),
      register_methods(channel::new_ssh_channel_members),
      register_fields(transport::ssh_transport_members),
      register_methods(transport::ssh_transport_members),
  };
}

struct LoadTime {
  LoadTime() {
    init_logging();
    for (const auto& registration : registrations()) registration.apply(js::ExportRegistry::instance());
  }
};
const LoadTime load_time;

}  // namespace
}  // namespace kelvane
