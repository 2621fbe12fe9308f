/*
 * Gets the working-directory path out of a raw kinfo_file record the kernel returned.
 */
#include "kinfo_file.hpp"

#include <cstdint>
#include <cstring>

namespace quorrel::kinfo {

std::string_view CwdPath(const unsigned char* buffer, std::size_t len) noexcept {
  if (buffer == nullptr || len < kSize) return {};
  std::int32_t structsize;
  // memcpy reads the int without needing the buffer to be aligned.
  std::memcpy(&structsize, buffer + kStructsizeOffset, sizeof structsize);
  if (structsize == 0) return {};
  const char* path = reinterpret_cast<const char*>(buffer + kPathOffset);
  // strnlen stops at kPathSize, so a path with no NUL ends at the field's end.
  return std::string_view(path, strnlen(path, kPathSize));
}

}  // namespace quorrel::kinfo
