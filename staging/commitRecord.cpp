// The commit record's text, and the empty record that marks a run with staged files.
#include "staging/commitRecord.h"

#include <fcntl.h>

#include <cinttypes>
#include <cstdio>
#include <vector>

#include "staging/fieldText.h"
#include "platform/devicePaths.h"
#include "platform/fileSystem.h"
#include "platform/files.h"

using platform::fs;

namespace {

// On disk; never change it without changing the number, which a reader must know.
constexpr std::string_view firstLine = "installer commit 1\n";

size_t sharedPrefix(std::string_view a, std::string_view b) {
  size_t n = 0;
  while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
  return n;
}

// FNV-1a: enough to tell a whole record from one cut short or overwritten in part. Taken a
// piece at a time, so that a record of thousands of lines is never held whole.
constexpr uint64_t checksumStart = 0xcbf29ce484222325ull;
uint64_t checksum(std::string_view text, uint64_t hash = checksumStart) {
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  return hash;
}

// The fields of a line, split at every space; empty fields stay.
std::vector<std::string_view> splitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  for (;;) {
    size_t space = line.find(' ', start);
    fields.push_back(line.substr(start, space == std::string_view::npos ? std::string_view::npos : space - start));
    if (space == std::string_view::npos) return fields;
    start = space + 1;
  }
}

bool parseCount(std::string_view text, size_t& value) {
  if (text.empty() || text.size() > 9) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<size_t>(c - '0');
  }
  return true;
}

// prefix (the first `shared` bytes of base) followed by the unescaped rest.
bool joinShared(std::string_view base, std::string_view sharedText, std::string_view rest, std::string& out) {
  size_t shared;
  if (!parseCount(sharedText, shared) || shared > base.size()) return false;
  out.assign(base.substr(0, shared));
  out += unescapeField(rest);
  return true;
}

// One line: "U<n> <rest>", "L<n> <rest> <text>" or "M<n> <rest> <m> <source rest>", where n
// bytes are shared with the previous target and m with the line's own target.
bool parseLine(std::string_view line, std::string& previous, Manifest& changes) {
  std::vector<std::string_view> fields = splitFields(line);
  if (fields.size() < 2 || fields[0].empty()) return false;
  const char letter = fields[0][0];
  std::string target;
  if (!joinShared(previous, fields[0].substr(1), fields[1], target) || target.empty()) return false;
  if (!changes.changes.empty() && target <= previous) return false;  // key order
  if (letter == 'U' && fields.size() == 2) {
    changes.changes.try_emplace(target, Change{ChangeKind::remove, ""});
  } else if (letter == 'L' && fields.size() == 3) {
    changes.changes.try_emplace(target, Change{ChangeKind::link, unescapeField(fields[2])});
  } else if (letter == 'M' && fields.size() == 4) {
    std::string source;
    if (!joinShared(target, fields[2], fields[3], source)) return false;
    changes.changes.try_emplace(target, Change{ChangeKind::move, source});
  } else {
    return false;
  }
  previous = target;
  return true;
}

}  // namespace

void encodeCommitRecord(const Manifest& changes, const RecordedSource& sourceOf,
                        const std::function<void(std::string_view)>& write) {
  uint64_t hash = checksum(firstLine);
  write(firstLine);
  std::string previous;  // a copy: a walk of the changes gives each target by value
  std::string line;
  size_t lines = 0;
  for (const auto& [target, change] : changes.changes) {
    char letter;
    const std::string* source = &change.source;
    switch (change.kind) {
      case ChangeKind::remove: letter = 'U'; break;
      case ChangeKind::link: letter = 'L'; break;
      case ChangeKind::move:
      case ChangeKind::stagedMove:
        letter = 'M';
        if (sourceOf) source = sourceOf(target, change);
        break;
      default: continue;
    }
    if (!source) continue;
    size_t shared = sharedPrefix(previous, target);
    line.assign(1, letter);
    line += std::to_string(shared);
    line += ' ';
    line += escapeField(std::string_view(target).substr(shared));
    if (change.kind == ChangeKind::link) {
      line += ' ';
      line += escapeField(change.source);
    } else if (letter == 'M') {
      size_t fromTarget = sharedPrefix(target, *source);
      line += ' ';
      line += std::to_string(fromTarget);
      line += ' ';
      line += escapeField(std::string_view(*source).substr(fromTarget));
    }
    line += '\n';
    hash = checksum(line, hash);
    write(line);
    previous = target;
    ++lines;
  }
  char end[64];
  std::snprintf(end, sizeof end, "end %zu %016" PRIx64 "\n", lines, hash);
  write(end);
}

std::string encodeCommitRecord(const Manifest& changes, const RecordedSource& sourceOf) {
  std::string text;
  encodeCommitRecord(changes, sourceOf, [&text](std::string_view piece) { text += piece; });
  return text;
}

bool decodeCommitRecord(std::string_view text, Manifest& changes) {
  if (text.substr(0, firstLine.size()) != firstLine || text.empty() || text.back() != '\n') return false;
  size_t endLine = text.rfind('\n', text.size() - 2);
  if (endLine == std::string_view::npos || endLine + 1 < firstLine.size()) return false;
  std::string_view body = text.substr(0, endLine + 1);
  std::vector<std::string_view> end = splitFields(text.substr(endLine + 1, text.size() - endLine - 2));
  char expected[17];
  std::snprintf(expected, sizeof expected, "%016" PRIx64, checksum(body));
  size_t count;
  if (end.size() != 3 || end[0] != "end" || !parseCount(end[1], count) || end[2] != expected) return false;

  Manifest decoded;
  std::string previous;
  size_t lines = 0;
  for (size_t start = firstLine.size(); start < body.size(); ++lines) {
    size_t newline = body.find('\n', start);
    if (!parseLine(body.substr(start, newline - start), previous, decoded)) return false;
    start = newline + 1;
  }
  if (lines != count) return false;
  for (const auto& [target, change] : decoded.changes) changes.changes.insert_or_assign(target, change);
  return true;
}

void markStaging(Manifest& manifest) {
  if (manifest.isMarked) return;
  // Tried once per run: a flash without a database directory gets no mark, and no retry for
  // every staged file.
  platform::UniqueFd mark(fs().open(platform::commitRecordPath, O_WRONLY | O_CREAT | O_NOFOLLOW, 0600));
  manifest.isMarked = true;
}

void finishStaging(Manifest& manifest) {
  if (!manifest.isMarked && !manifest.isSaved) return;
  if (hasSavedManifest()) return;
  fs().unlink(platform::commitRecordPath);
  manifest.isMarked = false;
}

bool endCommitRecord(bool isSaved) {
  if (!isSaved && hasSavedManifest()) {
    platform::UniqueFd emptied(fs().open(platform::commitRecordPath, O_WRONLY | O_TRUNC | O_NOFOLLOW));
    return true;
  }
  fs().unlink(platform::commitRecordPath);
  return false;
}

bool hasSavedManifest() {
  struct stat st;
  return fs().lstat(platform::savedManifestPath, st) == 0;
}
