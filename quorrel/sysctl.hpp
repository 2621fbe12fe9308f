#pragma once
// The sysctl(3) that answers KERN_PROC_CWD: FreeBSD's own, or our layer where
// the system has none. The addon's code is the same on both.

#include <cstddef>

#include "kinfo_file.hpp"

#ifdef __FreeBSD__

#include <sys/types.h>
#include <sys/sysctl.h>
#include <sys/user.h>

#include <cstddef>

namespace quorrel {

inline constexpr int kCtlKern = CTL_KERN;
inline constexpr int kKernProc = KERN_PROC;
inline constexpr int kKernProcCwd = KERN_PROC_CWD;

inline int sysctl(const int* name, unsigned int namelen, void* oldp, std::size_t* oldlenp, const void* newp,
                  std::size_t newlen) noexcept {
  return ::sysctl(name, namelen, oldp, oldlenp, newp, newlen);
}

#if defined(__amd64__)
static_assert(sizeof(struct kinfo_file) == kinfo::kSize);
static_assert(offsetof(struct kinfo_file, kf_structsize) == kinfo::kStructsizeOffset);
static_assert(offsetof(struct kinfo_file, kf_path) == kinfo::kPathOffset);
static_assert(sizeof(static_cast<struct kinfo_file*>(nullptr)->kf_path) == kinfo::kPathSize);
#endif

}  // namespace quorrel

#else

#include "sysctl_linux.hpp"

namespace quorrel {

inline constexpr int kCtlKern = procfs::kCtlKern;
inline constexpr int kKernProc = procfs::kKernProc;
inline constexpr int kKernProcCwd = procfs::kKernProcCwd;

using procfs::sysctl;

}  // namespace quorrel

#endif
