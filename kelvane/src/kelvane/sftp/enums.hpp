// The enum object SftpFileType and the SFTP open-flag constants OPEN_READ ...
// OPEN_TRUNCATE: names and values. JavaScript numbers are checked against the enum
// (js::to_enum).
// Thread-agnostic constant data.
#pragma once

#include <cstdint>

#include "kelvane/frame/enum_info.hpp"

namespace kelvane::sftp::enums {

inline constexpr EnumVariant kSftpFileTypeVariants[] = {{"Directory", 0}, {"File", 1}, {"Symlink", 2}, {"Other", 3}};
inline constexpr EnumInfo SftpFileType{"SftpFileType", kSftpFileTypeVariants};

inline constexpr std::uint32_t OPEN_READ = 1;
inline constexpr std::uint32_t OPEN_WRITE = 2;
inline constexpr std::uint32_t OPEN_APPEND = 4;
inline constexpr std::uint32_t OPEN_CREATE = 8;
inline constexpr std::uint32_t OPEN_TRUNCATE = 16;

}  // namespace kelvane::sftp::enums
