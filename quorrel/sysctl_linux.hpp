#pragma once
// FreeBSD's sysctl(3), as far as KERN_PROC_CWD goes, for systems that lack it.
//
// Linux has neither sysctl(2) nor KERN_PROC_CWD; it shows a process's working
// directory as the link /proc/<pid>/cwd. This layer answers the one query
// {CTL_KERN, KERN_PROC, KERN_PROC_CWD, pid} from that link, with the record
// layout, lengths and error numbers FreeBSD gives:
//  - oldp == nullptr: a size query; *oldlenp becomes 1392, one record.
//  - a buffer shorter than the record: as much of it as fits is copied,
//    *oldlenp becomes the copied length, and the call fails with ENOMEM.
//  - no process with that pid, or one that is exiting (a zombie): ESRCH.
//    Linux shows no process 0 (its idle task is not in /proc), so pid 0 gives
//    ESRCH too; FreeBSD would answer for its swapper (root's view) or EPERM.
//  - the system refuses to show that process to the caller: EPERM.
//  - a directory that has been removed: a record with an empty kf_path. FreeBSD
//    cannot name a removed directory either (its name cache entry is gone);
//    Linux's " (deleted)" suffix is not a path.
//  - a path of 1024 bytes or more: a record with an empty kf_path, as FreeBSD
//    does when the full path does not fit in kf_path (MAXPATHLEN).
//  - a write (newp or newlen), since the node is read-only: EPERM.
//  - any other name: ENOENT; KERN_PROC_CWD without exactly one pid: EINVAL.
// On failure it returns -1 and sets errno; on success it returns 0.
//
// Runs on any thread: it keeps no state.

#include <cstddef>

namespace quorrel::procfs {

inline constexpr int kCtlKern = 1;       // CTL_KERN
inline constexpr int kKernProc = 14;     // KERN_PROC
inline constexpr int kKernProcCwd = 42;  // KERN_PROC_CWD

int sysctl(const int* name, unsigned int namelen, void* oldp, std::size_t* oldlenp, const void* newp,
           std::size_t newlen) noexcept;

}  // namespace quorrel::procfs
