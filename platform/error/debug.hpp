// The one debug-rendering builder that every error value of every layer uses, so
// that all error texts that reach JavaScript come out of one mechanism:
//   a case without data      Name
//   unnamed fields           Name(a, b)
//   named fields             Name { a: 1, b: "x" }
//   strings                  "quoted, with \"escapes\""
//   byte lists               [1, 2, 3]
// Thread-agnostic: pure functions.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kv::err {

// A string in double quotes with special characters escaped: \" \\ \n \r \t \0,
// other control characters and invalid UTF-8 bytes as \u{..} / \x.. escapes.
std::string quote(std::string_view text);

// Decimal byte values in square brackets, separated by ", ".
std::string byte_list(std::span<const std::uint8_t> bytes);

// Name(f1, f2, ...): each field is an already rendered text.
std::string tuple(std::string_view name, std::initializer_list<std::string_view> fields);

// Name { k1: v1, k2: v2 }: each value is an already rendered text.
std::string record(std::string_view name, std::initializer_list<std::pair<std::string_view, std::string_view>> fields);
std::string record(std::string_view name, const std::vector<std::pair<std::string, std::string>>& fields);

}  // namespace kv::err
