// An SFTP version 3 attrs block as a value: every field optional, present as the flags
// word announces it. Received blocks never carry user or group names (version 3 has
// none); encode() never sends them, nor extended attributes.
// Thread-agnostic: plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kv::wire {
class Reader;
class Writer;
}  // namespace kv::wire

namespace kv::sftp {

inline constexpr std::uint32_t kAttrSize = 0x1;
inline constexpr std::uint32_t kAttrUidGid = 0x2;
inline constexpr std::uint32_t kAttrPermissions = 0x4;
inline constexpr std::uint32_t kAttrAcModTime = 0x8;
inline constexpr std::uint32_t kAttrExtended = 0x80000000;

struct FileAttributes {
  std::optional<std::uint64_t> size;
  std::optional<std::string> user;
  std::optional<std::string> group;
  std::optional<std::uint32_t> uid;
  std::optional<std::uint32_t> gid;
  std::optional<std::uint32_t> permissions;
  std::optional<std::uint32_t> atime;
  std::optional<std::uint32_t> mtime;

  bool operator==(const FileAttributes&) const = default;
};

// Reads one attrs block; extended attribute pairs are read and dropped. Throws Error
// UnexpectedBehavior("Bad message: ...") when the block runs past the end or announces
// more extended attributes than the bytes left can hold.
FileAttributes decode_attributes(wire::Reader& r);

// Writes the flags word and the fields it announces: UIDGID when a uid or a gid is
// present (0 for the absent one), ACMODTIME likewise for the times.
void encode_attributes(wire::Writer& w, const FileAttributes& attrs);

}  // namespace kv::sftp
