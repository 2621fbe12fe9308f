// Line handling shared by the text decoders.
// Thread-agnostic pure functions.
#pragma once

#include <string_view>
#include <vector>

namespace kv::keys::detail {

// Lines ending at LF, with one CR before the LF dropped; a last line without LF counts.
std::vector<std::string_view> split_lines(std::string_view text);

bool is_space(char c);
std::string_view trim(std::string_view s);
std::string_view trim_end(std::string_view s);

}  // namespace kv::keys::detail
