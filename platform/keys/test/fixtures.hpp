// Access to the committed key fixtures (fixtures/make-fixtures.sh) and to the real tools
// the tests check against.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kv::keys::test {

inline constexpr std::string_view kPassphrase = "correct horse battery";

std::filesystem::path fixture_dir();
std::string read_fixture(std::string_view name);
std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view data);
// File names in the fixture directory, sorted.
std::vector<std::string> fixture_names();

// The blob of a public-key line (its second field, base64-decoded).
std::vector<std::uint8_t> line_blob(std::string_view line);
// The "SHA256:..." field of an `ssh-keygen -lf` line.
std::string fp_field(std::string_view fp_line);

std::span<const std::uint8_t> bytes(std::string_view s);

// A PEM text: `body` in base64, 64 characters a line, between the markers of `label`.
std::string armour(std::string_view label, std::span<const std::uint8_t> body);
// The decoded base64 body of a PEM text (marker and header lines skipped).
std::vector<std::uint8_t> pem_body(std::string_view text);

// Runs a shell command; returns its exit status and fills *out with its stdout.
int run(const std::string& command, std::string* out = nullptr);

// A fresh temporary directory, removed by the destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace kv::keys::test
