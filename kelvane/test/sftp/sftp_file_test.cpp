#include "kelvane/sftp/sftp_file.hpp"

#include <gtest/gtest.h>

#include "support.hpp"

namespace kelvane::sftp {
namespace {

using SftpFileTest = test::SftpFixture;
using test::ScriptedServer;
namespace fxp = kv::sftp::fxp;

TEST_F(SftpFileTest, ReadsOfLengthZeroAndFailuresAsIoErrors) {
  server->files["/f"] = {false, std::vector<std::uint8_t>(100, 7)};
  server->hook = [](ScriptedServer&, const kv::sftp::test::Request& r) -> ScriptedServer::Answer {
    if (r.type == fxp::kWrite) {
      return std::vector<kv::sftp::Packet>{
          kv::sftp::test::status(r.id, kv::sftp::StatusCode::PermissionDenied, "Permission denied")};
    }
    return std::nullopt;
  };
  auto channel = start();
  auto file = run([&] { return open(channel.session, "/f", 3); });
  // A length of 0 still reads: up to 64 bytes.
  EXPECT_EQ(run([&] { return read_file(file, 0); }).size(), 64u);
  EXPECT_EQ(run([&] { return read_file(file, 10); }).size(), 10u);
  const std::vector<std::uint8_t> data(10, 1);
  run([&] { return write_file(file, file->file.lay_out(data)); });
  EXPECT_EQ(outcome([&] { return flush_file(file); }), "Io: Custom { kind: Other, error: \"Permission denied\" }");
  EXPECT_EQ(outcome([&] { return shutdown_file(file); }), "ok");
  EXPECT_EQ(outcome([&] { return shutdown_file(file); }), "ok");
}

TEST_F(SftpFileTest, CallsOnOneFileWaitForEachOther) {
  server->files["/f"] = {false, std::vector<std::uint8_t>(10, 7)};
  auto channel = start();
  auto file = run([&] { return open(channel.session, "/f", 1); });
  auto guard = run([&] { return file->mutex.lock(); });
  auto reading = asio::co_spawn(rt.executor(), read_file(file, 100), asio::use_future);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(reading.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  EXPECT_TRUE(server->requests_of(fxp::kRead).empty());
  guard.unlock();
  EXPECT_EQ(reading.get().size(), 10u);
}

}  // namespace
}  // namespace kelvane::sftp
