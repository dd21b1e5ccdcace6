// Every JSON document pkgtool writes (inspect, verify, diff and status --json), built with
// nlohmann::json in one file so that they share one schema (man/pkgtool.1, JSON OUTPUT): package
// bytes as code points U+0000..U+00FF, a version as its number and its text, a file mode as an
// octal string, null for what is absent. Its own file also keeps the library's names out of the
// text printers (std::quoted, which its headers bring in, would be found in place of their own
// quoting).
#pragma once

#include <ostream>
#include <vector>

#include "tools/pkgtool/packageView.h"
#include "tools/pkgtool/reports.h"

namespace pkgtool {

// Each writes one JSON object and a newline: the object's own fields on the first line, then
// each element of its arrays on a line of its own.
void printInspectJson(std::ostream& out, const FileView& view);
void printVerifyJson(std::ostream& out, const std::vector<FileVerdict>& files);
void printDiffJson(std::ostream& out, const DiffReport& report);
void printStatusJson(std::ostream& out, const std::string& root, const std::vector<InstalledPackage>& packages);

}  // namespace pkgtool
