/*
 * Finds the server's identification line in a fixed buffer that the driver fills through buffer()
 * and commit(). Each commit rescans for LF, and each line without an SSH-2.0- or SSH-1.99- prefix
 * is dropped by shifting the rest of the buffer to the front. Once a matching line is found,
 * leftover() exposes the bytes that came after it.
 */
#include "ssh/ident.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "ssh/error.hpp"

namespace kv::ssh {
namespace {
// A line may hold this many bytes before its LF.
constexpr std::size_t kMaxLineBeforeLf = 254;

bool is_identification(std::string_view line) { return line.starts_with("SSH-2.0-") || line.starts_with("SSH-1.99-"); }
}  // namespace

std::span<std::uint8_t> IdentificationReader::buffer() { return std::span<std::uint8_t>(buf_).subspan(len_); }

void IdentificationReader::commit(std::size_t n) {
  // Clamped to the free space, so an oversized n cannot push len_ past the buffer.
  len_ += std::min(n, buf_.size() - len_);
  scan();
}

void IdentificationReader::end_of_stream() const { throw Error::identification(Error::IdentificationProblem::Eof); }

std::span<const std::uint8_t> IdentificationReader::leftover() const {
  // The span is empty until done_, so the driver never passes on bytes of a line that is still
  // being read.
  return std::span<const std::uint8_t>(buf_).subspan(leftover_start_, done_ ? len_ - leftover_start_ : 0);
}

void IdentificationReader::scan() {
  while (!done_) {
    const auto* begin = buf_.data();
    // The search starts at scanned_, so bytes already searched in an earlier commit are not
    // searched again.
    const auto* lf = static_cast<const std::uint8_t*>(std::memchr(begin + scanned_, '\n', len_ - scanned_));
    if (!lf) {
      scanned_ = len_;
      if (len_ > kMaxLineBeforeLf) throw Error::identification(Error::IdentificationProblem::TooLong);
      return;
    }
    const std::size_t lf_pos = static_cast<std::size_t>(lf - begin);
    if (lf_pos > kMaxLineBeforeLf) throw Error::identification(Error::IdentificationProblem::TooLong);
    std::size_t line_len = lf_pos;
    // A CR before the LF is dropped, so "SSH-2.0-X\r\n" and "SSH-2.0-X\n" yield the same id.
    if (line_len > 0 && buf_[line_len - 1] == '\r') --line_len;
    const std::string_view line(reinterpret_cast<const char*>(begin), line_len);
    if (is_identification(line)) {
      server_id_.assign(line);
      // Example: with "SSH-2.0-X\r\nabc" in the buffer, the LF is at 10, so leftover starts at 11
      // and holds "abc".
      leftover_start_ = lf_pos + 1;
      done_ = true;
      return;
    }
    if (++skipped_ > kMaxSkippedLines) throw Error::identification(Error::IdentificationProblem::TooManyLines);
    // Drop the skipped line; what follows it moves to the front.
    std::memmove(buf_.data(), buf_.data() + lf_pos + 1, len_ - lf_pos - 1);
    len_ -= lf_pos + 1;
    // The shifted bytes were never searched from the new front, so the next pass searches them
    // from 0.
    scanned_ = 0;
  }
}

std::string identification_line(const std::string& client_id) { return client_id + "\r\n"; }

}  // namespace kv::ssh
