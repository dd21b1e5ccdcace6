// pkgtool diff: what changed between two package files, package by package: header fields,
// lists, texts and signatures, and the files added, removed or changed.
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>

#include "package/format.h"
#include "platform/text.h"
#include "tools/pkgtool/commands.h"
#include "tools/pkgtool/jsonOutput.h"
#include "tools/pkgtool/options.h"
#include "tools/pkgtool/packageView.h"
#include "tools/pkgtool/reports.h"

namespace pkgtool {

namespace {

// Compares two package files. Each file is loaded and decoded into a FileView, summarize turns it
// into per-package summaries, compareFiles pairs packages by bundle flag and name, and
// comparePackages lists the field and file differences of each pair. All of these land in one
// DiffReport. The report is printed as text by printText or as JSON by printDiffJson, and the exit
// status says only whether any difference was found. A changed magic is reported first; then, for
// each old package in turn, its differences or its removal; then the new packages nothing matched.
const char* diffHelp = R"(usage: pkgtool diff [--json] OLD NEW

Compares two package files (or bundles) and prints one line per difference:

  <package>: <field>: <old> -> <new>         a header field, list, text or signature
  <package>: file <name>: added|removed       a file container entry
  <package>: file <name>: <what changed>      mode, variant, size, content
  <package>: added|removed                    a package (a bundle member) only in one file

Packages are matched by name; two files of one loose package each are compared whatever
their names. File names are shown with bytes outside printable ASCII escaped. "-" as OLD or
NEW is standard input.

  --json   one JSON object instead of text (man pkgtool, JSON OUTPUT)

Exit status: 0 when the files hold the same packages, 1 when they differ, 2 on trouble
(a usage error, a file that cannot be read, is cut short or is not a package).
)";

const OptionSpec diffOptions = {{}, {"json"}};

// Escapes bytes outside printable ASCII, as the help promises for names and values shown.
std::string shown(std::string_view text) { return platform::escapeBytes(text); }

std::string label(bool isBundle, const std::string& name) { return (isBundle ? "bundle " : "") + shown(name); }
std::string label(const PackageSummary& p) { return label(p.isBundle, p.name); }

std::optional<std::string> fieldValue(const PackageSummary& p, const std::string& key) {
  for (const auto& [name, value] : p.fields) {
    // A value of "(none)" counts as absent, so a field shown as "(none)" on one side and missing
    // on the other is no difference.
    if (name == key) return value == "(none)" ? std::nullopt : std::optional<std::string>(value);
  }
  return std::nullopt;
}

// Six octal digits, zero padded: 0100644 prints as 100644 and 0755 as 000755.
std::string mode(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%06o", value);
  return text;
}

// Appends the differences of two summaries of the same package.
void comparePackages(const PackageSummary& a, const PackageSummary& b, std::vector<Difference>& found) {
  Difference base;
  base.package = a.name;
  base.isBundle = a.isBundle;
  // Labels differ only when a lone package pair was matched despite different names; newPackage
  // then makes each line read "old -> new".
  if (label(a) != label(b)) base.newPackage = b.name;

  // Field names in first-seen order, a's first and then any only b has, so the output follows the
  // summaries' own order without repeats.
  std::vector<std::string> keys;
  for (const PackageSummary* p : {&a, &b}) {
    for (const auto& [name, value] : p->fields) {
      if (std::find(keys.begin(), keys.end(), name) == keys.end()) keys.push_back(name);
    }
  }
  for (const std::string& key : keys) {
    Difference d = base;
    d.kind = Difference::Kind::field;
    d.name = key;
    d.oldValue = fieldValue(a, key);
    d.newValue = fieldValue(b, key);
    // Equal optionals, both absent or the same text, are skipped; for example, old "1.0" with new
    // absent gives "removed".
    if (d.oldValue == d.newValue) continue;
    d.change = !d.oldValue ? "added" : !d.newValue ? "removed" : "changed";
    found.push_back(std::move(d));
  }
  // Maps are keyed and sorted by name, and emplace keeps the first of duplicate names. All
  // removals come out first, then additions and changes in name order.
  std::map<std::string, const EntryView*> oldFiles, newFiles;
  for (const EntryView& e : a.files) oldFiles.emplace(e.name, &e);
  for (const EntryView& e : b.files) newFiles.emplace(e.name, &e);
  auto fileDifference = [&](const std::string& name, const char* change) {
    Difference d = base;
    d.kind = Difference::Kind::file;
    d.name = name;
    d.change = change;
    if (auto old = oldFiles.find(name); old != oldFiles.end()) d.oldEntry = *old->second;
    if (auto now = newFiles.find(name); now != newFiles.end()) d.newEntry = *now->second;
    found.push_back(std::move(d));
  };
  for (const auto& [name, e] : oldFiles) {
    if (!newFiles.count(name)) fileDifference(name, "removed");
  }
  for (const auto& [name, e] : newFiles) {
    auto old = oldFiles.find(name);
    if (old == oldFiles.end()) {
      fileDifference(name, "added");
      continue;
    }
    const EntryView& o = *old->second;
    // A difference in mode, variant, size or SHA-256 marks a change; fileChangeText later says
    // which ones.
    if (o.mode != e->mode || o.variant != e->variant || o.size != e->size || o.sha256 != e->sha256)
      fileDifference(name, "changed");
  }
}

// The text of a file that changed: each aspect that differs.
std::string fileChangeText(const EntryView& o, const EntryView& e) {
  std::string what;
  auto add = [&](const std::string& text) { what += (what.empty() ? "" : ", ") + text; };
  if (o.mode != e.mode) add("mode " + mode(o.mode) + " -> " + mode(e.mode));
  if (o.variant != e.variant) add("variant " + std::to_string(o.variant) + " -> " + std::to_string(e.variant));
  // A different size already implies different content, so "content" appears only when the sizes
  // match but the hashes differ. For example, mode 100644 -> 100755 with sizes 10 -> 12 reads
  // "mode 100644 -> 100755, size 10 -> 12".
  if (o.size != e.size) add("size " + std::to_string(o.size) + " -> " + std::to_string(e.size));
  else if (o.sha256 != e.sha256) add("content");
  return what;
}

void printText(std::ostream& out, const DiffReport& report) {
  for (const Difference& d : report.differences) {
    std::string who = label(d.isBundle, d.package);
    if (!d.newPackage.empty()) who += " -> " + label(d.isBundle, d.newPackage);
    switch (d.kind) {
      // A magic change concerns the whole file, not one package, hence the fixed "file:" prefix.
      case Difference::Kind::magic: out << "file: magic " << *d.oldValue << " -> " << *d.newValue << "\n"; break;
      case Difference::Kind::package: out << who << ": " << d.change << "\n"; break;
      case Difference::Kind::field:
        out << who << ": " << d.name << ": " << shown(d.oldValue.value_or("(none)")) << " -> "
            << shown(d.newValue.value_or("(none)")) << "\n";
        break;
      case Difference::Kind::file:
        out << who << ": file " << shown(d.name) << ": ";
        // Added files show the new entry's mode and size; changed ones need both entries, which
        // comparePackages sets for every "changed" file.
        if (d.change == "added")
          out << "added (mode " << mode(d.newEntry->mode) << ", " << d.newEntry->size << " bytes)";
        else if (d.change == "removed") out << "removed";
        else out << fileChangeText(*d.oldEntry, *d.newEntry);
        out << "\n";
        break;
    }
  }
}

// diff's own exit status for trouble, as diff(1) has it.
int trouble(const std::string& text) { return usageError("diff", text); }

// Reads and decodes path; false (with error) unless it is a whole package file.
bool load(const std::string& path, FileView& view, std::string& error) {
  std::string bytes;
  if (!readWholeFile(path, bytes, error)) return false;
  // A file that decodeFile rejects, or whose magic isKnownMagic rejects, is reported as not a
  // package file. A cut file is refused separately, so differences are only reported between whole
  // files.
  if (!decodeFile(path, bytes, view) || !isKnownMagic(view.magic)) {
    error = path + ": not a package file";
    return false;
  }
  if (view.cut) {
    error = path + ": cut short";
    return false;
  }
  return true;
}

// load admits only known magics, so any magic other than packageMagic is named the alternate one
// here.
const char* magicName(uint32_t magic) { return magic == package::packageMagic ? "package" : "alternate"; }

DiffReport compareFiles(const FileView& oldView, const FileView& newView) {
  DiffReport report{oldView.path, newView.path, {}};
  std::vector<Difference>& found = report.differences;
  if (oldView.magic != newView.magic) {
    Difference d;
    d.kind = Difference::Kind::magic;
    d.change = "changed";
    d.oldValue = magicName(oldView.magic);
    d.newValue = magicName(newView.magic);
    found.push_back(std::move(d));
  }
  std::vector<PackageSummary> before = summarize(oldView), after = summarize(newView);
  // With exactly one non-bundle package on each side, the two are paired whatever their names, as
  // the help states.
  bool pairAlone = before.size() == 1 && after.size() == 1 && !before[0].isBundle && !after[0].isBundle;
  std::vector<bool> matched(after.size(), false);
  auto packageDifference = [&](const PackageSummary& p, const char* change) {
    Difference d;
    d.kind = Difference::Kind::package;
    d.package = p.name;
    d.isBundle = p.isBundle;
    d.change = change;
    found.push_back(std::move(d));
  };
  for (const PackageSummary& a : before) {
    size_t at = after.size();
    // Takes the first unmatched candidate, and the loop stops once at is set. Duplicate names
    // therefore pair in order: the first old one with the first new one.
    for (size_t i = 0; i < after.size() && at == after.size(); ++i) {
      if (!matched[i] && (pairAlone || (after[i].isBundle == a.isBundle && after[i].name == a.name))) at = i;
    }
    // For example, with old {A, B} and new {B, C}, A is reported removed, B is compared, and C is
    // reported added by the loop below.
    if (at == after.size()) {
      packageDifference(a, "removed");
      continue;
    }
    matched[at] = true;
    comparePackages(a, after[at], found);
  }
  // New packages left unpaired are reported as added, after every old package has been handled.
  for (size_t i = 0; i < after.size(); ++i) {
    if (!matched[i]) packageDifference(after[i], "added");
  }
  return report;
}

}  // namespace

int runDiff(const Args& args) {
  Parsed parsed;
  std::string error;
  if (!parseOptions(args, diffOptions, parsed, error)) return trouble(error);
  if (parsed.help) {
    std::cout << diffHelp;
    return 0;
  }
  if (parsed.positional.size() != 2) return trouble("give two package files");
  FileView oldView, newView;
  if (!load(parsed.positional[0], oldView, error) || !load(parsed.positional[1], newView, error))
    return trouble(error);

  DiffReport report = compareFiles(oldView, newView);
  // The whole report is formatted before any of it reaches standard output.
  std::ostringstream out;
  if (parsed.has("json")) printDiffJson(out, report);
  else printText(out, report);
  std::cout << out.str();
  // Status 1 means only that differences were found; option and load errors already returned 2
  // through trouble.
  return report.differences.empty() ? 0 : 1;
}

}  // namespace pkgtool
