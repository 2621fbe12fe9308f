// The JavaScript members of SftpFileMetadata and SftpDirEntry: getters and setters of the
// visible fields, SftpFileMetadata.type and SftpDirEntry.metadata. All synchronous.
// JavaScript thread.
#include <cstdint>
#include <optional>
#include <string>

#include "kelvane/frame/call_js.hpp"
#include "kelvane/frame/convert_js.hpp"
#include "kelvane/frame/values_js.hpp"
#include "kelvane/sftp/classes.hpp"
#include "kelvane/sftp/enums.hpp"
#include "kelvane/sftp/exports_js.hpp"
#include "kelvane/sftp/sftp_values.hpp"

namespace kelvane::sftp {

namespace {

using Field = std::optional<std::uint32_t> SftpFileMetadata::*;
using TextField = std::optional<std::string> SftpFileMetadata::*;

SftpFileMetadata& metadata_of(js::Call& call) { return call.unwrap_this<SftpFileMetadata>(classes::SftpFileMetadata); }

napi_value get_number(napi_env env, napi_callback_info info, Field field) {
  return js::method(env, info, 0, [&](js::Call& call) {
    const auto& value = metadata_of(call).*field;
    return value ? js::from_u32(call.env(), *value) : js::null(call.env());
  });
}

napi_value set_number(napi_env env, napi_callback_info info, Field field) {
  return js::method(env, info, 1, [&](js::Call& call) {
    auto& metadata = metadata_of(call);
    metadata.*field = js::optional(call.env(), call.arg(0), js::to_u32);
    return js::undefined(call.env());
  });
}

napi_value get_text(napi_env env, napi_callback_info info, TextField field) {
  return js::method(env, info, 0, [&](js::Call& call) {
    const auto& value = metadata_of(call).*field;
    return value ? js::from_string(call.env(), *value) : js::null(call.env());
  });
}

napi_value set_text(napi_env env, napi_callback_info info, TextField field) {
  return js::method(env, info, 1, [&](js::Call& call) {
    auto& metadata = metadata_of(call);
    metadata.*field = js::optional(call.env(), call.arg(0), js::to_string);
    return js::undefined(call.env());
  });
}

SftpDirEntry& entry_of(js::Call& call) { return call.unwrap_this<SftpDirEntry>(classes::SftpDirEntry); }

}  // namespace

napi_value sftp_file_metadata_get_size(napi_env env, napi_callback_info info) {
  return js::method(env, info, 0, [](js::Call& call) { return js::from_string(call.env(), metadata_of(call).size); });
}
napi_value sftp_file_metadata_set_size(napi_env env, napi_callback_info info) {
  return js::method(env, info, 1, [](js::Call& call) {
    auto& metadata = metadata_of(call);
    metadata.size = js::to_string(call.env(), call.arg(0));
    return js::undefined(call.env());
  });
}
napi_value sftp_file_metadata_get_uid(napi_env env, napi_callback_info info) {
  return get_number(env, info, &SftpFileMetadata::uid);
}
napi_value sftp_file_metadata_set_uid(napi_env env, napi_callback_info info) {
  return set_number(env, info, &SftpFileMetadata::uid);
}
napi_value sftp_file_metadata_get_user(napi_env env, napi_callback_info info) {
  return get_text(env, info, &SftpFileMetadata::user);
}
napi_value sftp_file_metadata_set_user(napi_env env, napi_callback_info info) {
  return set_text(env, info, &SftpFileMetadata::user);
}
napi_value sftp_file_metadata_get_gid(napi_env env, napi_callback_info info) {
  return get_number(env, info, &SftpFileMetadata::gid);
}
napi_value sftp_file_metadata_set_gid(napi_env env, napi_callback_info info) {
  return set_number(env, info, &SftpFileMetadata::gid);
}
napi_value sftp_file_metadata_get_group(napi_env env, napi_callback_info info) {
  return get_text(env, info, &SftpFileMetadata::group);
}
napi_value sftp_file_metadata_set_group(napi_env env, napi_callback_info info) {
  return set_text(env, info, &SftpFileMetadata::group);
}
napi_value sftp_file_metadata_get_permissions(napi_env env, napi_callback_info info) {
  return get_number(env, info, &SftpFileMetadata::permissions);
}
napi_value sftp_file_metadata_set_permissions(napi_env env, napi_callback_info info) {
  return set_number(env, info, &SftpFileMetadata::permissions);
}
napi_value sftp_file_metadata_get_atime(napi_env env, napi_callback_info info) {
  return get_number(env, info, &SftpFileMetadata::atime);
}
napi_value sftp_file_metadata_set_atime(napi_env env, napi_callback_info info) {
  return set_number(env, info, &SftpFileMetadata::atime);
}
napi_value sftp_file_metadata_get_mtime(napi_env env, napi_callback_info info) {
  return get_number(env, info, &SftpFileMetadata::mtime);
}
napi_value sftp_file_metadata_set_mtime(napi_env env, napi_callback_info info) {
  return set_number(env, info, &SftpFileMetadata::mtime);
}
napi_value sftp_file_metadata_type(napi_env env, napi_callback_info info) {
  return js::method(env, info, 0, [](js::Call& call) {
    // The received permissions decide, never the visible field.
    return js::from_i32(call.env(), static_cast<std::int32_t>(metadata_of(call).type()));
  });
}

napi_value sftp_dir_entry_get_name(napi_env env, napi_callback_info info) {
  return js::method(env, info, 0, [](js::Call& call) { return js::from_string(call.env(), entry_of(call).name); });
}
napi_value sftp_dir_entry_set_name(napi_env env, napi_callback_info info) {
  return js::method(env, info, 1, [](js::Call& call) {
    auto& entry = entry_of(call);
    entry.name = js::to_string(call.env(), call.arg(0));
    return js::undefined(call.env());
  });
}
napi_value sftp_dir_entry_get_type(napi_env env, napi_callback_info info) {
  return js::method(env, info, 0, [](js::Call& call) { return js::from_i32(call.env(), entry_of(call).type); });
}
napi_value sftp_dir_entry_set_type(napi_env env, napi_callback_info info) {
  return js::method(env, info, 1, [](js::Call& call) {
    auto& entry = entry_of(call);
    entry.type = js::to_enum(call.env(), call.arg(0), enums::SftpFileType);
    return js::undefined(call.env());
  });
}
napi_value sftp_dir_entry_metadata(napi_env env, napi_callback_info info) {
  return js::method(env, info, 0, [](js::Call& call) {
    // A new, independent copy each time.
    SftpFileMetadata copy = entry_of(call).metadata;
    return js::wrap(call.env(), classes::SftpFileMetadata, std::move(copy));
  });
}

}  // namespace kelvane::sftp
