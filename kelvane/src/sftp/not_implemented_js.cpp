// Stand-ins for the members below until their subsystem lands: each checks `this`
// and refuses with "not implemented: <member>". They are weak definitions, so a
// real member linked in next to them takes their place. JavaScript thread.
#include "sftp/exports_js.hpp"

#include "frame/not_implemented_js.hpp"
#include "lib/classes.hpp"

namespace kelvane::sftp {

using js::Mode;

// SftpFile's four methods, flush, read, shutdown and writeAll, are all Mode::Async and tagged
// classes::SftpFile. A replacement must be defined in namespace kelvane::sftp with this signature,
// or this weak stub stays the one linked.
[[gnu::weak]] napi_value sftp_file_flush(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, classes::SftpFile, "SftpFile.flush", Mode::Async);
}
[[gnu::weak]] napi_value sftp_file_read(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, classes::SftpFile, "SftpFile.read", Mode::Async);
}
[[gnu::weak]] napi_value sftp_file_shutdown(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, classes::SftpFile, "SftpFile.shutdown", Mode::Async);
}
// The message uses writeAll, the JavaScript spelling. The C++ symbol is sftp_file_write_all, and
// that is the name a real definition must match to take this stub's place.
[[gnu::weak]] napi_value sftp_file_write_all(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, classes::SftpFile, "SftpFile.writeAll", Mode::Async);
}
// channelId is the only SftpChannel member here in Mode::Sync. Every other SftpChannel stub, from
// chmod through stat, is Mode::Async.
[[gnu::weak]] napi_value sftp_channel_get_channel_id(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, classes::SftpChannel, "SftpChannel.channelId", Mode::Sync);
}
// The setter passes the same SftpChannel.channelId string as the getter, so the refusal does not
// say which accessor was called.
[[gnu::weak]] napi_value sftp_channel_set_channel_id(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, classes::SftpChannel, "SftpChannel.channelId", Mode::Sync);
}
[[gnu::weak]] napi_value sftp_channel_chmod(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, classes::SftpChannel, "SftpChannel.chmod", Mode::Async);
}
[[gnu::weak]] napi_value sftp_channel_close(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, classes::SftpChannel, "SftpChannel.close", Mode::Async);
}
[[gnu::weak]] napi_value sftp_channel_create_dir(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, classes::SftpChannel, "SftpChannel.createDir", Mode::Async);
}
// open is stubbed as a whole, like the other channel operations. The stub reads no arguments
// itself and passes env and info to js::not_implemented unchanged.
[[gnu::weak]] napi_value sftp_channel_open(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, classes::SftpChannel, "SftpChannel.open", Mode::Async);
}
[[gnu::weak]] napi_value sftp_channel_read_dir(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, classes::SftpChannel, "SftpChannel.readDir", Mode::Async);
}
[[gnu::weak]] napi_value sftp_channel_readlink(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, classes::SftpChannel, "SftpChannel.readlink", Mode::Async);
}
// removeDir and removeFile are separate symbols with separate messages. One can be replaced while
// the other still refuses.
[[gnu::weak]] napi_value sftp_channel_remove_dir(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, classes::SftpChannel, "SftpChannel.removeDir", Mode::Async);
}
[[gnu::weak]] napi_value sftp_channel_remove_file(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, classes::SftpChannel, "SftpChannel.removeFile", Mode::Async);
}
[[gnu::weak]] napi_value sftp_channel_rename(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, classes::SftpChannel, "SftpChannel.rename", Mode::Async);
}
[[gnu::weak]] napi_value sftp_channel_stat(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, classes::SftpChannel, "SftpChannel.stat", Mode::Async);
}
// SftpDirEntry has get/set stubs for name and type and a single stub for metadata, all Mode::Sync.
[[gnu::weak]] napi_value sftp_dir_entry_get_name(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, classes::SftpDirEntry, "SftpDirEntry.name", Mode::Sync);
}
[[gnu::weak]] napi_value sftp_dir_entry_set_name(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, classes::SftpDirEntry, "SftpDirEntry.name", Mode::Sync);
}
// SftpDirEntry.type has a getter and a setter, whereas SftpFileMetadata.type at the end of this
// file has one stub only. The class prefix in the string is what tells the two apart.
[[gnu::weak]] napi_value sftp_dir_entry_get_type(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, classes::SftpDirEntry, "SftpDirEntry.type", Mode::Sync);
}
[[gnu::weak]] napi_value sftp_dir_entry_set_type(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, classes::SftpDirEntry, "SftpDirEntry.type", Mode::Sync);
}
// metadata has no set_ counterpart here, unlike name and type.
[[gnu::weak]] napi_value sftp_dir_entry_metadata(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, classes::SftpDirEntry, "SftpDirEntry.metadata", Mode::Sync);
}
// Each SftpFileMetadata field from size to mtime comes as a getter and a setter sharing one
// message string. All are Mode::Sync and tagged classes::SftpFileMetadata.
[[gnu::weak]] napi_value sftp_file_metadata_get_size(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, classes::SftpFileMetadata, "SftpFileMetadata.size", Mode::Sync);
}
[[gnu::weak]] napi_value sftp_file_metadata_set_size(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, classes::SftpFileMetadata, "SftpFileMetadata.size", Mode::Sync);
}
// uid and user, and below them gid and group, are distinct members with their own stubs. Replacing
// the numeric one leaves the name one refusing.
[[gnu::weak]] napi_value sftp_file_metadata_get_uid(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, classes::SftpFileMetadata, "SftpFileMetadata.uid", Mode::Sync);
}
[[gnu::weak]] napi_value sftp_file_metadata_set_uid(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, classes::SftpFileMetadata, "SftpFileMetadata.uid", Mode::Sync);
}
[[gnu::weak]] napi_value sftp_file_metadata_get_user(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, classes::SftpFileMetadata, "SftpFileMetadata.user", Mode::Sync);
}
[[gnu::weak]] napi_value sftp_file_metadata_set_user(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, classes::SftpFileMetadata, "SftpFileMetadata.user", Mode::Sync);
}
[[gnu::weak]] napi_value sftp_file_metadata_get_gid(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, classes::SftpFileMetadata, "SftpFileMetadata.gid", Mode::Sync);
}
[[gnu::weak]] napi_value sftp_file_metadata_set_gid(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, classes::SftpFileMetadata, "SftpFileMetadata.gid", Mode::Sync);
}
[[gnu::weak]] napi_value sftp_file_metadata_get_group(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, classes::SftpFileMetadata, "SftpFileMetadata.group", Mode::Sync);
}
[[gnu::weak]] napi_value sftp_file_metadata_set_group(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, classes::SftpFileMetadata, "SftpFileMetadata.group", Mode::Sync);
}
// permissions is stubbed like the other fields: no value is read or range-checked in this code,
// whatever the caller passes.
[[gnu::weak]] napi_value sftp_file_metadata_get_permissions(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, classes::SftpFileMetadata, "SftpFileMetadata.permissions", Mode::Sync);
}
[[gnu::weak]] napi_value sftp_file_metadata_set_permissions(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, classes::SftpFileMetadata, "SftpFileMetadata.permissions", Mode::Sync);
}
[[gnu::weak]] napi_value sftp_file_metadata_get_atime(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, classes::SftpFileMetadata, "SftpFileMetadata.atime", Mode::Sync);
}
[[gnu::weak]] napi_value sftp_file_metadata_set_atime(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, classes::SftpFileMetadata, "SftpFileMetadata.atime", Mode::Sync);
}
[[gnu::weak]] napi_value sftp_file_metadata_get_mtime(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, classes::SftpFileMetadata, "SftpFileMetadata.mtime", Mode::Sync);
}
[[gnu::weak]] napi_value sftp_file_metadata_set_mtime(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, classes::SftpFileMetadata, "SftpFileMetadata.mtime", Mode::Sync);
}
// type is the only SftpFileMetadata member here with a single stub and no set_ pair. It is
// Mode::Sync like the rest.
[[gnu::weak]] napi_value sftp_file_metadata_type(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, classes::SftpFileMetadata, "SftpFileMetadata.type", Mode::Sync);
}

}  // namespace kelvane::sftp
