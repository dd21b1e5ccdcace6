// pkgtool's JSON documents, built with nlohmann::json: inspect, verify and diff.
#include "tools/pkgtool/jsonOutput.h"

#include <cstdio>
#include <nlohmann/json.hpp>

namespace pkgtool {

namespace {

using Json = nlohmann::ordered_json;

// Package bytes as a JSON string: each byte stands for the code point of the same value, so
// any bytes make valid UTF-8 and one outside printable ASCII is written as \u00XX.
Json jsonBytes(std::string_view bytes) {
  // The result becomes a JSON string, and the caller's dump later escapes it.
  std::string utf8;
  for (char c : bytes) {
    unsigned char byte = static_cast<unsigned char>(c);
    // Bytes below 0x80 are already the UTF-8 of their own code point. Each higher byte becomes the
    // two-byte UTF-8 form of U+0080..U+00FF, so the library accepts any input.
    if (byte < 0x80) {
      utf8 += c;
    } else {
      // The lead byte takes the top two bits and the continuation byte the low six. For 0xE9 that
      // gives 0xC0|3 = 0xC3 and 0x80|0x29 = 0xA9, the UTF-8 of U+00E9.
      utf8 += static_cast<char>(0xC0 | (byte >> 6));
      utf8 += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return utf8;
}

// A version as its number and its text; an open bound (0) has a null text.
void addVersion(Json& object, const std::string& key, uint32_t v, bool isBound = false) {
  object[key] = v;
  // Only a relation bound reads 0 as open and gets a null text. A package's own version 0 still
  // gets its text from versionText.
  object[key + "Text"] = isBound && v == 0 ? Json() : jsonBytes(versionText(v));
}

Json jsonHeader(const HeaderView& h) {
  Json header = {{"cut", h.cut}};
  // A cut header carries only its cut flag; its other fields are left out rather than written as
  // null.
  if (!h.cut) {
    header["name"] = jsonBytes(h.name);
    addVersion(header, "version", h.version);
    header["buildTime"] = h.buildTime;
    // The view's flags are optional: absent ones become null, present ones their number.
    header["flags"] = h.flags ? Json(*h.flags) : Json();
    header["extraBytes"] = h.extraBytes;
  }
  return header;
}

Json jsonList(const ListView& list) {
  Json entries = Json::array();
  for (const PackageRef& e : list.entries) {
    Json entry = {{"name", jsonBytes(e.name)}};
    // Both bounds go through addVersion as bounds, so an open min or max (0) shows as 0 with a
    // null minText or maxText.
    addVersion(entry, "min", e.minVersion, true);
    addVersion(entry, "max", e.maxVersion, true);
    entry["tag"] = e.tag;
    entries.push_back(std::move(entry));
  }
  return {{"entries", std::move(entries)}, {"cut", list.cut}, {"extraBytes", list.extraBytes}};
}

// Absent text as null.
Json jsonText(const std::optional<std::string>& text) { return text ? jsonBytes(*text) : Json(); }

// A mode as the six octal digits of its type and permission bits: "100644", "040755".
Json jsonMode(uint32_t mode) {
  char text[16];
  // %06o zero-pads to six octal digits, so 0100644 prints "100644" and 040755 prints "040755". The
  // 16-byte buffer holds any 32-bit value in octal.
  std::snprintf(text, sizeof text, "%06o", mode);
  return text;
}

// A file container entry; a directory has no digest.
Json jsonEntry(const EntryView& e) {
  // The view marks a directory by an empty sha256, which becomes null here.
  return {{"name", jsonBytes(e.name)},
          {"mode", jsonMode(e.mode)},
          {"variant", int(e.variant)},
          {"size", e.size},
          {"sha256", e.sha256.empty() ? Json() : jsonBytes(e.sha256)}};
}

Json jsonContainer(const ContainerView& c) {
  Json entries = Json::array();
  for (const EntryView& e : c.entries) entries.push_back(jsonEntry(e));
  return {{"entries", std::move(entries)},
          {"inflated", c.inflated},
          {"problem", c.problem.empty() ? Json() : jsonBytes(c.problem)},
          {"trailingBytes", c.trailingBytes}};
}

Json jsonPart(const PartView& p) {
  // Every part has these five keys. A negative type stands for a header too cut to read; it is
  // named "cut header" instead of being looked up in partName.
  Json part = {{"offset", p.offset},
               {"type", p.type},
               {"name", jsonBytes(p.type < 0 ? "cut header" : partName(p.type))},
               {"length", p.length},
               {"cut", p.cut}};
  // A cut part stops here, so none of the type-specific keys below appear.
  if (p.cut) return part;
  // Types are grouped by what the view filled in for them: a header, a text, a relation list, the
  // file container, or a digest of the data. Any other type gets only the common keys.
  switch (p.type) {
    case 1:
    case 18: part["header"] = jsonHeader(p.header); break;
    case 2:
    case 16:
    case 23:
    case 24: part["text"] = jsonBytes(p.text); break;
    case 3:
    case 17:
    case 19:
    case 20: part["list"] = jsonList(p.list); break;
    case 4: part["container"] = jsonContainer(p.container); break;
    case 9:
      // Types 9 and 26 also get a form text, worked out from the part's length alone.
      part["form"] = jsonBytes(signatureFormText(p.length));
      part["sha256"] = jsonBytes(p.dataSha256);
      break;
    case 21: part["sha256"] = jsonBytes(p.dataSha256); break;
    case 26:
      part["form"] = jsonBytes(signatureFormText(p.length));
      part["sha256"] = jsonBytes(p.dataSha256);
      break;
    default: break;
  }
  return part;
}

// The library's compact form with a space after each ':' and ','; the arrays of the outermost
// object start on a line of their own and give each element one, so a part reads as a line.
void writeJson(std::ostream& out, const Json& value, bool isOutermost) {
  if (value.is_object()) {
    out << '{';
    bool first = true;
    for (const auto& member : value.items()) {
      // Only arrays that are direct members of the outermost object are broken into lines. Deeper
      // arrays and objects stay on one line, because the recursive calls pass isOutermost as
      // false.
      bool hasLines = isOutermost && member.value().is_array();
      // Keys are dumped through a JSON string so that quotes and control bytes in them are
      // escaped. A member whose array is broken into lines is led by ",\n ", but the member after
      // it only by ", ", so it follows the closing ] on the same line.
      out << (first ? "" : hasLines ? ",\n " : ", ") << Json(member.key()).dump(-1, ' ', true) << ": ";
      if (hasLines) {
        out << '[';
        for (size_t i = 0; i < member.value().size(); ++i) {
          // Each element starts a new line indented by two spaces. An empty array prints as []
          // with no line break.
          out << (i ? ",\n  " : "\n  ");
          writeJson(out, member.value()[i], false);
        }
        out << ']';
      } else {
        writeJson(out, member.value(), false);
      }
      first = false;
    }
    out << '}';
  } else if (value.is_array()) {
    out << '[';
    for (size_t i = 0; i < value.size(); ++i) {
      out << (i ? ", " : "");
      writeJson(out, value[i], false);
    }
    out << ']';
  } else {
    out << value.dump(-1, ' ', true);
  }
}

}  // namespace

void printInspectJson(std::ostream& out, const FileView& view) {
  Json parts = Json::array();
  for (const PartView& p : view.parts) parts.push_back(jsonPart(p));
  Json digests = Json::array();
  for (const DigestView& d : view.digests) {
    // A bundle digest is always SHA-256 and carries "covers" in place of a begin and end byte
    // range.
    if (d.isBundle) {
      digests.push_back({{"signatureOffset", d.signatureOffset},
                         {"hash", "SHA-256"},
                         {"covers", "bundle"},
                         {"digest", jsonBytes(d.digest)}});
      continue;
    }
    digests.push_back({{"signatureOffset", d.signatureOffset},
                       {"hash", d.sha256 ? "SHA-256" : "SHA-1"},
                       {"begin", d.begin},
                       {"end", d.end},
                       {"digest", jsonBytes(d.digest)}});
  }
  // ordered_json keeps keys in insertion order. The two arrays therefore come after the file's
  // scalar fields, each element on its own line.
  Json file = {{"file", jsonBytes(view.path)},
               {"size", view.size},
               {"magic", view.magic},
               {"kind", jsonBytes(magicKind(view.magic))},
               {"lengthField", view.lengthField},
               {"cut", view.cut},
               {"parts", std::move(parts)},
               {"digests", std::move(digests)}};
  writeJson(out, file, true);
  out << "\n";
}

void printVerifyJson(std::ostream& out, const std::vector<FileVerdict>& files) {
  Json list = Json::array();
  // This starts false for an empty list, so verifying no files never reports verified. Otherwise
  // it stays true only while every file verifies.
  bool allVerified = !files.empty();
  for (const FileVerdict& f : files) {
    Json packages = Json::array();
    for (const PackageVerdict& p : f.packages) {
      Json package = {{"name", jsonBytes(p.name)}};
      // An empty form, a zero minimumLevel and an empty problem each become null. The form goes in
      // as a plain string, without jsonBytes.
      addVersion(package, "version", p.version);
      package["verified"] = p.isVerified;
      package["form"] = p.form.empty() ? Json() : Json(p.form);
      package["minimumLevel"] = p.minimumLevel ? Json(p.minimumLevel) : Json();
      package["problem"] = p.problem.empty() ? Json() : jsonBytes(p.problem);
      packages.push_back(std::move(package));
    }
    list.push_back({{"file", jsonBytes(f.path)},
                    {"verified", f.isVerified()},
                    {"error", f.error.empty() ? Json() : jsonBytes(f.error)},
                    {"packages", std::move(packages)}});
    allVerified = allVerified && f.isVerified();
  }
  writeJson(out, Json{{"verified", allVerified}, {"files", std::move(list)}}, true);
  out << "\n";
}

void printDiffJson(std::ostream& out, const DiffReport& report) {
  // The array is indexed by Kind's numeric value, so these names must keep the order of
  // Difference::Kind's members.
  static const char* const kinds[] = {"magic", "field", "file", "package"};
  Json list = Json::array();
  for (const Difference& d : report.differences) {
    // Only a magic difference has a null package. The other optional strings are null when empty.
    Json difference = {{"what", kinds[static_cast<int>(d.kind)]},
                       {"package", d.kind == Difference::Kind::magic ? Json() : jsonBytes(d.package)},
                       {"bundle", d.isBundle},
                       {"newPackage", d.newPackage.empty() ? Json() : jsonBytes(d.newPackage)},
                       {"name", d.name.empty() ? Json() : jsonBytes(d.name)},
                       {"change", d.change}};
    // A file difference compares container entries, with either side null when absent. Every other
    // kind compares optional text values.
    if (d.kind == Difference::Kind::file) {
      difference["old"] = d.oldEntry ? jsonEntry(*d.oldEntry) : Json();
      difference["new"] = d.newEntry ? jsonEntry(*d.newEntry) : Json();
    } else {
      difference["old"] = jsonText(d.oldValue);
      difference["new"] = jsonText(d.newValue);
    }
    list.push_back(std::move(difference));
  }
  // "same" is true exactly when the report holds no differences.
  Json document = {{"old", jsonBytes(report.oldPath)},
                   {"new", jsonBytes(report.newPath)},
                   {"same", report.differences.empty()},
                   {"differences", std::move(list)}};
  writeJson(out, document, true);
  out << "\n";
}

// bundle and pending are null when empty. buildTimeText and pending go in as plain strings,
// without jsonBytes.
void printStatusJson(std::ostream& out, const std::string& root, const std::vector<InstalledPackage>& packages) {
  Json list = Json::array();
  for (const InstalledPackage& p : packages) {
    Json package = {{"name", jsonBytes(p.name)}};
    addVersion(package, "version", p.version);
    package["buildTime"] = p.buildTime;
    package["buildTimeText"] = p.buildTimeText;
    package["disabled"] = p.isDisabled;
    package["userChoice"] = p.isUserChoice;
    package["bundle"] = p.bundle.empty() ? Json() : jsonBytes(p.bundle);
    package["isBundle"] = p.isBundle;
    package["image"] = p.isImage;
    package["files"] = p.fileCount;
    package["pending"] = p.pending.empty() ? Json() : Json(p.pending);
    list.push_back(std::move(package));
  }
  writeJson(out, Json{{"root", jsonBytes(root)}, {"packages", std::move(list)}}, true);
  out << "\n";
}

}  // namespace pkgtool
