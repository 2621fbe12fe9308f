#include "kelvane/transport/child_process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/wait.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <cstdlib>
#include <future>
#include <set>

#include "kelvane/transport/transport_stream.hpp"
#include "stream/byte_stream.hpp"
#include "support.hpp"

namespace kelvane::transport {
namespace {

using namespace test;

std::string spawn_error(const std::string& program, const std::vector<std::string>& args) {
  try {
    ChildProcess::spawn(program, args);
    return "spawned";
  } catch (const kv::stream::StreamError& e) {
    return e.error().display();
  }
}

// Everything the child wrote to its standard output, to its end.
std::string output_of(const std::string& program, const std::vector<std::string>& args) {
  kv::rt::Runtime rt(1);
  auto stream = TransportStream::command(ChildProcess::spawn(program, args));
  return run(rt, [&]() -> asio::awaitable<std::string> {
    std::string out;
    std::uint8_t buf[256];
    while (std::size_t n = co_await stream->read_some(buf)) out.append(reinterpret_cast<char*>(buf), n);
    co_return out;
  });
}

std::set<std::string> fds_of(pid_t pid) {
  std::set<std::string> out;
  if (DIR* d = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
    while (const dirent* e = ::readdir(d)) {
      if (e->d_name[0] != '.') out.insert(e->d_name);
    }
    ::closedir(d);
  }
  return out;
}

}  // namespace

TEST(ChildProcess, RunsTheProgramFromPathWithTheArgumentVectorAndNoShell) {
  EXPECT_EQ(output_of("printf", {"[%s]", "a b", "$HOME", "*"}), "[a b][$HOME][*]");
  EXPECT_EQ(output_of("/bin/sh", {"-c", "echo $0", "zero"}), "zero\n");
}

TEST(ChildProcess, ChildStartsWithDefaultSigpipeNothingBlockedAndOnlyItsThreeDescriptors) {
  // Whatever this process does with SIGPIPE (Node ignores it) and blocks on this thread.
  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &old);
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &block, &old_mask);
  const std::string status = output_of("/bin/sh", {"-c", "grep -E '^Sig(Ign|Blk)' /proc/$$/status | tr -d '\\t'"});
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::sigaction(SIGPIPE, &old, nullptr);
  const auto ign_pos = status.find("SigIgn:");
  ASSERT_NE(ign_pos, std::string::npos) << status;
  const unsigned long long ignored = std::strtoull(status.c_str() + ign_pos + 7, nullptr, 16);
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << status;
  EXPECT_NE(status.find("SigBlk:0000000000000000"), std::string::npos) << status;

  // Standard error is the host's; nothing of ours leaks into the child: it has 0, 1, 2
  // and what this process itself inherited without close-on-exec.
  std::set<std::string> expected{"0", "1", "2"};
  for (const auto& fd : fds_of(::getpid())) {
    const int flags = ::fcntl(std::stoi(fd), F_GETFD);
    if (flags >= 0 && !(flags & FD_CLOEXEC)) expected.insert(fd);
  }
  auto child = ChildProcess::spawn("sleep", {"30"});
  // The kernel lets the spawner go on before the new program's close-on-exec
  // descriptors are closed: give that a moment.
  for (int i = 0; i < 200 && fds_of(child->pid()) != expected; ++i) ::usleep(5000);
  EXPECT_EQ(fds_of(child->pid()), expected);
  EXPECT_EQ(read_link("/proc/" + std::to_string(child->pid()) + "/fd/2"), read_link("/proc/self/fd/2"));
  EXPECT_TRUE(read_link("/proc/" + std::to_string(child->pid()) + "/fd/0").starts_with("pipe:"));
}

TEST(ChildProcess, SpawnFailures) {
  EXPECT_EQ(spawn_error("kelvane-no-such-program", {}), "No such file or directory (os error 2)");
  EXPECT_EQ(spawn_error("./kelvane/no/such/path", {}), "No such file or directory (os error 2)");
  const int before = child_count();
  EXPECT_EQ(spawn_error(std::string("ca\0t", 4), {}), "nul byte found in provided data");
  EXPECT_EQ(spawn_error("cat", {"ok", std::string("a\0b", 3)}), "nul byte found in provided data");
  EXPECT_EQ(child_count(), before);
}

TEST(ChildProcess, ReleaseKillsAndReapsARunningChildBeforeItReturns) {
  auto child = ChildProcess::spawn("sleep", {"30"});
  const pid_t pid = child->pid();
  EXPECT_TRUE(process_exists(pid));
  child.reset();
  // Reaped: not even a zombie is left, and nothing is left to wait for.
  EXPECT_FALSE(process_exists(pid));
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(ChildProcess, ReleaseReapsAChildThatAlreadyEnded) {
  auto child = ChildProcess::spawn("true", {});
  const pid_t pid = child->pid();
  // Wait until it is a zombie.
  for (int i = 0; i < 500; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    if (line.find(") Z ") != std::string::npos) break;
    ::usleep(2000);
  }
  child.reset();
  EXPECT_FALSE(process_exists(pid));
}

// The release blocks its thread until the child is reaped, also on the only worker of
// a runtime while that worker is inside a task.
TEST(ChildProcess, ReleaseOnTheOnlyWorkerOfARuntime) {
  kv::rt::Runtime rt(1);
  auto stream = TransportStream::command(ChildProcess::spawn("cat", {}));
  const pid_t pid = stream->child()->pid();
  run(rt, [&]() -> asio::awaitable<void> {
    std::uint8_t b = 'x';
    co_await stream->write_some({&b, 1});  // registered with the runtime
    co_await stream->read_some({&b, 1});
    stream.reset();
  });
  EXPECT_FALSE(process_exists(pid));
}

}  // namespace kelvane::transport
