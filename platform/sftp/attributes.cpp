/*
 * Reads and writes SFTP attrs blocks. decode reads a flags word, then each field its bit announces
 * in a fixed order, and skips extended pairs. decode_attributes turns wire errors into sftp
 * Errors. encode_attributes builds the flags from which optionals are set.
 */
#include "sftp/attributes.hpp"

#include "sftp/error.hpp"
#include "wire/reader.hpp"
#include "wire/writer.hpp"

namespace kv::sftp {

namespace {

FileAttributes decode(wire::Reader& r) {
  FileAttributes a;
  const std::uint32_t flags = r.u32();
  if (flags & kAttrSize) a.size = r.u64();
  if (flags & kAttrUidGid) {
    a.uid = r.u32();
    a.gid = r.u32();
  }
  if (flags & kAttrPermissions) a.permissions = r.u32();
  if (flags & kAttrAcModTime) {
    a.atime = r.u32();
    a.mtime = r.u32();
  }
  if (flags & kAttrExtended) {
    const std::uint32_t count = r.u32();
    // Each pair takes at least 8 bytes.
    if (count > r.remaining() / 8) {
      throw Error::bad_message("attributes announce " + std::to_string(count) + " extended attributes in " +
                               std::to_string(r.remaining()) + " bytes");
    }
    for (std::uint32_t i = 0; i < count; ++i) {
      (void)r.bytes();
      (void)r.bytes();
    }
  }
  return a;
}

}  // namespace

FileAttributes decode_attributes(wire::Reader& r) {
  try {
    return decode(r);
  } catch (const wire::Error& e) {
    // Callers see a single error type, whether the reader ran out or the count check failed.
    throw Error::from_wire(e);
  }
}

void encode_attributes(wire::Writer& w, const FileAttributes& a) {
  std::uint32_t flags = 0;
  if (a.size) flags |= kAttrSize;
  // Tests whether each optional is set, not its value, so a uid of 0 still sets the bit.
  if (a.uid || a.gid) flags |= kAttrUidGid;
  if (a.permissions) flags |= kAttrPermissions;
  if (a.atime || a.mtime) flags |= kAttrAcModTime;
  w.u32(flags);
  // Fields are written in the order decode reads them.
  if (a.size) w.u64(*a.size);
  if (flags & kAttrUidGid) w.u32(a.uid.value_or(0)).u32(a.gid.value_or(0));
  if (a.permissions) w.u32(*a.permissions);
  if (flags & kAttrAcModTime) w.u32(a.atime.value_or(0)).u32(a.mtime.value_or(0));
}

}  // namespace kv::sftp
