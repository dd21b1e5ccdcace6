// Reading the test-vector files.
#include "tests/support/json.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace testsupport {

bool loadTestData(const std::string& relativePath, nlohmann::json& out) {
  const char* root = std::getenv("INSTALLER_TESTDATA");
  // An unset or empty variable fails here, before any path is built, so an empty value never turns
  // the path into "/" followed by relativePath.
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
  // With exceptions turned off (the third argument), malformed text gives a discarded value
  // instead of throwing, which the next check reports.
  out = nlohmann::json::parse(in, nullptr, false);
  if (out.is_discarded()) {
    std::fprintf(stderr, "cannot parse %s\n", path.c_str());
    return false;
  }
  return true;
}

}  // namespace testsupport
