// A small JSON reader for test-vector files: enough for the known-answer files under the
// shared test data, not a general-purpose parser (numbers are kept as their text).
#pragma once

#include <map>
#include <string>
#include <vector>

namespace testsupport {

struct Json {
  enum class Kind { null, boolean, number, string, array, object };
  Kind kind = Kind::null;
  bool boolean = false;
  std::string text;  // a string's value, or a number as written
  std::vector<Json> items;
  std::map<std::string, Json> members;

  // The member of that name, or a null value when there is none.
  const Json& operator[](const std::string& name) const;
  const Json& operator[](size_t index) const { return items.at(index); }
  size_t size() const { return kind == Kind::array ? items.size() : members.size(); }
  bool isNull() const { return kind == Kind::null; }
};

// Parses text; false on malformed input.
bool parseJson(const std::string& text, Json& out);

// Reads and parses $INSTALLER_TESTDATA/relativePath; false (with a message on stderr) when the
// variable is unset, the file is missing or does not parse.
bool loadTestData(const std::string& relativePath, Json& out);

}  // namespace testsupport
