/*
 * Tests the process logger end to end by sending its output to a temporary file. The logger's
 * state is global and outlives each test, so every test installs its own configuration with
 * init(). Capture restores descriptor 2 afterwards.
 */
#include "log/log.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace kv::log {
namespace {

// Captures what the logger writes, through a temporary file.
class Capture {
 public:
  Capture() : file_(std::tmpfile()) { set_output_fd(fileno(file_)); }
  ~Capture() {
    set_output_fd(2);
    std::fclose(file_);
  }
  std::string text() {
    std::fflush(file_);
    std::string out;
    char buf[4096];
    const int fd = fileno(file_);
    off_t at = 0;
    // pread reads at explicit offsets, so it leaves the descriptor's offset untouched; the
    // logger's next write lands at that offset.
    for (ssize_t n; (n = ::pread(fd, buf, sizeof buf, at)) > 0; at += n) out.append(buf, static_cast<size_t>(n));
    return out;
  }

 private:
  std::FILE* file_;
};

TEST(Log, UnsetFilterWritesErrorsOnly) {
  Capture capture;
  init(std::nullopt, std::nullopt);
  EXPECT_TRUE(enabled(Level::Error, "kelvane"));
  EXPECT_FALSE(enabled(Level::Debug, "kelvane"));
  write(Level::Debug, "kelvane", "hidden");
  write(Level::Error, "kelvane", "shown");
  const auto text = capture.text();
  // Matching the whole text shows that the debug record produced nothing and the error record
  // exactly one line.
  EXPECT_TRUE(std::regex_match(text, std::regex(R"(\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ ERROR kelvane\] shown\n)")))
      << text;
}

TEST(Log, WarningsGoToTheOutputAndTheRestApplies) {
  Capture capture;
  init("kelvane=loud,kelvane=debug", "never");
  // Only the bad level is reported; the later valid directive for the same target still applies.
  EXPECT_EQ(capture.text(), "warning: invalid logging spec 'loud', ignoring it\n");
  EXPECT_TRUE(enabled(Level::Debug, "kelvane"));
  // The only directive is kelvane=debug, so there is no catch-all and nothing is enabled for
  // kv::ssh.
  EXPECT_FALSE(enabled(Level::Debug, "kv::ssh"));
}

TEST(Log, RegexFiltersMessagesAndStyleAlwaysColours) {
  Capture capture;
  init("debug/connect", "always");
  write(Level::Debug, "kelvane", "kelvane initialized");
  write(Level::Debug, "kelvane", "kelvane connecting to x");
  const auto text = capture.text();
  EXPECT_EQ(text.find("initialized"), std::string::npos);
  EXPECT_NE(text.find("\x1b[34mDEBUG\x1b[0m kelvane"), std::string::npos) << text;
  EXPECT_NE(text.find("]\x1b[0m kelvane connecting to x\n"), std::string::npos) << text;
}

TEST(Log, OffDisablesEverything) {
  init("off", std::nullopt);
  EXPECT_FALSE(enabled(Level::Error, "kelvane"));
}

TEST(Log, ConcurrentRecordsStayWholeLines) {
  Capture capture;
  init("trace", "never");
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) {
        KV_LOG(Level::Info, "t", std::string(100, static_cast<char>('a' + t)));
      }
    });
  }
  for (auto& th : threads) th.join();
  const auto text = capture.text();
  // Each line must carry one thread's letter repeated 100 times; the backreference fails if two
  // records interleave within a line.
  const std::regex line(R"(\[[^\]]+ INFO  t\] ([a-h])\1{99})");
  std::size_t lines = 0;
  for (std::size_t at = 0; at < text.size();) {
    const auto end = text.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    ASSERT_TRUE(std::regex_match(text.substr(at, end - at), line)) << text.substr(at, end - at);
    ++lines;
    at = end + 1;
  }
  // Every record must arrive: 8 threads times 200 records.
  EXPECT_EQ(lines, 8u * 200u);
}

TEST(Log, MacroBuildsTheMessageOnlyWhenEnabled) {
  init("error", std::nullopt);
  int built = 0;
  auto message = [&] {
    ++built;
    return std::string("m");
  };
  KV_LOG(Level::Debug, "kelvane", message());
  // The lambda never ran, so the macro skipped evaluating its message argument.
  EXPECT_EQ(built, 0);
  // Leaves the logger silenced for whatever runs next.
  init("off", std::nullopt);
}

}  // namespace
}  // namespace kv::log
