// The enum objects and constants of the JavaScript API: their names and values, in
// order. The subsystems convert JavaScript numbers with these (js::to_enum) and map the
// checked value onto their own enum types.
// Thread-agnostic constant data.
#pragma once

#include <cstdint>

#include "frame/enum_info.hpp"

namespace kelvane::enums {

inline constexpr EnumVariant kHashAlgorithmVariants[] = {{"Sha1", 0}, {"Sha256", 1}, {"Sha512", 2}};
inline constexpr EnumInfo HashAlgorithm{"HashAlgorithm", kHashAlgorithmVariants};

inline constexpr EnumVariant kSftpFileTypeVariants[] = {{"Directory", 0}, {"File", 1}, {"Symlink", 2}, {"Other", 3}};
inline constexpr EnumInfo SftpFileType{"SftpFileType", kSftpFileTypeVariants};

inline constexpr EnumVariant kAgentConnectionKindVariants[] = {{"Pageant", 0}, {"Pipe", 1}, {"Unix", 2}};
inline constexpr EnumInfo AgentConnectionKind{"AgentConnectionKind", kAgentConnectionKindVariants};

// SFTP open flags.
inline constexpr std::uint32_t OPEN_READ = 1;
inline constexpr std::uint32_t OPEN_WRITE = 2;
inline constexpr std::uint32_t OPEN_APPEND = 4;
inline constexpr std::uint32_t OPEN_CREATE = 8;
inline constexpr std::uint32_t OPEN_TRUNCATE = 16;

}  // namespace kelvane::enums
