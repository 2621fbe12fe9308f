/*
 * Converts the SFTP library's attributes and directory listings into the module's plain value
 * types, and derives a file type from the format bits of the permissions.
 */
#include "kelvane/sftp/sftp_values.hpp"

namespace kelvane::sftp {

FileType file_type_from_permissions(std::optional<std::uint32_t> permissions) {
  if (!permissions) return FileType::Other;
  // Masking keeps only the format bits. For example, 0x41ED & 0xF000 is 0x4000, a Directory, while
  // 0x81A4 gives 0x8000, a File.
  switch (*permissions & 0xF000) {
    case 0x4000: return FileType::Directory;
    case 0x8000: return FileType::File;
    case 0xA000: return FileType::Symlink;
    default: return FileType::Other;
  }
}

SftpFileMetadata build_file_metadata(const kv::sftp::FileAttributes& attrs) {
  SftpFileMetadata m;
  m.received = attrs;
  // An absent size becomes "0", which reads the same as a real zero; received keeps the original
  // optional.
  m.size = std::to_string(attrs.size.value_or(0));
  m.user = attrs.user;
  m.group = attrs.group;
  m.uid = attrs.uid;
  m.gid = attrs.gid;
  m.permissions = attrs.permissions;
  m.atime = attrs.atime;
  m.mtime = attrs.mtime;
  return m;
}

std::vector<SftpDirEntry> build_dir_entries(std::vector<kv::sftp::DirEntry> listing) {
  std::vector<SftpDirEntry> entries;
  entries.reserve(listing.size());
  for (auto& e : listing) {
    // Skipped names still count toward the reserve, so the result can be up to two shorter than
    // the capacity reserved.
    if (e.filename == "." || e.filename == "..") continue;
    SftpDirEntry entry;
    entry.type = static_cast<std::int32_t>(file_type_from_permissions(e.attrs.permissions));
    entry.metadata = build_file_metadata(e.attrs);
    entry.name = std::move(e.filename);
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace kelvane::sftp
