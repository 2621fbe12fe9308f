// SFTP: SftpFile, SftpChannel, SftpDirEntry, SftpFileMetadata.
// The Node-API callbacks that the export registry names. JavaScript thread.
#pragma once

#include <node_api.h>

namespace kelvane::sftp {

// SftpFile
napi_value sftp_file_flush(napi_env env, napi_callback_info info);
napi_value sftp_file_read(napi_env env, napi_callback_info info);
napi_value sftp_file_shutdown(napi_env env, napi_callback_info info);
napi_value sftp_file_write_all(napi_env env, napi_callback_info info);

// SftpChannel
napi_value sftp_channel_get_channel_id(napi_env env, napi_callback_info info);
napi_value sftp_channel_set_channel_id(napi_env env, napi_callback_info info);
napi_value sftp_channel_chmod(napi_env env, napi_callback_info info);
napi_value sftp_channel_close(napi_env env, napi_callback_info info);
napi_value sftp_channel_create_dir(napi_env env, napi_callback_info info);
napi_value sftp_channel_open(napi_env env, napi_callback_info info);
napi_value sftp_channel_read_dir(napi_env env, napi_callback_info info);
napi_value sftp_channel_readlink(napi_env env, napi_callback_info info);
napi_value sftp_channel_remove_dir(napi_env env, napi_callback_info info);
napi_value sftp_channel_remove_file(napi_env env, napi_callback_info info);
napi_value sftp_channel_rename(napi_env env, napi_callback_info info);
napi_value sftp_channel_stat(napi_env env, napi_callback_info info);

// SftpDirEntry
napi_value sftp_dir_entry_get_name(napi_env env, napi_callback_info info);
napi_value sftp_dir_entry_set_name(napi_env env, napi_callback_info info);
napi_value sftp_dir_entry_get_type(napi_env env, napi_callback_info info);
napi_value sftp_dir_entry_set_type(napi_env env, napi_callback_info info);
napi_value sftp_dir_entry_metadata(napi_env env, napi_callback_info info);

// SftpFileMetadata
napi_value sftp_file_metadata_get_size(napi_env env, napi_callback_info info);
napi_value sftp_file_metadata_set_size(napi_env env, napi_callback_info info);
napi_value sftp_file_metadata_get_uid(napi_env env, napi_callback_info info);
napi_value sftp_file_metadata_set_uid(napi_env env, napi_callback_info info);
napi_value sftp_file_metadata_get_user(napi_env env, napi_callback_info info);
napi_value sftp_file_metadata_set_user(napi_env env, napi_callback_info info);
napi_value sftp_file_metadata_get_gid(napi_env env, napi_callback_info info);
napi_value sftp_file_metadata_set_gid(napi_env env, napi_callback_info info);
napi_value sftp_file_metadata_get_group(napi_env env, napi_callback_info info);
napi_value sftp_file_metadata_set_group(napi_env env, napi_callback_info info);
napi_value sftp_file_metadata_get_permissions(napi_env env, napi_callback_info info);
napi_value sftp_file_metadata_set_permissions(napi_env env, napi_callback_info info);
napi_value sftp_file_metadata_get_atime(napi_env env, napi_callback_info info);
napi_value sftp_file_metadata_set_atime(napi_env env, napi_callback_info info);
napi_value sftp_file_metadata_get_mtime(napi_env env, napi_callback_info info);
napi_value sftp_file_metadata_set_mtime(napi_env env, napi_callback_info info);
napi_value sftp_file_metadata_type(napi_env env, napi_callback_info info);

}  // namespace kelvane::sftp
