#pragma once
// The record KERN_PROC_CWD answers with: FreeBSD's struct kinfo_file on amd64.
// Only the fields this addon reads or the Linux layer writes are named here.

#include <cstddef>

namespace quorrel::kinfo {

inline constexpr std::size_t kSize = 1392;           // sizeof(struct kinfo_file)
inline constexpr std::size_t kStructsizeOffset = 0;  // int kf_structsize; 0 means no record
inline constexpr std::size_t kTypeOffset = 4;        // int kf_type
inline constexpr std::size_t kFdOffset = 8;          // int kf_fd
inline constexpr std::size_t kPathOffset = 368;      // char kf_path[1024], NUL-terminated
inline constexpr std::size_t kPathSize = 1024;       // PATH_MAX: the longest path is 1023 bytes

inline constexpr int kTypeVnode = 1;  // KF_TYPE_VNODE
inline constexpr int kFdCwd = -1;     // KF_FD_TYPE_CWD

static_assert(kPathOffset + kPathSize == kSize);

}  // namespace quorrel::kinfo
