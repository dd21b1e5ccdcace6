// The test-vector files under tests/vectors, read with nlohmann::json, and the hex helpers
// their values need.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace testsupport {

// Reads and parses $INSTALLER_TESTDATA/relativePath; false (with a message on stderr) when the
// variable is unset, the file is missing or does not parse.
bool loadTestData(const std::string& relativePath, nlohmann::json& out);

}  // namespace testsupport
