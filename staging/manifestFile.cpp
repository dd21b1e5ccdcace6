// The saved Manifest file: one change per line, "U target", "L target text", "M target source".
#include "staging/manifestFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "staging/fieldText.h"
#include "platform/fileSystem.h"
#include "platform/files.h"

namespace {

// Splits at spaces into at most three fields, the third being the rest of the line.
std::vector<std::string> splitLine(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  while (fields.size() < 2) {
    size_t space = line.find(' ', start);
    if (space == std::string::npos) break;
    fields.push_back(line.substr(start, space - start));
    start = space + 1;
  }
  fields.push_back(line.substr(start));
  return fields;
}

}  // namespace

bool readManifest(Manifest& manifest, const std::string& path) {
  std::string text;
  if (!platform::readRegularFile(path, text)) return false;
  manifest.isSaved = true;
  size_t start = 0;
  // A last line without its newline is a torn write and is not read.
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = text.substr(start, end - start);
    if (line.empty()) return true;
    std::vector<std::string> fields = splitLine(line);
    if (fields.size() < 2) return false;
    const std::string& kind = fields[0];
    if (kind == "U") {
      putChange(manifest, unescapeField(fields[1]), Change{ChangeKind::remove, ""});
    } else if (kind == "L" || kind == "M") {
      if (fields.size() < 3) return false;
      putChange(manifest, unescapeField(fields[1]),
                Change{kind == "L" ? ChangeKind::link : ChangeKind::move, unescapeField(fields[2])});
    }
  }
  return !manifest.empty();
}

bool writeManifest(const Manifest& manifest, const std::string& path) {
  std::string text;
  for (const auto& [target, change] : manifest.changes) {
    switch (change.kind) {
      case ChangeKind::remove: text += "U " + escapeField(target) + "\n"; break;
      case ChangeKind::link: text += "L " + escapeField(target) + " " + escapeField(change.source) + "\n"; break;
      case ChangeKind::move:
      case ChangeKind::stagedMove: text += "M " + escapeField(target) + " " + escapeField(change.source) + "\n"; break;
      default: break;
    }
  }
  // Written beside its place and renamed over it, so a reader meets the old file or the
  // whole new one, never a part.
  std::string temp = path + ".new";
  platform::OutFile out(platform::UniqueFd(platform::fs().open(temp, O_WRONLY | O_CREAT | O_TRUNC, 0644)));
  out.write(text);
  // The file must be on stable storage before it replaces the old one.
  bool written = out.syncToDisk();
  if (!out.close() || !written) {
    platform::fs().unlink(temp);
    return false;
  }
  if (platform::fs().rename(temp, path) != 0) {
    platform::fs().unlink(temp);
    return false;
  }
  return true;
}
