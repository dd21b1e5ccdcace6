// Writes the seed corpora of the fuzz targets (fuzz/corpus/<target>/) with the package
// writer and the test signing keys: small valid inputs that reach deep into each reader.
// Run by "fuzz/run.sh seeds"; the corpora are committed.
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "package/format.h"
#include "tests/support/testPackage.h"
#include "tests/support/testSigning.h"
#include "tools/pkgwriter/pkgwriter.h"

namespace {

using testsupport::finalVersion;
using testsupport::sign;

using testsupport::TestBundle;
using testsupport::TestPackage;

// Set once from the command line in main before any seed is written; writeSeed builds every seed
// path from it.
std::string corpusDir;

// Each call creates the target's directory again and ignores the result, so a directory that
// already exists is fine. Seeds are written whole and truncated, so rerunning the tool overwrites
// them in place.
void writeSeed(const std::string& target, const std::string& name, const std::string& bytes) {
  std::string dir = corpusDir + "/" + target;
  ::mkdir(dir.c_str(), 0755);
  std::ofstream(dir + "/" + name, std::ios::binary | std::ios::trunc) << bytes;
}


// Builds the file with a 68-byte signature part, the slot size that the signature tests sign in
// legacy form only.
std::string signLegacy(TestPackage package) { return package.signature(68).bytes(testsupport::testSigner()); }

// Every tool seed shares this name, build time and dependency on "lib", which the installed set of
// the install target contains. Only the version and the added parts differ.
TestPackage tool(uint32_t v) {
  return TestPackage().name("tool").version(v).buildTime(1700000000).dep("lib", finalVersion(7, 1));
}

}  // namespace

// Exactly one argument, the corpus directory, is accepted; anything else prints the usage line and
// exits with status 2.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: makeSeeds CORPUS_DIR\n");
    return 2;
  }
  corpusDir = argv[1];
  ::mkdir(corpusDir.c_str(), 0755);

  // Reaches as many parts as one package can hold: flags, arch, note, provides, conflicts, image,
  // and files of each kind (regular, directory, an absolute path, one bound to hardware variant 2,
  // a symlink), hashed from after the header.
  const std::string full = sign(tool(finalVersion(7, 16))
                                    .flags(0)
                                    .arch("powerpc")
                                    .note("note")
                                    .provide("toolkit", finalVersion(7, 16), 0, 3)
                                    .conflict("oldtool")
                                    .image("payload")
                                    .addFile("bin/tool", "new tool", 0100755)
                                    .addFile("etc", "", 040755)
                                    .addFile("/etc/tool.conf", "conf", 0100600)
                                    .addFile("lib/hw", "variant 2", 0100644, 2)
                                    .addFile("bin/link", "tool", 0120777)
                                    .selector(pkgwriter::HashSelector::afterHeader));
  // Version 7.16 over the installed tool 7.15, adding one file the installed tool lacks.
  const std::string upgrade = sign(tool(finalVersion(7, 16)).addFile("bin/tool", "new tool", 0100755).addFile("bin/extra", "x"));
  // Version 0x070F6666 and build time 1700000000 equal the installed tool's record (118449766 ==
  // 0x070F6666), so only the same-version flag lets it through.
  const std::string sameVersion = sign(tool(0x070F6666).buildTime(1700000000).addFile("bin/tool", "tool 7.15"));
  // Older than the installed 7.15 and legacy-signed, so it needs the downgrade flag.
  const std::string older = signLegacy(tool(finalVersion(7, 1)).addFile("bin/tool", "old"));
  // A new name whose conflict with the installed "lib" has to be resolved.
  const std::string fresh = sign(TestPackage().name("fresh").version(finalVersion(7, 16)).conflict("lib").addFile("a", "a"));
  // Has a header but no file container part.
  const std::string shortHeader = sign(TestPackage().name("short").version(finalVersion(7, 16)).noContainer());
  // The bundle and member names match the installed "set" and "member". The second member starts
  // out disabled by default.
  const std::string bundle = sign(TestBundle()
                                      .name("set")
                                      .version(finalVersion(7, 16))
                                      .defaultDisabled("member2")
                                      .member(TestPackage().name("member").version(finalVersion(7, 16)).addFile("m", "1"))
                                      .member(TestPackage().name("member2").version(finalVersion(7, 16)).addFile("m2", "2")));
  // The upgrade file with its first four bytes overwritten by a different fixed sequence and the
  // rest left unchanged.
  std::string alternate = upgrade;
  alternate.replace(0, 4, std::string("\xFB\x0F\x10\xA1", 4));

  // stream: config byte (bit 0 hashing, 1 tee, 2 pipe, 3-4 reader, 7 texts) and a file.
  const std::pair<const char*, std::string> files[] = {
      {"full", full}, {"bundle", bundle}, {"short", shortHeader}, {"older", older}};
  // Read as in stream_fuzz: 0x03 hashes with the tee, and 0x07 does the same through a pipe, both
  // with reader 0. 0x08 gives reader 1 without hashing. For 0x90, (0x90>>3)%3 == 18%3 == 0, so it
  // is reader 0 with texts. For 0x20, 4%3 == 1 gives reader 1 with exercisePart style 1.
  const uint8_t configs[] = {0x03, 0x07, 0x08, 0x90, 0x20};
  for (const auto& [name, bytes] : files) {
    for (uint8_t config : configs) {
      char suffix[8];
      std::snprintf(suffix, sizeof suffix, "-%02x", config);
      // Seed names carry the config byte in hex, for example "full-03".
      writeSeed("stream", std::string(name) + suffix, std::string(1, static_cast<char>(config)) + bytes);
    }
  }

  // extract: config byte (bit 0 raw zlib, 1 hashing, 2 disabled) and the entries.
  const std::string entries = pkgwriter::containerEntries({{0100755, 0, "bin/tool", "tool"},
                                                           {040755, 0, "etc", ""},
                                                           {0100600, 0, "/etc/conf", "conf"},
                                                           {0100644, 2, "lib/hw", "for variant 2"},
                                                           {0120777, 0, "bin/link", "tool"},
                                                           {0100644, 0, "empty", ""}});
  // With bit 0 clear the fuzzer compresses the entries itself, and bit 1 turns hashing on. The
  // hardware variant (config >> 4) is 0 in every extract seed.
  writeSeed("extract", "entries", std::string(1, '\x02') + entries);
  // Same entries with the record disabled (bit 2).
  writeSeed("extract", "entries-disabled", std::string(1, '\x06') + entries);
  // Bit 0 set: the body is already zlib data and is passed through unchanged.
  writeSeed("extract", "zlib", std::string(1, '\x03') + pkgwriter::compress(entries));
  // Empty body, so an empty input is compressed into the part.
  writeSeed("extract", "empty", std::string(1, '\x00'));

  // install: config byte (bit 0 -down, 1 --reinstall, 2-3 user choice, 4 bootimage, 5 tee) and a file.
  writeSeed("install", "upgrade", std::string(1, '\x20') + upgrade);
  // Config 0: only newer versions are accepted, there is no tee and there are no user choices.
  writeSeed("install", "full", std::string(1, '\x00') + full);
  // Bit 1 sets admitSameVersion, which this file needs.
  writeSeed("install", "same-version", std::string(1, '\x02') + sameVersion);
  // Bit 0 sets admitOlder.
  writeSeed("install", "older", std::string(1, '\x01') + older);
  // 0x24 sets a user choice for "tool" (bit 2) with value false (bit 3 clear), and turns the tee
  // on.
  writeSeed("install", "fresh", std::string(1, '\x24') + fresh);
  // Tee on; the install target's installed set already has bundle "set".
  writeSeed("install", "bundle", std::string(1, '\x20') + bundle);
  // Config 0, so only the altered opening bytes separate this run from an upgrade without the tee.
  writeSeed("install", "alternate", std::string(1, '\x00') + alternate);

  // manifest: saved Manifest files.
  writeSeed("manifest", "plain",
            "U /flash/bin/old\nL /flash/bin/sh busybox\nM /flash/bin/tool /flash/bin/tmpAbc123\n"
            "M /flash/var/pdb/tool/files /ram/tmpXyz789\n");
  // The second line holds backslash sequences, and the input ends with an empty line.
  writeSeed("manifest", "escaped", "M /flash/a\\sb /ram/tmp\\\\1\nU /flash/x\\ny\nL /flash/l a b c\n\n");
  // The last line has no trailing newline.
  writeSeed("manifest", "torn", "U /flash/a\nM /flash/b");

  // database: the package directory's files separated by "\n--\n".
  const std::string sep = "\n--\n";
  // Ten pieces in the reader's order: version, deps, provides, conflicts, an empty bundle, files
  // (one path without and one with a leading slash), disabled "auto", empty enabled and image, and
  // schedule "disable".
  writeSeed("database", "metadata",
            "118449766 1700000000\n" + sep + "lib 117506048 0\n" + sep + "toolkit 1 0 3\n" + sep + "old 0 0\n" + sep +
                "" + sep + "flash/bin/tool\n/flash/etc/conf\n" + sep + "auto\n" + sep + "" + sep + "" + sep + "disable\n");
  // Pieces 0 to 4 are empty, so those files, version included, are absent. It gives files
  // "flash/m", no disabled file, enabled "user", and the upgrade package as the image.
  writeSeed("database", "image", sep + sep + sep + sep + sep + "flash/m\n" + sep + sep + "user\n" + sep + upgrade);
  // Only the image (the bundle file) and the schedule "uninstall" are present.
  writeSeed("database", "bundle-image", sep + sep + sep + sep + sep + sep + sep + sep + bundle + sep + "uninstall\n");
  // Returns 0 without checking whether any write succeeded.
  return 0;
}
