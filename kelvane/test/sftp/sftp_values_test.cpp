#include "kelvane/sftp/sftp_values.hpp"

#include <gtest/gtest.h>

namespace kelvane::sftp {
namespace {

TEST(SftpValues, MetadataFromReceivedAttributes) {
  kv::sftp::FileAttributes a;
  a.size = 1234;
  a.permissions = 0x8000 | 0644;
  a.uid = 1000;
  a.atime = 5;
  a.mtime = 6;
  const auto m = build_file_metadata(a);
  EXPECT_EQ(m.size, "1234");
  EXPECT_EQ(m.permissions, 0x8000u | 0644u);
  EXPECT_EQ(m.type(), FileType::File);
  EXPECT_EQ(m.uid, 1000u);
  EXPECT_FALSE(m.gid);
  EXPECT_FALSE(m.user);
  EXPECT_FALSE(m.group);
  EXPECT_EQ(m.received, a);

  kv::sftp::FileAttributes none;
  EXPECT_EQ(build_file_metadata(none).size, "0");
  EXPECT_EQ(build_file_metadata(none).type(), FileType::Other);
  none.size = UINT64_MAX;
  EXPECT_EQ(build_file_metadata(none).size, "18446744073709551615");
}

TEST(SftpValues, TypeComesFromTheReceivedPermissionsOnly) {
  const std::pair<std::optional<std::uint32_t>, FileType> cases[] = {
      {0x4000 | 0755, FileType::Directory}, {0x8000, FileType::File},  {0xA000 | 0777, FileType::Symlink},
      {0x2000 | 0600, FileType::Other},     {0x1000, FileType::Other}, {0644, FileType::Other},
      {std::nullopt, FileType::Other},
  };
  for (const auto& [permissions, type] : cases) EXPECT_EQ(file_type_from_permissions(permissions), type);

  kv::sftp::FileAttributes a;
  a.permissions = 0x8000 | 0644;
  auto m = build_file_metadata(a);
  m.permissions = 0x4000 | 0755;
  EXPECT_EQ(m.type(), FileType::File);
  m.permissions.reset();
  EXPECT_EQ(m.type(), FileType::File);
}

TEST(SftpValues, DirEntriesLeaveOutOnlyDotAndDotDot) {
  kv::sftp::FileAttributes link;
  link.permissions = 0xA000 | 0777;
  link.size = 3;
  std::vector<kv::sftp::DirEntry> listing{
      {"c", link}, {".", {}}, {".hidden", {}}, {"..", {}}, {"...", {}}, {"a", {}},
  };
  const auto entries = build_dir_entries(std::move(listing));
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"c", ".hidden", "...", "a"}));
  EXPECT_EQ(entries[0].type, static_cast<std::int32_t>(FileType::Symlink));
  EXPECT_EQ(entries[0].metadata.size, "3");
  EXPECT_EQ(entries[1].type, static_cast<std::int32_t>(FileType::Other));
}

}  // namespace
}  // namespace kelvane::sftp
