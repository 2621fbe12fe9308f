// The JavaScript classes SftpChannel, SftpDirEntry, SftpFileMetadata and SftpFile: name,
// native type path (as construction failures name it) and type tag. Wrap, unwrap and
// recover take these.
// Thread-agnostic constant data.
#pragma once

#include "kelvane/frame/class_info.hpp"

namespace kelvane::sftp::classes {

inline constexpr ClassInfo SftpChannel{"SftpChannel", "kelvane::sftp::SftpChannel", 0x6f6591a0aab67385ULL,
                                       0x45f9b40d10b7e7caULL};
inline constexpr ClassInfo SftpDirEntry{"SftpDirEntry", "kelvane::sftp::SftpDirEntry", 0x80a130f8ca6474b4ULL,
                                        0x06f8a9746f039f9bULL};
inline constexpr ClassInfo SftpFileMetadata{"SftpFileMetadata", "kelvane::sftp::SftpFileMetadata",
                                            0x60c0cdcf3f43f337ULL, 0x559d2aa6658a4156ULL};
inline constexpr ClassInfo SftpFile{"SftpFile", "kelvane::sftp::SftpFile", 0xb38fa9ff2f9821d3ULL,
                                    0x72da77290eaac432ULL};

}  // namespace kelvane::sftp::classes
