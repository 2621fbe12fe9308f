// SFTP: SftpChannel, SftpFile, SftpDirEntry and SftpFileMetadata, as the module's
// load-time table (module/registry_table_js.cpp) takes them; each is defined beside its
// functions (sftp_channel_js.cpp, sftp_file_js.cpp, sftp_values_js.cpp). Constant data.
#pragma once

#include "kelvane/frame/export_registry_js.hpp"

namespace kelvane::sftp {

extern const js::ClassMembers sftp_channel_members;
extern const js::ClassMembers sftp_file_members;
extern const js::ClassMembers sftp_dir_entry_members;
extern const js::ClassMembers sftp_file_metadata_members;

}  // namespace kelvane::sftp
