// Hex and escaped text of byte strings.
#include "platform/text.h"

namespace platform {

namespace {

const char hexDigits[] = "0123456789abcdef";

// Returns -1 for anything that is not a hex digit of either case.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The backslash and quote test comes first, and the newline test comes before the printable range.
// 0x7F and every byte from 0x80 up fall to the \xNN form, so 0xE9 becomes \xe9.
void appendEscaped(std::string& out, std::string_view bytes, bool quoting) {
  for (char c : bytes) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte == '\\' || (quoting && byte == '"')) {
      out += '\\';
      out += c;
    } else if (byte == '\n') {
      out += "\\n";
    } else if (byte >= 0x20 && byte < 0x7F) {
      out += c;
    } else {
      out += "\\x";
      out += hexDigits[byte >> 4];
      out += hexDigits[byte & 15];
    }
  }
}

}  // namespace

std::string hexText(const uint8_t* bytes, size_t size) {
  std::string text;
  text.reserve(2 * size);
  for (size_t i = 0; i < size; ++i) {
    text += hexDigits[bytes[i] >> 4];
    text += hexDigits[bytes[i] & 15];
  }
  return text;
}

bool parseHex(std::string_view hex, std::vector<uint8_t>& bytes) {
  bytes.clear();
  // The odd-length check comes first, so hex[i + 1] is always in range. A bad pair later returns
  // false with the pairs before it already in bytes.
  if (hex.size() % 2) return false;
  for (size_t i = 0; i < hex.size(); i += 2) {
    int high = hexValue(hex[i]), low = hexValue(hex[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes.push_back(static_cast<uint8_t>(high * 16 + low));
  }
  return true;
}

std::string escapeBytes(std::string_view bytes) {
  std::string out;
  appendEscaped(out, bytes, false);
  return out;
}

std::string quoteBytes(std::string_view bytes) {
  std::string out = "\"";
  appendEscaped(out, bytes, true);
  return out + "\"";
}

std::string escapeControlBytes(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (char c : bytes) {
    unsigned char byte = static_cast<unsigned char>(c);
    // Unlike escapeBytes, bytes from 0x80 up and backslashes pass unchanged, and a newline shows
    // as \x0a.
    if (byte >= 0x20 && byte != 0x7F) {
      out += c;
    } else {
      out += "\\x";
      out += digits[byte >> 4];
      out += digits[byte & 15];
    }
  }
  return out;
}

}  // namespace platform
