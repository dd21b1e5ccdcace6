// Text forms of raw bytes, for key files, tools and test output: lowercase hex, and the escape
// that shows any byte string on one line. Pure and silent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Two lowercase hex digits per byte.
std::string hexText(const uint8_t* bytes, size_t size);
// Hex digits of either case to bytes (replacing what bytes held). False on an odd length or a
// character that is not a hex digit.
bool parseHex(std::string_view hex, std::vector<uint8_t>& bytes);

// Printable ASCII as it stands, a backslash as "\\", a newline as "\n", every other byte as
// "\xNN".
std::string escapeBytes(std::string_view bytes);
// escapeBytes in double quotes, with a double quote inside shown as "\"".
std::string quoteBytes(std::string_view bytes);

// The bytes as they stand, except those below 0x20 and 0x7F, shown as "\xNN": names from a
// package file in a message, which must not steer the terminal or break the post-log's lines.
std::string escapeControlBytes(std::string_view bytes);

}  // namespace platform
