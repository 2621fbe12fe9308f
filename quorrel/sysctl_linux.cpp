#include "sysctl_linux.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "kinfo_file.hpp"

namespace quorrel::procfs {
namespace {

using Record = std::array<unsigned char, kinfo::kSize>;

constexpr char kDeletedSuffix[] = " (deleted)";
constexpr std::size_t kDeletedSuffixLength = sizeof kDeletedSuffix - 1;

int Fail(int err) noexcept {
  errno = err;
  return -1;
}

void PutInt(Record& record, std::size_t offset, std::int32_t value) noexcept {
  std::memcpy(record.data() + offset, &value, sizeof value);
}

bool EndsWithDeleted(const char* text, std::size_t length) noexcept {
  return length >= kDeletedSuffixLength &&
         std::memcmp(text + length - kDeletedSuffixLength, kDeletedSuffix, kDeletedSuffixLength) == 0;
}

// A removed directory has no links left; a live one that happens to be named
// "... (deleted)" still has them.
bool IsRemovedDirectory(const char* link) noexcept {
  struct stat st {};
  return ::stat(link, &st) == 0 && st.st_nlink == 0;
}

// The errno FreeBSD gives where reading the link fails.
int KernelError(int err) noexcept {
  switch (err) {
    case ENOENT:  // no such process, or it has exited and has no directory left
      return ESRCH;
    case EACCES:  // Linux's ptrace access check; FreeBSD's p_candebug says EPERM
      return EPERM;
    default: return err;
  }
}

// Fills `record` with the working directory of `pid`; 0 or an errno.
int ReadCwdRecord(int pid, Record& record) noexcept {
  char link[32];
  std::snprintf(link, sizeof link, "/proc/%d/cwd", pid);

  // Room for the longest path a record holds, Linux's suffix, and one byte
  // more to see that a longer path was cut.
  char target[kinfo::kPathSize + kDeletedSuffixLength + 1];
  const ssize_t read = ::readlink(link, target, sizeof target);
  std::size_t length = 0;
  if (read < 0) {
    // Linux cannot render the path at all: far longer than any record holds.
    if (errno != ENAMETOOLONG) return KernelError(errno);
  } else if (static_cast<std::size_t>(read) < sizeof target) {
    length = static_cast<std::size_t>(read);
    if (EndsWithDeleted(target, length) && IsRemovedDirectory(link)) length = 0;
    if (length >= kinfo::kPathSize) length = 0;
  }

  record.fill(0);
  PutInt(record, kinfo::kStructsizeOffset, static_cast<std::int32_t>(kinfo::kSize));
  PutInt(record, kinfo::kTypeOffset, kinfo::kTypeVnode);
  PutInt(record, kinfo::kFdOffset, kinfo::kFdCwd);
  std::memcpy(record.data() + kinfo::kPathOffset, target, length);
  return 0;
}

}  // namespace

int sysctl(const int* name, unsigned int namelen, void* oldp, std::size_t* oldlenp, const void* newp,
           std::size_t newlen) noexcept {
  if (name == nullptr && namelen > 0) return Fail(EFAULT);
  if (namelen < 3 || name[0] != kCtlKern || name[1] != kKernProc || name[2] != kKernProcCwd) {
    return Fail(ENOENT);
  }
  if (newp != nullptr || newlen != 0) return Fail(EPERM);
  if (namelen != 4) return Fail(EINVAL);

  Record record;
  if (const int err = ReadCwdRecord(name[3], record); err != 0) return Fail(err);

  if (oldp == nullptr) {
    if (oldlenp != nullptr) *oldlenp = record.size();
    return 0;
  }
  // Without a length the buffer holds nothing, as in the kernel.
  const std::size_t room = oldlenp != nullptr ? *oldlenp : 0;
  const std::size_t copied = std::min(room, record.size());
  std::memcpy(oldp, record.data(), copied);
  if (oldlenp != nullptr) *oldlenp = copied;
  return copied < record.size() ? Fail(ENOMEM) : 0;
}

}  // namespace quorrel::procfs
