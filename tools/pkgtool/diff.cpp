// pkgtool diff: what changed between two package files, package by package: header fields,
// lists, texts and signatures, and the files added, removed or changed.
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <map>
#include <sstream>

#include "package/format.h"
#include "platform/text.h"
#include "tools/pkgtool/commands.h"
#include "tools/pkgtool/options.h"
#include "tools/pkgtool/packageView.h"

namespace pkgtool {

namespace {

const char* diffHelp = R"(usage: pkgtool diff OLD NEW

Compares two package files (or bundles) and prints one line per difference:

  <package>: <field>: <old> -> <new>         a header field, list, text or signature
  <package>: file <name>: added|removed       a file container entry
  <package>: file <name>: <what changed>      mode, variant, size, content
  <package>: added|removed                    a package (a bundle member) only in one file

Packages are matched by name; two files of one loose package each are compared whatever
their names. File names are shown with bytes outside printable ASCII escaped.
Exit status: 0 when the files hold the same packages, 1 when they differ, 2 on trouble
(a file that cannot be read, is cut short or is not a package).
)";

std::string shown(std::string_view text) { return platform::escapeBytes(text); }

std::string label(const PackageSummary& p) { return (p.isBundle ? "bundle " : "") + shown(p.name); }

std::string fieldValue(const PackageSummary& p, const std::string& key) {
  for (const auto& [name, value] : p.fields) {
    if (name == key) return value;
  }
  return "(none)";
}

std::string mode(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%06o", value);
  return text;
}

// Prints the differences of two summaries of the same package; returns how many.
int comparePackages(std::ostream& out, const PackageSummary& a, const PackageSummary& b) {
  int differences = 0;
  std::string who = label(a) == label(b) ? label(a) : label(a) + " -> " + label(b);
  std::vector<std::string> keys;
  for (const PackageSummary* p : {&a, &b}) {
    for (const auto& [name, value] : p->fields) {
      if (std::find(keys.begin(), keys.end(), name) == keys.end()) keys.push_back(name);
    }
  }
  for (const std::string& key : keys) {
    std::string before = fieldValue(a, key), after = fieldValue(b, key);
    if (before == after) continue;
    out << who << ": " << key << ": " << shown(before) << " -> " << shown(after) << "\n";
    ++differences;
  }
  std::map<std::string, const EntryView*> oldFiles, newFiles;
  for (const EntryView& e : a.files) oldFiles.emplace(e.name, &e);
  for (const EntryView& e : b.files) newFiles.emplace(e.name, &e);
  for (const auto& [name, e] : oldFiles) {
    if (!newFiles.count(name)) {
      out << who << ": file " << shown(name) << ": removed\n";
      ++differences;
    }
  }
  for (const auto& [name, e] : newFiles) {
    auto old = oldFiles.find(name);
    if (old == oldFiles.end()) {
      out << who << ": file " << shown(name) << ": added (mode " << mode(e->mode) << ", " << e->size << " bytes)\n";
      ++differences;
      continue;
    }
    const EntryView& o = *old->second;
    std::string what;
    auto add = [&](const std::string& text) { what += (what.empty() ? "" : ", ") + text; };
    if (o.mode != e->mode) add("mode " + mode(o.mode) + " -> " + mode(e->mode));
    if (o.variant != e->variant) add("variant " + std::to_string(o.variant) + " -> " + std::to_string(e->variant));
    if (o.size != e->size) add("size " + std::to_string(o.size) + " -> " + std::to_string(e->size));
    else if (o.sha256 != e->sha256) add("content");
    if (what.empty()) continue;
    out << who << ": file " << shown(name) << ": " << what << "\n";
    ++differences;
  }
  return differences;
}

// diff's own exit status for trouble, as diff(1) has it.
int trouble(const std::string& text) {
  fail("diff", text);
  return 2;
}

// Reads and decodes path; false (with error) unless it is a whole package file.
bool load(const std::string& path, FileView& view, std::string& error) {
  std::string bytes;
  if (!readWholeFile(path, bytes, error)) return false;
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

}  // namespace

int runDiff(const Args& args) {
  Parsed parsed;
  std::string error;
  if (!parseOptions(args, OptionSpec{}, parsed, error)) return trouble(error);
  if (parsed.help) {
    std::cout << diffHelp;
    return 0;
  }
  if (parsed.positional.size() != 2) return trouble("give two package files");
  FileView oldView, newView;
  if (!load(parsed.positional[0], oldView, error) || !load(parsed.positional[1], newView, error))
    return trouble(error);

  std::ostringstream out;
  int differences = 0;
  if (oldView.magic != newView.magic) {
    out << "file: magic " << (oldView.magic == package::packageMagic ? "package" : "alternate") << " -> "
        << (newView.magic == package::packageMagic ? "package" : "alternate") << "\n";
    ++differences;
  }
  std::vector<PackageSummary> before = summarize(oldView), after = summarize(newView);
  bool pairAlone = before.size() == 1 && after.size() == 1 && !before[0].isBundle && !after[0].isBundle;
  std::vector<bool> matched(after.size(), false);
  for (const PackageSummary& a : before) {
    size_t found = after.size();
    for (size_t i = 0; i < after.size() && found == after.size(); ++i) {
      if (!matched[i] && (pairAlone || (after[i].isBundle == a.isBundle && after[i].name == a.name))) found = i;
    }
    if (found == after.size()) {
      out << label(a) << ": removed\n";
      ++differences;
      continue;
    }
    matched[found] = true;
    differences += comparePackages(out, a, after[found]);
  }
  for (size_t i = 0; i < after.size(); ++i) {
    if (matched[i]) continue;
    out << label(after[i]) << ": added\n";
    ++differences;
  }
  std::cout << out.str();
  return differences ? 1 : 0;
}

}  // namespace pkgtool
