/*
 * Helpers the key tests share: they find and read the committed fixtures under the source tree,
 * pull fields out of public-key and fingerprint lines, wrap and unwrap PEM armour, run shell tools
 * and capture their stdout, and hold a scratch directory for tool output. read_fixture builds on
 * fixture_dir and read_file, pem_body reads back the base64 body that armour wraps, and TempDir
 * supplies the paths that write_file and run work in.
 */
#include "fixtures.hpp"

#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "keys/base64.hpp"

namespace kv::keys::test {

std::filesystem::path fixture_dir() { return std::filesystem::path(KV_SOURCE_DIR) / "platform/keys/test/fixtures"; }

// Binary mode returns the bytes unchanged, line endings included; a missing or unreadable file
// throws rather than yielding an empty string.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::filesystem::path& path, std::string_view data) {
  std::ofstream out(path, std::ios::binary);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

std::string read_fixture(std::string_view name) { return read_file(fixture_dir() / name); }

std::vector<std::string> fixture_names() {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(fixture_dir()))
    names.push_back(e.path().filename().string());
  // directory_iterator yields entries in no set order, so sorting keeps test runs and their traces
  // stable.
  std::sort(names.begin(), names.end());
  return names;
}

// Takes the text between the first space and the next space or newline, so "ssh-ed25519 AAAA...
// comment\n" yields the AAAA... field; value() throws when the base64 does not decode.
std::vector<std::uint8_t> line_blob(std::string_view line) {
  const auto a = line.find(' ');
  const auto b = line.find_first_of(" \n", a + 1);
  return base64_decode(line.substr(a + 1, b - a - 1)).value();
}

// From "256 SHA256:abc comment (ED25519)" this returns "SHA256:abc", the text between the first
// and second spaces.
std::string fp_field(std::string_view fp_line) {
  const auto a = fp_line.find(' ');
  const auto b = fp_line.find(' ', a + 1);
  return std::string(fp_line.substr(a + 1, b - a - 1));
}

std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The pipe is read to end of stream before pclose waits for the command; a command ended by a
// signal gives -1, not an exit code. Only stdout is captured, so callers append 2>&1 to see
// errors.
int run(const std::string& command, std::string* out) {
  FILE* p = popen(command.c_str(), "r");
  if (!p) throw std::runtime_error("popen failed");
  std::array<char, 4096> buf;
  std::string text;
  while (std::size_t n = fread(buf.data(), 1, buf.size(), p)) text.append(buf.data(), n);
  const int status = pclose(p);
  if (out) *out = std::move(text);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "kv-keys-XXXXXX").string();
  // mkdtemp rewrites the trailing XXXXXX in place, which is why the template is a mutable string
  // and its edited text becomes the path.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

std::string armour(std::string_view label, std::span<const std::uint8_t> body) {
  const std::string b64 = base64_encode(body);
  std::string out = "-----BEGIN " + std::string(label) + "-----\n";
  // A 100-character base64 body becomes one line of 64 and one of 36.
  for (std::size_t i = 0; i < b64.size(); i += 64) out += b64.substr(i, 64) + "\n";
  return out + "-----END " + std::string(label) + "-----\n";
}

std::vector<std::uint8_t> pem_body(std::string_view text) {
  std::string b64;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    const auto line = text.substr(pos, end - pos);
    // Skips marker lines and any header line with a colon, which base64 text never contains.
    if (!line.starts_with("-----") && line.find(':') == std::string_view::npos) b64 += line;
    pos = end + 1;
  }
  return base64_decode(b64).value();
}

}  // namespace kv::keys::test
