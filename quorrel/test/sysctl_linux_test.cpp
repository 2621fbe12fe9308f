/*
 * Tests procfs::sysctl against live processes: the test's own, forked children parked in chosen
 * directories, a zombie and, as root, a child running as another user. Query builds the
 * four-element name and returns rc, errno and the length written back. RecordOf fetches one whole
 * record, and IntAt and PathOf read fields from it at the kinfo offsets. TempDir, ChildIn and
 * DirOfLength create directories and processes and undo them when they leave scope.
 */
#include "sysctl_linux.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "kinfo_file.hpp"

namespace quorrel::procfs {
namespace {

namespace fs = std::filesystem;

struct Result {
  int rc;
  int err;
  std::size_t len;
};

Result Query(int pid, void* buffer, std::size_t len) {
  const int name[4] = {kCtlKern, kKernProc, kKernProcCwd, pid};
  // errno is cleared so that a failure's errno comes from this call; on success err is reported as
  // 0 whatever errno holds.
  errno = 0;
  const int rc = sysctl(name, 4, buffer, &len, nullptr, 0);
  return {rc, rc == 0 ? 0 : errno, len};
}

std::int32_t IntAt(const std::vector<unsigned char>& record, std::size_t offset) {
  std::int32_t value;
  std::memcpy(&value, record.data() + offset, sizeof value);
  return value;
}

std::string PathOf(const std::vector<unsigned char>& record) {
  const char* path = reinterpret_cast<const char*>(record.data() + kinfo::kPathOffset);
  // strnlen keeps the read inside the field, so a path with no NUL ends at kPathSize.
  return std::string(path, strnlen(path, kinfo::kPathSize));
}

// The record for `pid`, which must exist.
std::vector<unsigned char> RecordOf(int pid) {
  // The 0xAA fill lets the layout test tell bytes the call wrote as zero from bytes it never
  // touched.
  std::vector<unsigned char> record(kinfo::kSize, 0xAA);
  const Result r = Query(pid, record.data(), record.size());
  EXPECT_EQ(r.rc, 0) << std::strerror(r.err);
  EXPECT_EQ(r.len, kinfo::kSize);
  return record;
}

// A fresh directory under /tmp, by its real path, removed with all it holds.
struct TempDir {
  fs::path path;
  TempDir() {
    char name[] = "/tmp/quorrel-sysctl-XXXXXX";
    // canonical resolves any symlink in the /tmp path, because the link /proc/<pid>/cwd holds the
    // resolved path and the cases compare against it.
    path = fs::canonical(::mkdtemp(name));
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

// A child process sitting in `dir` until it is killed and reaped.
struct ChildIn {
  pid_t pid = -1;
  explicit ChildIn(const fs::path& dir) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid = ::fork();
    // The child reports through the pipe whether chdir worked and then pauses for good. The parent
    // blocks on the read, so the child is already in its directory before any query.
    if (pid == 0) {
      const char ok = ::chdir(dir.c_str()) == 0 ? 'y' : 'n';
      (void)!::write(ready[1], &ok, 1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char ok = 'n';
    (void)!::read(ready[0], &ok, 1);
    ::close(ready[0]);
    EXPECT_EQ(ok, 'y') << "child could not enter " << dir;
  }
  ~ChildIn() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

// A directory whose real path is exactly `length` bytes, nested under `base`.
fs::path DirOfLength(const fs::path& base, std::size_t length) {
  fs::path dir = base;
  while (dir.native().size() < length) {
    // Example with a 20-byte base and length 1023: left is 1002, 851, 700, 549, 398 and 247, each
    // taking a 150-byte part. Then left is 96, taken whole, which ends at exactly 1023 bytes.
    const std::size_t left = length - dir.native().size() - 1;  // one byte for the '/'
    // Keep every name within NAME_MAX and never leave a remainder of 0.
    std::size_t part = left > 200 ? 150 : left;
    dir /= std::string(part, 'd');
  }
  fs::create_directories(dir);
  return dir;
}

TEST(SysctlLinux, SizeQueryAsksForOneRecord) {
  std::size_t len = 7;  // whatever the caller had there
  const int name[4] = {kCtlKern, kKernProc, kKernProcCwd, ::getpid()};
  ASSERT_EQ(sysctl(name, 4, nullptr, &len, nullptr, 0), 0);
  EXPECT_EQ(len, kinfo::kSize);
}

TEST(SysctlLinux, RecordHasFreeBsdLayout) {
  const std::vector<unsigned char> record = RecordOf(::getpid());
  EXPECT_EQ(IntAt(record, kinfo::kStructsizeOffset), 1392);
  EXPECT_EQ(IntAt(record, kinfo::kTypeOffset), kinfo::kTypeVnode);
  EXPECT_EQ(IntAt(record, kinfo::kFdOffset), kinfo::kFdCwd);
  const std::string cwd = fs::current_path().native();
  EXPECT_EQ(PathOf(record), cwd);
  // Every other byte is zero, the path's terminator and its tail included.
  for (std::size_t i = 12; i < kinfo::kSize; ++i) {
    if (i >= kinfo::kPathOffset && i < kinfo::kPathOffset + cwd.size()) continue;
    ASSERT_EQ(record[i], 0) << "byte " << i;
  }
}

TEST(SysctlLinux, ShortBufferGetsWhatFitsAndEnomem) {
  const std::vector<unsigned char> full = RecordOf(::getpid());
  // Each room must copy exactly that many bytes and report room back as the length. The buffer is
  // 8 bytes longer than a record, so buffer[room] can still be read to prove nothing was written
  // past room.
  for (std::size_t room : {std::size_t{0}, std::size_t{1}, std::size_t{4}, kinfo::kSize - 1}) {
    SCOPED_TRACE(room);
    std::vector<unsigned char> buffer(kinfo::kSize + 8, 0xAA);
    const Result r = Query(::getpid(), buffer.data(), room);
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.err, ENOMEM);
    EXPECT_EQ(r.len, room);
    EXPECT_TRUE(std::equal(full.begin(), full.begin() + room, buffer.begin()));
    EXPECT_EQ(buffer[room], 0xAA) << "wrote past the given length";
  }
}

TEST(SysctlLinux, LargerBufferTakesOneRecord) {
  std::vector<unsigned char> buffer(2 * kinfo::kSize, 0xAA);
  const Result r = Query(::getpid(), buffer.data(), buffer.size());
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.len, kinfo::kSize);
  // Only one record is written, even when there is room for two.
  EXPECT_EQ(buffer[kinfo::kSize], 0xAA);
}

TEST(SysctlLinux, NoSuchProcessIsEsrch) {
  // A zombie has exited: FreeBSD no longer answers for it either.
  const pid_t zombie = ::fork();
  if (zombie == 0) ::_exit(0);
  ASSERT_GT(zombie, 0);
  siginfo_t info{};
  // WNOWAIT leaves the exited child unreaped, so its pid stays a zombie during the queries; the
  // waitpid after the loop reaps it.
  ASSERT_EQ(::waitid(P_PID, zombie, &info, WEXITED | WNOWAIT), 0);

  // 0: Linux shows no process 0. 4194305: above the largest pid_max Linux allows.
  for (int pid : {0, -1, INT_MIN, INT_MAX, 4194305, static_cast<int>(zombie)}) {
    SCOPED_TRACE(pid);
    const Result size = Query(pid, nullptr, 0);
    EXPECT_EQ(size.rc, -1);
    EXPECT_EQ(size.err, ESRCH);
    std::vector<unsigned char> buffer(kinfo::kSize);
    const Result data = Query(pid, buffer.data(), buffer.size());
    EXPECT_EQ(data.rc, -1);
    EXPECT_EQ(data.err, ESRCH);
  }
  ::waitpid(zombie, nullptr, 0);
}

TEST(SysctlLinux, ChildDirectories) {
  TempDir temp;
  const fs::path plain = temp.path / "plain";
  const fs::path named_deleted = temp.path / "named (deleted)";
  const fs::path removed = temp.path / "removed";
  for (const fs::path& dir : {plain, named_deleted, removed}) fs::create_directories(dir);
  // kPathSize - 1 bytes is the longest path that fits with its NUL; a kPathSize-byte path must
  // come back empty.
  const fs::path longest = DirOfLength(temp.path / "a", kinfo::kPathSize - 1);
  const fs::path too_long = DirOfLength(temp.path / "b", kinfo::kPathSize);

  struct Case {
    fs::path dir;
    std::string expected;
  };
  const Case cases[] = {
      {plain, plain.native()},
      {named_deleted, named_deleted.native()},  // a live directory keeps its name
      {longest, longest.native()},
      {too_long, ""},  // does not fit kf_path
      {removed, ""},   // no name left to give
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir.native().substr(0, 80));
    ChildIn child(c.dir);
    // The directory is removed only after the child is inside it, so the child's working directory
    // has no links left.
    if (c.dir == removed) fs::remove(removed);
    const std::vector<unsigned char> record = RecordOf(child.pid);
    EXPECT_EQ(IntAt(record, kinfo::kStructsizeOffset), 1392);
    EXPECT_EQ(PathOf(record), c.expected);
  }
}

TEST(SysctlLinux, RefusedProcessIsEperm) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child == 0) {
    // As nobody, the root-owned parent is out of reach.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(100);
    // The exit status carries the errno, or 101 if the query succeeded, or 100 if switching user
    // failed; the parent reads it with WEXITSTATUS.
    const Result r = Query(parent, nullptr, 0);
    ::_exit(r.rc == 0 ? 101 : r.err);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), EPERM);
}

TEST(SysctlLinux, OnlyReadingProcCwdIsAnswered) {
  const int pid = ::getpid();
  struct Case {
    std::vector<int> name;
    bool write;
    int err;
  };
  // 41 and 2 stand in place of KERN_PROC_CWD and CTL_KERN. The short, long and empty names test
  // the length checks, and the last case attempts a write.
  const Case cases[] = {
      {{kCtlKern, kKernProc, 41, pid}, false, ENOENT},
      {{2, kKernProc, kKernProcCwd, pid}, false, ENOENT},
      {{kCtlKern, kKernProc}, false, ENOENT},
      {{}, false, ENOENT},
      {{kCtlKern, kKernProc, kKernProcCwd}, false, EINVAL},
      {{kCtlKern, kKernProc, kKernProcCwd, pid, 0}, false, EINVAL},
      {{kCtlKern, kKernProc, kKernProcCwd, pid}, true, EPERM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.name));
    std::size_t len = 0;
    const int value = 0;
    errno = 0;
    // len is 0 and oldp is null, so each accepted name would become a size query; only the error
    // numbers tell the cases apart.
    const int rc = sysctl(c.name.data(), static_cast<unsigned>(c.name.size()), nullptr, &len,
                          c.write ? &value : nullptr, c.write ? sizeof value : 0);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(errno, c.err);
  }
}

}  // namespace
}  // namespace quorrel::procfs
