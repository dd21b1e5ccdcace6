// Recursive-descent JSON reader for the test-vector files.
#include "tests/support/json.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace testsupport {
namespace {

class Parser {
 public:
  explicit Parser(const std::string& text) : text(text) {}

  bool parseDocument(Json& out) {
    if (!parseValue(out, 0)) return false;
    skipSpace();
    return position == text.size();
  }

 private:
  void skipSpace() {
    while (position < text.size() && (text[position] == ' ' || text[position] == '\n' ||
                                      text[position] == '\r' || text[position] == '\t')) {
      ++position;
    }
  }

  bool consume(char c) {
    skipSpace();
    if (position < text.size() && text[position] == c) {
      ++position;
      return true;
    }
    return false;
  }

  bool literal(const char* word) {
    std::string w(word);
    if (text.compare(position, w.size(), w) != 0) return false;
    position += w.size();
    return true;
  }

  bool parseString(std::string& out) {
    if (!consume('"')) return false;
    while (position < text.size()) {
      char c = text[position++];
      if (c == '"') return true;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (position >= text.size()) return false;
      char escape = text[position++];
      switch (escape) {
        case '"': case '\\': case '/': out += escape; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          if (position + 4 > text.size()) return false;
          unsigned code = std::strtoul(text.substr(position, 4).c_str(), nullptr, 16);
          position += 4;
          // Test data is ASCII; other code points are kept as UTF-8 of the BMP value.
          if (code < 0x80) {
            out += static_cast<char>(code);
          } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
          } else {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
          }
          break;
        }
        default: return false;
      }
    }
    return false;
  }

  bool parseValue(Json& out, int depth) {
    if (depth > 64) return false;
    skipSpace();
    if (position >= text.size()) return false;
    char c = text[position];
    if (c == '{') {
      ++position;
      out.kind = Json::Kind::object;
      if (consume('}')) return true;
      do {
        std::string name;
        skipSpace();
        if (!parseString(name) || !consume(':')) return false;
        if (!parseValue(out.members[name], depth + 1)) return false;
      } while (consume(','));
      return consume('}');
    }
    if (c == '[') {
      ++position;
      out.kind = Json::Kind::array;
      if (consume(']')) return true;
      do {
        out.items.emplace_back();
        if (!parseValue(out.items.back(), depth + 1)) return false;
      } while (consume(','));
      return consume(']');
    }
    if (c == '"') {
      out.kind = Json::Kind::string;
      return parseString(out.text);
    }
    if (literal("true")) {
      out.kind = Json::Kind::boolean;
      out.boolean = true;
      return true;
    }
    if (literal("false")) {
      out.kind = Json::Kind::boolean;
      return true;
    }
    if (literal("null")) return true;
    size_t start = position;
    while (position < text.size() && std::string("+-.eE0123456789").find(text[position]) != std::string::npos) {
      ++position;
    }
    if (position == start) return false;
    out.kind = Json::Kind::number;
    out.text = text.substr(start, position - start);
    return true;
  }

  const std::string& text;
  size_t position = 0;
};

}  // namespace

const Json& Json::operator[](const std::string& name) const {
  static const Json missing;
  auto found = members.find(name);
  return found == members.end() ? missing : found->second;
}

bool parseJson(const std::string& text, Json& out) {
  out = Json();
  return Parser(text).parseDocument(out);
}

bool loadTestData(const std::string& relativePath, Json& out) {
  const char* root = std::getenv("INSTALLER_TESTDATA");
  if (!root || !*root) {
    std::fprintf(stderr, "INSTALLER_TESTDATA is not set\n");
    return false;
  }
  std::string path = std::string(root) + "/" + relativePath;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return false;
  }
  std::ostringstream content;
  content << in.rdbuf();
  if (!parseJson(content.str(), out)) {
    std::fprintf(stderr, "cannot parse %s\n", path.c_str());
    return false;
  }
  return true;
}

}  // namespace testsupport
