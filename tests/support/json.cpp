// Reading the test-vector files.
#include "tests/support/json.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace testsupport {

bool loadTestData(const std::string& relativePath, nlohmann::json& out) {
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
  out = nlohmann::json::parse(in, nullptr, false);
  if (out.is_discarded()) {
    std::fprintf(stderr, "cannot parse %s\n", path.c_str());
    return false;
  }
  return true;
}

bool fromHex(const std::string& hex, std::vector<unsigned char>& bytes) {
  bytes.clear();
  if (hex.size() % 2) return false;
  auto nibble = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < hex.size(); i += 2) {
    int high = nibble(hex[i]), low = nibble(hex[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes.push_back(static_cast<unsigned char>(high * 16 + low));
  }
  return true;
}

std::string toHex(const unsigned char* bytes, size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

}  // namespace testsupport
