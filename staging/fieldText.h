// Paths as fields of a space-separated text line, shared by the saved Manifest and the
// commit record: a space, a backslash or a line break is escaped, every other byte stands.
#pragma once

#include <string>
#include <string_view>

inline std::string escapeField(std::string_view text) {
  if (text.find_first_of(" \\\n") == std::string_view::npos) return std::string(text);
  std::string out;
  for (char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == ' ') out += "\\s";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

inline std::string unescapeField(std::string_view text) {
  if (text.find('\\') == std::string_view::npos) return std::string(text);
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    char next = text[++i];
    out += next == 's' ? ' ' : next == 'n' ? '\n' : next;
  }
  return out;
}
