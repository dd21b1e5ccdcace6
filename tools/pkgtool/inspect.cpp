// pkgtool inspect: every part of a package file with its decoded fields, the entries of the
// file container, and the byte ranges the installer's stream hashes for each signature; as
// text for people or as JSON for scripts.
#include <cstdio>
#include <iostream>
#include <sstream>

#include "package/format.h"
#include "platform/text.h"
#include "tools/pkgtool/commands.h"
#include "tools/pkgtool/jsonOutput.h"
#include "tools/pkgtool/options.h"
#include "tools/pkgtool/packageView.h"

namespace pkgtool {

namespace {

// Prints the decoded structure of one package or bundle file. runInspect reads the file,
// decodeFile builds a FileView of its file header, parts, container entries and signature digests,
// and then printText or printInspectJson writes it out. The text printer walks the parts in file
// order, hands each one to a printer chosen by its part type, and stops at the first part that is
// cut short. Output for a cut file is still printed before the command fails.
const char* inspectHelp = R"(usage: pkgtool inspect [--json] FILE

Shows the file header, then every part with its offset, type and length and its decoded
contents: header fields, texts, relation lists, the file container's entries, signatures.
Ends with the digest each signature part must sign: the hash (SHA-1 or SHA-256), the byte
range it covers, and its value; for a bundle signature (type 26), the bundle digest. FILE "-"
is standard input. Exit status 1 when the file is cut short or not a package file (it does
not begin with a package magic).

  --json   one JSON object instead of text (man pkgtool, JSON OUTPUT); package text bytes
           outside printable ASCII appear as \u00XX escapes, so the output is always UTF-8
)";

const OptionSpec inspectOptions = {{}, {"json"}};

// Eight hex digits, zero padded: 5 prints as 0x00000005.
std::string hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", value);
  return text;
}

std::string octal(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%06o", value);
  return text;
}

std::string quoted(std::string_view text) { return platform::quoteBytes(text); }

// The version's text form followed by its raw value in hex.
std::string version(uint32_t v) { return versionText(v) + " (" + hex(v) + ")"; }
// A range bound: 0 is open.
std::string bound(uint32_t v) { return v ? version(v) : "open"; }

// ---- Text ---------------------------------------------------------------------------

void textHeader(std::ostream& out, const HeaderView& h) {
  // A header part shorter than the fixed fields gets no field lines at all.
  if (h.cut) {
    out << "    cut short: fewer than " << package::headerFixedSize << " bytes\n";
    return;
  }
  out << "    name " << quoted(h.name) << "\n";
  out << "    version " << version(h.version) << "\n";
  out << "    build time " << h.buildTime << "\n";
  // flags is optional; when it is absent it is printed together with the value 0 it counts as.
  if (h.flags) out << "    flags " << hex(*h.flags) << "\n";
  else out << "    flags absent (0)\n";
  if (h.extraBytes) out << "    " << h.extraBytes << " bytes after the flags\n";
}

void textList(std::ostream& out, const ListView& list) {
  out << "    " << list.entries.size() << " entries\n";
  for (const PackageRef& e : list.entries) {
    out << "    " << quoted(e.name) << " min " << bound(e.minVersion) << " max " << bound(e.maxVersion) << " tag "
        << e.tag << "\n";
  }
  // The index shown is the number of entries decoded so far: with three whole entries, "entry 3
  // missing" names the fourth, counting from 0.
  if (list.cut) out << "    cut short: entry " << list.entries.size() << " missing\n";
  if (list.extraBytes) out << "    " << list.extraBytes << " bytes after the entries\n";
}

void textContainer(std::ostream& out, const ContainerView& c) {
  for (const EntryView& e : c.entries) {
    out << "    entry mode " << octal(e.mode) << " variant " << int(e.variant) << " size " << e.size << " "
        << quoted(e.name) << "\n";
  }
  // The totals follow the entry lines; problem, when set, is decodeFile's own account of trouble
  // in the container.
  out << "    " << c.entries.size() << " entries, " << c.inflated << " bytes inflated\n";
  if (!c.problem.empty()) out << "    " << c.problem << "\n";
  if (c.trailingBytes) out << "    " << c.trailingBytes << " bytes after the zlib stream\n";
}

void printText(std::ostream& out, const FileView& view) {
  // Widened to 64 bits so that a length field near 2^32 plus the header size cannot wrap.
  // "differs" means the length field does not match the bytes actually read.
  uint64_t declared = uint64_t{view.lengthField} + package::fileHeaderSize;
  out << view.path << ": " << view.size << " bytes\n";
  out << "@0 file header: magic " << hex(view.magic) << " (" << magicKind(view.magic) << "), length field "
      << view.lengthField << " (total " << declared << (declared == view.size ? ", matches" : ", differs") << ")\n";
  for (const PartView& p : view.parts) {
    // A negative type marks a part header too short to read; the remaining byte count is shown,
    // and nothing after it can be located.
    if (p.type < 0) {
      out << "@" << p.offset << " part header cut short (" << view.size - p.offset << " bytes)\n";
      break;
    }
    out << "@" << p.offset << " type " << p.type << " (" << partName(p.type) << ") length " << p.length << "\n";
    // Only the bytes after this part's header count as present. Listing stops here, since the next
    // part's offset is unknown.
    if (p.cut) {
      out << "    cut short: " << view.size - p.offset - package::partHeaderSize << " of " << p.length
          << " bytes present\n";
      break;
    }
    switch (p.type) {
      case package::partHeader:
      // Bundle and package header parts share one decoded header layout.
      case package::partBundle: textHeader(out, p.header); break;
      case package::partTextAfterArch:
      case package::partArch:
      case package::partNote:
      case package::partTextBeforeArch: out << "    " << quoted(p.text) << "\n"; break;
      case package::partDeps:
      case package::partConflicts:
      case package::partProvides:
      case package::partDefaultDisabled: textList(out, p.list); break;
      case package::partFiles: textContainer(out, p.container); break;
      case package::partSignature: out << "    " << signatureFormText(p.length) << "\n"; break;
      case package::partBundleSignature:
        out << "    " << signatureFormText(p.length) << " over the bundle digest\n";
        break;
      // Any other type shows only its offset, type and length line.
      default: break;
    }
  }
  // A cut file ends the text here, with no digest section.
  if (view.cut) return;
  out << "digests (" << view.digests.size() << " signature parts):\n";
  for (const DigestView& d : view.digests) {
    if (d.isBundle) {
      out << "  bundle signature @" << d.signatureOffset
          << ": SHA-256 of the file header, the bundle's own parts and each member's signature part = " << d.digest
          << "\n";
      continue;
    }
    // The range is half-open: [begin, end) covers the bytes from begin through end - 1.
    out << "  signature @" << d.signatureOffset << ": " << (d.sha256 ? "SHA-256" : "SHA-1") << " over [" << d.begin
        << ", " << d.end << ") = " << d.digest << "\n";
  }
}

}  // namespace

int runInspect(const Args& args) {
  Parsed parsed;
  std::string error;
  if (!parseOptions(args, inspectOptions, parsed, error)) return usageError("inspect", error);
  if (parsed.help) {
    std::cout << inspectHelp;
    return 0;
  }
  if (parsed.positional.size() != 1) return usageError("inspect", "give exactly one package file");
  const std::string& path = parsed.positional[0];
  std::string bytes;
  if (!readWholeFile(path, bytes, error)) return fail("inspect", error);
  FileView view;
  // A file that fails to decode, or whose magic isKnownMagic rejects, exits with status 1 and
  // nothing printed.
  if (!decodeFile(path, bytes, view) || !isKnownMagic(view.magic))
    return fail("inspect", path + ": not a package file");

  std::ostringstream out;
  if (parsed.has("json")) printInspectJson(out, view);
  else printText(out, view);
  std::cout << out.str();
  // Whatever was decoded is printed first; a cut file then still fails with status 1, as the help
  // says.
  if (view.cut) return fail("inspect", path + ": cut short");
  return 0;
}

}  // namespace pkgtool
