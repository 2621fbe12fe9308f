// SftpSession::read_dir (read_dir.cpp).
#include "sftp/session.hpp"

#include <gtest/gtest.h>

#include "sftp/test/support/harness.hpp"
#include "wire/endian.hpp"

namespace kv::sftp::test {
namespace {

using ReadDirTest = SftpTest;

// Collects filenames in listing order so that a whole listing can be compared against one literal
// vector.
std::vector<std::string> names(const std::vector<DirEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.filename);
  return out;
}

// Collects request type bytes in the order the server received them.
std::vector<std::uint8_t> types(const std::vector<Request>& requests) {
  std::vector<std::uint8_t> out;
  for (const auto& r : requests) out.push_back(r.type);
  return out;
}

TEST_F(ReadDirTest, EachNameReplyGoesInFront) {
  // The counter is held by shared pointer because the hook lambda is copied into the server and
  // runs on its task. Every copy must share one count. The first READDIR gets a and b, the second
  // gets c, and any later one gets EOF.
  auto readdirs = std::make_shared<int>(0);
  FileAttributes c_attrs;
  c_attrs.size = 77;
  server->hook = [readdirs, c_attrs](ScriptedServer&, const Request& r) -> ScriptedServer::Answer {
    if (r.type == fxp::kOpendir) return std::vector<Packet>{handle_reply(r.id, "D")};
    if (r.type != fxp::kReaddir) return std::nullopt;
    switch ((*readdirs)++) {
      case 0: return std::vector<Packet>{name_reply(r.id, {{"a", {}}, {"b", {}}})};
      case 1: return std::vector<Packet>{name_reply(r.id, {{"c", c_attrs}})};
      default: return std::vector<Packet>{status(r.id, StatusCode::Eof, "done")};
    }
  };
  // Wraps the previous hook so that CLOSE gets an OK status here. Every other request falls
  // through to the counting hook above.
  server->hook = [inner = server->hook](ScriptedServer& s, const Request& r) -> ScriptedServer::Answer {
    if (r.type == fxp::kClose) return std::vector<Packet>{status(r.id, StatusCode::Ok)};
    return inner(s, r);
  };
  auto session = start();
  auto listing = run([&] { return session.read_dir("/d"); });
  // The later NAME reply's entries go ahead of the earlier ones. The replies arrive as [a, b] then
  // [c], so the listing reads c, a, b.
  EXPECT_EQ(names(listing), (std::vector<std::string>{"c", "a", "b"}));
  EXPECT_EQ(listing[0].attrs, c_attrs);
  // There is no EXTENDED request because the server advertises no extensions. The three READDIRs
  // include a third that is answered by EOF, and they are followed by exactly one CLOSE.
  EXPECT_EQ(types(server->requests()), (std::vector<std::uint8_t>{fxp::kInit, fxp::kOpendir, fxp::kReaddir,
                                                                  fxp::kReaddir, fxp::kReaddir, fxp::kClose}));
  // The handle from OPENDIR is no longer counted once its CLOSE succeeds.
  EXPECT_EQ(session.raw()->open_handles(), 0u);
}

TEST_F(ReadDirTest, KeepsDotNamesForTheCallerAndClosesAnEmptyListing) {
  // The default server lists . and .. first, then each direct child in map order. The name ...
  // sorts before .hidden because its second character, '.', is below 'h'. The true first field is
  // what lets OPENDIR accept the node.
  server->files["/d"] = {true, {}, 040755};
  server->files["/d/.hidden"] = {};
  server->files["/d/..."] = {};
  server->files["/e"] = {true, {}, 040755};
  auto session = start();
  EXPECT_EQ(names(run([&] { return session.read_dir("/d"); })),
            (std::vector<std::string>{".", "..", "...", ".hidden"}));
  EXPECT_EQ(names(run([&] { return session.read_dir("/e"); })), (std::vector<std::string>{".", ".."}));
  // INIT is id 0. The /d listing takes ids 1 to 4 (OPENDIR, two READDIRs, CLOSE) and /e takes 5 to
  // 8, so the OPENDIR of /missing carries id 9.
  EXPECT_EQ(failure([&]() -> asio::awaitable<void> { co_await session.read_dir("/missing"); }),
            "Status(Status { id: 9, status_code: NoSuchFile, error_message: \"No such file\", language_tag: \"\" })");
}

TEST_F(ReadDirTest, FailuresAndTheHandleLimit) {
  server->files["/d"] = {true, {}, 040755};
  // Read by the server's task; changed between calls, when it is idle.
  auto fail_readdir = std::make_shared<bool>(true);
  auto fail_close = std::make_shared<bool>(false);
  // The hook copies both shared flags, so the test can flip them between listings.
  server->hook = [=](ScriptedServer&, const Request& r) -> ScriptedServer::Answer {
    if (r.type == fxp::kReaddir && *fail_readdir) return std::vector<Packet>{status(r.id, StatusCode::Ok, "odd")};
    if (r.type == fxp::kClose && *fail_close) return std::vector<Packet>{status(r.id, StatusCode::Failure, "close")};
    return std::nullopt;
  };
  server->extensions = {{"limits@openssh.com", "1"}};
  // The fourth u64 value is the open-handle limit of 1 that the third listing runs into.
  server->limits_reply = u64s({0, 0, 0, 1});
  auto session = start();
  // READDIR answered by a status other than EOF (OK included): the loop's failure, and the
  // handle is closed first.
  EXPECT_EQ(failure([&]() -> asio::awaitable<void> { co_await session.read_dir("/d"); }),
            "Status(Status { id: 3, status_code: Ok, error_message: \"odd\", language_tag: \"\" })");
  // The ids run INIT 0, EXTENDED 1, OPENDIR 2, READDIR 3. The CLOSE is sent after the failing
  // READDIR, and the handle count returns to zero.
  EXPECT_EQ(server->requests().back().type, fxp::kClose);
  EXPECT_EQ(session.raw()->open_handles(), 0u);

  // A failing CLOSE fails the listing.
  *fail_readdir = false;
  *fail_close = true;
  // OPENDIR is id 5, the READDIRs are 6 and 7 (the listing, then EOF), and the refused CLOSE is 8.
  EXPECT_EQ(failure([&]() -> asio::awaitable<void> { co_await session.read_dir("/d"); }),
            "Status(Status { id: 8, status_code: Failure, error_message: \"close\", language_tag: \"\" })");
  // The refused CLOSE leaves the directory handle counted as open.
  EXPECT_EQ(session.raw()->open_handles(), 1u);

  // That handle still counts: the server's maximum of one is reached, nothing is sent.
  const auto sent = server->requests().size();
  EXPECT_EQ(failure([&]() -> asio::awaitable<void> { co_await session.read_dir("/d"); }),
            "Limited(\"Handle limit reached\")");
  // The limit is checked before OPENDIR, so the request count is unchanged.
  EXPECT_EQ(server->requests().size(), sent);
}

// A server may send a whole directory in one NAME reply: 20,000 entries (about 1.6 MB)
// are taken whole. One over the reader's cap fails the listing at once, and the
// directory handle is closed.
TEST_F(ReadDirTest, LargeNameRepliesAndOneOverTheCap) {
  std::vector<std::pair<std::string, FileAttributes>> many;
  for (int i = 0; i < 20000; ++i) many.emplace_back("entry-with-a-longish-name-" + std::to_string(i), FileAttributes{});
  auto huge = std::make_shared<bool>(false);
  auto readdirs = std::make_shared<int>(0);
  server->hook = [=](ScriptedServer&, const Request& r) -> ScriptedServer::Answer {
    if (r.type == fxp::kOpendir) return std::vector<Packet>{handle_reply(r.id, "D")};
    if (r.type == fxp::kClose) return std::vector<Packet>{status(r.id, StatusCode::Ok)};
    if (r.type != fxp::kReaddir) return std::nullopt;
    // Odd-numbered READDIRs answer EOF, so each listing is one reply followed by EOF. The third
    // READDIR, with count 2, gets the oversized reply once huge is set.
    if ((*readdirs)++ % 2 == 1) return std::vector<Packet>{status(r.id, StatusCode::Eof)};
    if (!*huge) return std::vector<Packet>{name_reply(r.id, many)};
    // Only the head of a NAME reply matters to the reader; the rest is filler.
    Packet over(4 + kMaxIncomingPacket + 1, 0x61);
    // The declared length is one byte over the cap. The buffer holds 4 more bytes for the length
    // field itself.
    const std::uint32_t length = kMaxIncomingPacket + 1;
    wire::store_u32(over.data(), length);
    over[4] = fxp::kName;
    wire::store_u32(over.data() + 5, r.id);
    return std::vector<Packet>{std::move(over)};
  };
  auto session = start();
  // Confirms that the NAME reply really exceeds 1.5 MB before the listing relies on it.
  ASSERT_GT(name_reply(1, many).size(), 1500000u);
  auto listing = run([&] { return session.read_dir("/d"); });
  ASSERT_EQ(listing.size(), 20000u);
  EXPECT_EQ(listing.back().filename, "entry-with-a-longish-name-19999");

  *huge = true;
  // The message reports the declared 67108865 against the cap of 67108864. The listing fails on
  // that header alone, and its handle is still closed.
  EXPECT_EQ(failure([&]() -> asio::awaitable<void> { co_await session.read_dir("/d"); }),
            "Limited(\"reply of 67108865 bytes exceeds the limit of 67108864\")");
  EXPECT_EQ(server->requests().back().type, fxp::kClose);
  EXPECT_EQ(session.raw()->open_handles(), 0u);
}

}  // namespace
}  // namespace kv::sftp::test
