// UTF-8 as every layer checks it (renderings, key files, proxy replies): shortest forms
// only, no surrogates, nothing above U+10FFFF.
// Thread-agnostic: pure functions.
#pragma once

#include <cstddef>
#include <string_view>

namespace kv::err {

// The length of the valid UTF-8 sequence that starts at s[i] (i < s.size()), or 0 when
// none does.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i);

// Whether the whole of `s` is valid UTF-8.
bool is_utf8(std::string_view s);

}  // namespace kv::err
