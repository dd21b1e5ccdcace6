// pkgtool inspect: every part of a package file with its decoded fields, the entries of the
// file container, and the byte ranges the installer's stream hashes for each signature.
#include <zlib.h>

#include <cstdio>
#include <iostream>
#include <sstream>

#include "package/bytes.h"
#include "package/format.h"
#include "tools/pkgtool/commands.h"
#include "tools/pkgtool/options.h"
#include "tools/pkgwriter/pkgwriter.h"

namespace pkgtool {

namespace {

using package::readU16Le;
using package::readU32Le;

const char* inspectHelp = R"(usage: pkgtool inspect FILE

Shows the file header, then every part with its offset, type and length and its decoded
contents: header fields, texts, relation lists, the file container's entries, signatures.
Ends with the digest each signature part must sign: the hash (SHA-1 or SHA-256), the byte
range it covers, and its value. Exit status 1 when the file is cut short or not a package.
)";

const char* partName(int type) {
  switch (type) {
    case 1: return "package header";
    case 2: return "text";
    case 3: return "dependencies";
    case 4: return "file container";
    case 9: return "signature";
    case 16: return "architecture";
    case 17: return "conflicts";
    case 18: return "bundle header";
    case 19: return "provides";
    case 20: return "default-disabled";
    case 21: return "image payload";
    case 23: return "note";
    case 24: return "text";
    case 25: return "hash selector";
    default: return "unknown";
  }
}

std::string hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", value);
  return text;
}

std::string hexBytes(const uint8_t* bytes, size_t size) {
  std::string out;
  char pair[3];
  for (size_t i = 0; i < size; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
    out += pair;
  }
  return out;
}

// Printable ASCII as it stands; everything else escaped.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte == '"' || byte == '\\') out += std::string("\\") + c;
    else if (byte >= 0x20 && byte < 0x7F) out += c;
    else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      out += escaped;
    }
  }
  return out + "\"";
}

std::string fixedName(const uint8_t* bytes) {
  size_t length = 0;
  while (length < package::headerNameSize && bytes[length]) ++length;
  return std::string(reinterpret_cast<const char*>(bytes), length);
}

std::string version(uint32_t v) { return versionText(v) + " (" + hex(v) + ")"; }
// A range bound: 0 is open.
std::string bound(uint32_t v) { return v ? version(v) : "open"; }

void showHeader(std::ostream& out, const uint8_t* data, uint32_t length) {
  if (length < package::headerFixedSize) {
    out << "    cut short: fewer than 32 bytes\n";
    return;
  }
  out << "    name " << quoted(fixedName(data)) << "\n";
  out << "    version " << version(readU32Le(data + 16)) << "\n";
  out << "    build time " << readU32Le(data + 20) << "\n";
  if (length >= 36) out << "    flags " << hex(readU32Le(data + 32)) << "\n";
  else out << "    flags absent (0)\n";
  if (length > 36) out << "    " << (length - 36) << " bytes after the flags\n";
}

void showList(std::ostream& out, const uint8_t* data, uint32_t length) {
  if (length < 2) {
    out << "    cut short: no count\n";
    return;
  }
  uint16_t count = readU16Le(data);
  out << "    " << count << " entries\n";
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t at = 2 + i * package::listEntrySize;
    if (at + package::listEntrySize > length) {
      out << "    cut short: entry " << i << " missing\n";
      return;
    }
    const uint8_t* e = data + at;
    out << "    " << quoted(fixedName(e)) << " min " << bound(readU32Le(e + 16)) << " max "
        << bound(readU32Le(e + 24)) << " tag " << static_cast<int32_t>(readU32Le(e + 28)) << "\n";
  }
  uint32_t end = 2 + count * package::listEntrySize;
  if (end < length) out << "    " << (length - end) << " bytes after the entries\n";
}

// Inflates the container in pieces and lists its entries without holding the data.
void showContainer(std::ostream& out, const uint8_t* data, uint32_t length) {
  z_stream zs = {};
  if (inflateInit(&zs) != Z_OK) return;
  zs.next_in = const_cast<Bytef*>(data);
  zs.avail_in = length;
  std::string pending;
  uint64_t dataLeft = 0, entries = 0, produced = 0;
  int result = Z_OK;
  while (result == Z_OK) {
    char window[65536];
    zs.next_out = reinterpret_cast<Bytef*>(window);
    zs.avail_out = sizeof window;
    result = inflate(&zs, Z_NO_FLUSH);
    size_t got = sizeof window - zs.avail_out;
    produced += got;
    pending.append(window, got);
    for (;;) {
      if (dataLeft > 0) {
        size_t drop = static_cast<size_t>(std::min<uint64_t>(dataLeft, pending.size()));
        pending.erase(0, drop);
        dataLeft -= drop;
        if (dataLeft > 0) break;
      }
      if (pending.size() < package::entryHeaderSize) break;
      const uint8_t* h = reinterpret_cast<const uint8_t*>(pending.data());
      uint16_t nameLength = readU16Le(h + 28);
      if (pending.size() < package::entryHeaderSize + nameLength) break;
      char mode[16];
      std::snprintf(mode, sizeof mode, "%06o", readU16Le(h));
      uint32_t size = readU32Le(h + 24);
      out << "    entry mode " << mode << " variant " << int(h[23]) << " size " << size << " "
          << quoted(std::string_view(pending).substr(package::entryHeaderSize, nameLength)) << "\n";
      ++entries;
      pending.erase(0, package::entryHeaderSize + nameLength);
      dataLeft = size;
    }
    if (result == Z_BUF_ERROR && zs.avail_in == 0) break;
  }
  out << "    " << entries << " entries, " << produced << " bytes inflated\n";
  if (result == Z_STREAM_END) {
    if (!pending.empty() || dataLeft) out << "    the last entry is cut short\n";
    if (zs.avail_in) out << "    " << zs.avail_in << " bytes after the zlib stream\n";
  } else if (result == Z_BUF_ERROR) {
    out << "    the zlib stream is cut short\n";
  } else {
    out << "    inflate error: " << (zs.msg ? zs.msg : "unknown") << " (" << zs.avail_in << " bytes not used)\n";
  }
  inflateEnd(&zs);
}

}  // namespace

int runInspect(const Args& args) {
  Parsed parsed;
  std::string error;
  if (!parseOptions(args, OptionSpec{}, parsed, error)) return fail("inspect", error);
  if (parsed.help) {
    std::cout << inspectHelp;
    return 0;
  }
  if (parsed.positional.size() != 1) return fail("inspect", "give exactly one package file");
  const std::string& path = parsed.positional[0];
  std::string bytes;
  if (!readWholeFile(path, bytes, error)) return fail("inspect", error);

  std::ostringstream out;
  const uint8_t* data = reinterpret_cast<const uint8_t*>(bytes.data());
  if (bytes.size() < package::fileHeaderSize) return fail("inspect", path + ": shorter than the 8-byte file header");
  uint32_t magic = readU32Le(data);
  uint32_t lengthField = readU32Le(data + 4);
  const char* kind = magic == package::packageMagic     ? "package"
                     : magic == package::alternateMagic ? "alternate package"
                                                        : "not a package";
  out << path << ": " << bytes.size() << " bytes\n";
  out << "@0 file header: magic " << hex(magic) << " (" << kind << "), length field " << lengthField << " (total "
      << uint64_t{lengthField} + 8 << (uint64_t{lengthField} + 8 == bytes.size() ? ", matches" : ", differs") << ")\n";
  bool cut = false;
  size_t at = package::fileHeaderSize;
  while (at < bytes.size()) {
    if (bytes.size() - at < package::partHeaderSize) {
      out << "@" << at << " part header cut short (" << bytes.size() - at << " bytes)\n";
      cut = true;
      break;
    }
    int type = readU16Le(data + at);
    uint32_t length = readU32Le(data + at + 2);
    out << "@" << at << " type " << type << " (" << partName(type) << ") length " << length << "\n";
    size_t start = at + package::partHeaderSize;
    if (bytes.size() - start < length) {
      out << "    cut short: " << bytes.size() - start << " of " << length << " bytes present\n";
      cut = true;
      break;
    }
    const uint8_t* partData = data + start;
    switch (type) {
      case 1:
      case 18: showHeader(out, partData, length); break;
      case 2:
      case 16:
      case 23:
      case 24: out << "    " << quoted(std::string_view(bytes).substr(start, length)) << "\n"; break;
      case 3:
      case 17:
      case 19:
      case 20: showList(out, partData, length); break;
      case 4: showContainer(out, partData, length); break;
      case 9:
        out << "    " << (length > 131 ? "132-byte form (legacy + EdDSA)" : length > 67 ? "68-byte legacy form" : "too short")
            << "\n";
        break;
      default: break;
    }
    at = start + length;
  }
  if (!cut) {
    std::vector<pkgwriter::DigestRange> ranges = pkgwriter::digestRanges(bytes);
    std::vector<pkgwriter::SignatureSlot> slots = pkgwriter::signatureSlots(bytes);
    out << "digests (" << slots.size() << " signature parts):\n";
    for (size_t i = 0; i < slots.size(); ++i) {
      const pkgwriter::SignatureSlot& s = slots[i];
      out << "  signature @" << s.dataOffset - package::partHeaderSize << ": " << (s.sha256 ? "SHA-256" : "SHA-1")
          << " over [" << ranges[i].begin << ", " << ranges[i].end << ") = "
          << hexBytes(s.digest, s.sha256 ? 32 : 20) << "\n";
    }
  }
  std::cout << out.str();
  if (cut) return fail("inspect", path + ": cut short");
  if (magic != package::packageMagic && magic != package::alternateMagic) return fail("inspect", path + ": bad magic");
  return 0;
}

}  // namespace pkgtool
