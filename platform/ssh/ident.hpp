// The identification exchange (RFC 4253 section 4.2), sans I/O.
//
// IdentificationReader reads the server's identification line out of a 256-byte buffer
// that the driver fills: a line ends at CR LF or a bare LF; up to 20 lines that begin
// with neither "SSH-2.0-" nor "SSH-1.99-" come first and are skipped (a 21st fails);
// a line may hold at most 254 bytes before its LF (255 with it). Bytes after the
// identification line stay in the buffer for the session.
// Not thread-safe: one reader per session start.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace kv::ssh {

inline constexpr std::size_t kIdentificationBufferSize = 256;
inline constexpr int kMaxSkippedLines = 20;

class IdentificationReader {
 public:
  // Where the driver reads the next bytes into (never empty while not done()).
  std::span<std::uint8_t> buffer();
  // Takes `n` bytes just read into buffer(). Throws Error Identification(...).
  void commit(std::size_t n);
  // The stream ended before the identification line was complete: throws
  // Error Identification(Eof).
  [[noreturn]] void end_of_stream() const;

  bool done() const { return done_; }
  // The server's identification, without its line end.
  const std::string& server_id() const { return server_id_; }
  // Bytes that followed the identification line.
  std::span<const std::uint8_t> leftover() const;

 private:
  void scan();

  std::array<std::uint8_t, kIdentificationBufferSize> buf_{};
  std::size_t len_ = 0;      // bytes in buf_
  std::size_t scanned_ = 0;  // bytes of the current line already searched for LF
  int skipped_ = 0;
  bool done_ = false;
  std::string server_id_;
  std::size_t leftover_start_ = 0;
};

// Our identification line as written to the stream: `client_id` + CR LF.
std::string identification_line(const std::string& client_id);

}  // namespace kv::ssh
