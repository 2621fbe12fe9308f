/*
 * Collects fed bytes into the current line until its LF, then finish_line checks it, appends it to
 * the header text and tests for the end. A line split across feeds waits in line_, and feed stops
 * at the header's end so the caller keeps the rest.
 */
#include "proxy/http_header_reader.hpp"

#include <algorithm>

#include "error/utf8.hpp"
#include "proxy/http_error.hpp"

namespace kv::proxy {

namespace {
err::IoError not_utf8() {
  return err::IoError::with_message(err::ErrorKind::InvalidData, "stream did not contain valid UTF-8");
}
}  // namespace

void HttpHeaderReader::finish_line() {
  if (!err::is_utf8(line_)) throw HttpError::io(not_utf8());
  text_ += line_;
  line_.clear();
  // Checked after each whole line: a 5000-byte line with its LF fails here.
  if (text_.size() > kMaxHeaderLength) throw HttpError::header_too_long(text_);
  if (text_.ends_with("\r\n\r\n")) done_ = true;
}

std::size_t HttpHeaderReader::feed(std::span<const std::uint8_t> in) {
  std::size_t used = 0;
  while (used < in.size() && !done_) {
    const auto* begin = in.data() + used;
    const auto* end = in.data() + in.size();
    const auto* lf = std::find(begin, end, std::uint8_t{'\n'});
    const bool whole = lf != end;
    // Takes the line through its LF when there is one, else the whole rest as a partial line.
    const auto* stop = whole ? lf + 1 : end;
    line_.append(reinterpret_cast<const char*>(begin), static_cast<std::size_t>(stop - begin));
    used += static_cast<std::size_t>(stop - begin);
    if (whole) {
      finish_line();
    } else if (text_.size() + line_.size() > kHardLimit) {
      throw HttpError::header_too_long(text_ + line_);
    }
  }
  return used;
}

void HttpHeaderReader::end_of_stream() {
  // A last line without its LF still counts as read, then the empty read is the end.
  if (!line_.empty()) finish_line();
  throw HttpError::end_of_file();
}

}  // namespace kv::proxy
