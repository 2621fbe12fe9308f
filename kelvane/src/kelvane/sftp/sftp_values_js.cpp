// The JavaScript members of SftpFileMetadata and SftpDirEntry, with their member tables:
// the visible fields, SftpFileMetadata.type and SftpDirEntry.metadata. All synchronous.
// JavaScript thread.
#include <cstdint>

#include "kelvane/frame/call_js.hpp"
#include "kelvane/frame/convert_js.hpp"
#include "kelvane/frame/field_js.hpp"
#include "kelvane/frame/values_js.hpp"
#include "kelvane/sftp/classes.hpp"
#include "kelvane/sftp/enums.hpp"
#include "kelvane/sftp/exports_js.hpp"
#include "kelvane/sftp/sftp_values.hpp"

namespace kelvane::sftp {

namespace {

using Metadata = SftpFileMetadata;
using Entry = SftpDirEntry;

// This is the setter conversion for SftpDirEntry.type: the JavaScript value is mapped through the
// SftpFileType enum to its int32.
std::int32_t to_file_type(napi_env env, napi_value value) { return js::to_enum(env, value, enums::SftpFileType); }

napi_value sftp_file_metadata_type(napi_env env, napi_callback_info info) {
  return js::method(env, info, 0, [](js::Call& call) {
    // The received permissions decide, never the visible field.
    const auto& metadata = call.unwrap_this<Metadata>(classes::SftpFileMetadata);
    // The result is the enum's numeric value, for example 0 for a Directory and 3 for Other,
    // whatever JavaScript has since written to permissions.
    return js::from_i32(call.env(), static_cast<std::int32_t>(metadata.type()));
  });
}

napi_value sftp_dir_entry_metadata(napi_env env, napi_callback_info info) {
  return js::method(env, info, 0, [](js::Call& call) {
    // A new, independent copy each time.
    Metadata copy = call.unwrap_this<Entry>(classes::SftpDirEntry).metadata;
    // Because the stored metadata is copied, changes to the returned object's fields never reach
    // the entry.
    return js::wrap(call.env(), classes::SftpFileMetadata, std::move(copy));
  });
}

using MetadataFields = js::Fields<classes::SftpFileMetadata>;
using EntryFields = js::Fields<classes::SftpDirEntry>;

// number and text bind an optional member with the optional converters in both directions, so
// JavaScript can read an absent value and set one.
template <auto Member>
constexpr js::ClassProperty number(const char* name) {
  return MetadataFields::field<Member, js::from_optional_u32, js::to_optional_u32>(name);
}
template <auto Member>
constexpr js::ClassProperty text(const char* name) {
  return MetadataFields::field<Member, js::from_optional_string, js::to_optional_string>(name);
}

// size uses the non-optional string converters because build_file_metadata always fills it. type
// is a method, so it cannot be overwritten the way the fields can.
constexpr js::ClassProperty kSftpFileMetadata[] = {
    MetadataFields::field<&Metadata::size, js::from_string, js::to_string>("size"),
    number<&Metadata::uid>("uid"),
    text<&Metadata::user>("user"),
    number<&Metadata::gid>("gid"),
    text<&Metadata::group>("group"),
    number<&Metadata::permissions>("permissions"),
    number<&Metadata::atime>("atime"),
    number<&Metadata::mtime>("mtime"),
    js::method("type", sftp_file_metadata_type),
};

// The entry's type is stored as an int32 and read with from_i32, but any value written to it goes
// through to_file_type.
constexpr js::ClassProperty kSftpDirEntry[] = {
    EntryFields::field<&Entry::name, js::from_string, js::to_string>("name"),
    EntryFields::field<&Entry::type, js::from_i32, to_file_type>("type"),
    js::method("metadata", sftp_dir_entry_metadata),
};

}  // namespace

// Both tables are constant-initialised, like the channel's, so the load-time registry can read
// them before dynamic initialisation.
constinit const js::ClassMembers sftp_file_metadata_members{classes::SftpFileMetadata, kSftpFileMetadata};
constinit const js::ClassMembers sftp_dir_entry_members{classes::SftpDirEntry, kSftpDirEntry};

}  // namespace kelvane::sftp
