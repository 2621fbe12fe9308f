// The SFTP value classes without Node: SftpFileMetadata (a private copy of the received
// attributes, plus visible fields that JavaScript may change), SftpDirEntry (a name, a
// file type and private metadata), and the file-type rule on permission bits.
// Values hold no connection state. Built on runtime tasks, read and changed on the
// JavaScript thread; plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sftp/attributes.hpp"
#include "sftp/session.hpp"

namespace kelvane::sftp {

// SftpFileType's values.
enum class FileType : std::int32_t { Directory = 0, File = 1, Symlink = 2, Other = 3 };

// The type bits (mask 0xF000) of the permissions: 0x4000 Directory, 0x8000 File, 0xA000
// Symlink; anything else, or no permissions, Other.
FileType file_type_from_permissions(std::optional<std::uint32_t> permissions);

struct SftpFileMetadata {
  kv::sftp::FileAttributes received;  // never changed; `type` reads it
  std::string size;                   // decimal; "0" when the size was absent
  std::optional<std::string> user;
  std::optional<std::string> group;
  std::optional<std::uint32_t> uid;
  std::optional<std::uint32_t> gid;
  std::optional<std::uint32_t> permissions;
  std::optional<std::uint32_t> atime;
  std::optional<std::uint32_t> mtime;

  FileType type() const { return file_type_from_permissions(received.permissions); }
};

SftpFileMetadata build_file_metadata(const kv::sftp::FileAttributes& attrs);

struct SftpDirEntry {
  SftpFileMetadata metadata;
  std::string name;
  std::int32_t type = static_cast<std::int32_t>(FileType::Other);
};

// The listing's entries in order, "." and ".." left out.
std::vector<SftpDirEntry> build_dir_entries(std::vector<kv::sftp::DirEntry> listing);

}  // namespace kelvane::sftp
