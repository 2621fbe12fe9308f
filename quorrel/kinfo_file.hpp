#pragma once
// The record KERN_PROC_CWD answers with: FreeBSD's struct kinfo_file on amd64.
// Only the fields this addon reads or the Linux layer writes are named here.

#include <cstddef>
#include <string_view>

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

// The directory named by the `len` bytes the kernel returned in `buffer`: kf_path
// up to its first NUL, never past the field. Empty when there is no whole
// record, the record is marked empty (kf_structsize 0), or it holds no path.
// Runs on any thread.
std::string_view CwdPath(const unsigned char* buffer, std::size_t len) noexcept;

}  // namespace quorrel::kinfo
