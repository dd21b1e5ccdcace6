// pkgtool as a user runs it: built packages are read back by the installer's readers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>

#include "package/containerReader.h"
#include "package/header.h"
#include "package/stream.h"
#include "platform/fileSystem.h"
#include "tests/support/process.h"
#include "tests/support/tempRoot.h"
#include "tests/support/testSource.h"
#include "tools/pkgtool/pkgtoolRun.h"
#include "tools/pkgwriter/pkgwriter.h"

namespace {

using testsupport::SourceKind;
using testsupport::TempDir;
using testsupport::TestSource;

using pkgtooltest::ErrorCase;
using pkgtooltest::Result;
using testsupport::readFile;

// Adds nothing to the shared fixture: each test makes its own inputs through write and mkdir under
// path(), and runs pkgtool through run or expectErrors.
class PkgtoolTest : public pkgtooltest::PkgtoolFixture {};

TEST_F(PkgtoolTest, BuildsAPackageTheInstallerReads) {
  mkdir(path("tree").c_str(), 0755);
  mkdir(path("tree/bin").c_str(), 0755);
  write("tree/bin/tool", "#!/bin/sh\n", 0755);
  write("tree/bin/tool3", "variant three", 0644);
  // The build time comes from the metadata file, so the two builds below have every input in
  // common.
  write("meta", "# routing package\nname routing\nversion 7.16beta2\nbuild-time 1700000000\narch mipsbe\n"
                "dep system:7.16:7.17\nprovides ospf:::-1\nconflicts old\nnote a note\nflags boot-image\n");
  std::string args = "build --metadata " + path("meta") + " --variant bin/tool3=3 --signature-size 68 --output ";
  ASSERT_EQ(run(args + path("a.npk") + " " + path("tree")).status, 0);
  ASSERT_EQ(run(args + path("b.npk") + " " + path("tree")).status, 0);
  std::string bytes = readFile(path("a.npk"));
  // Two builds from the same tree and metadata must give byte-identical packages, so nothing may
  // depend on when or in what order the files are read.
  EXPECT_EQ(bytes, readFile(path("b.npk")));  // reproducible

  // A pipe cannot seek, so this checks that the installer's reader takes the package in one
  // forward pass.
  TestSource source(bytes, SourceKind::pipe);
  package::PackageStream stream(source.fd(), true, nullptr);
  // Only the part types added here are returned by nextPart; 1 must come first, and 4 is where the
  // file entries begin.
  for (int t : {1, 18, 20, 16, 3, 19, 17, 23, 21, 4, 9}) stream.addWantedType(t);
  ASSERT_EQ(stream.nextPart(), 1);
  PackageRecord record;
  ASSERT_TRUE(package::readHeader(record, stream));
  EXPECT_EQ(record.name, "routing");
  // The expected value is what the header reader gives for the text version 7.16beta2 from the
  // metadata file.
  EXPECT_EQ(record.version, 0x07106202u);
  EXPECT_EQ(record.buildTime, 1700000000u);
  EXPECT_EQ(record.headerFlags, bootImageFlag);
  EXPECT_EQ(record.arch, "mipsbe");
  EXPECT_EQ(record.note, "a note");
  EXPECT_EQ(record.deps, (std::vector<PackageRef>{{"system", 0x07106600, 0x07116600, 0}}));
  // "ospf:::-1" leaves both version bounds empty, and they read back as 0, with -1 in the last
  // field.
  EXPECT_EQ(record.provides, (std::vector<PackageRef>{{"ospf", 0, 0, -1}}));
  EXPECT_EQ(record.conflicts, (std::vector<PackageRef>{{"old", 0, 0, 0}}));
  // After the header is read, the stream must stand at part 4, where the container reader below
  // takes over.
  ASSERT_EQ(stream.currentType(), 4);

  // The entries as the installer's container reader gives them, in the order of their names.
  package::ContainerReader container(stream, package::Inflater::Check::verify);
  package::FileEntry entry;
  std::vector<std::string> entries;
  while (container.next(entry) == package::EntryStep::entry) {
    std::string data(entry.size, '\0');
    // readData must return the full entry size; a short read means the container and the entry
    // disagree.
    ASSERT_EQ(container.readData(reinterpret_cast<uint8_t*>(data.data()), data.size()), data.size());
    std::ostringstream shown;
    // The mode is printed in octal to match the form users see, and int() makes a character-sized
    // variant print as a number.
    shown << entry.name << ' ' << std::oct << entry.mode << ' ' << int(entry.variant) << ' ' << data;
    entries.push_back(shown.str());
  }
  // The order follows the names, and only bin/tool3 has variant 3, from --variant bin/tool3=3;
  // bin/tool keeps its executable mode 0755.
  EXPECT_EQ(entries, (std::vector<std::string>{"bin/tool 100755 0 #!/bin/sh\n", "bin/tool3 100644 3 variant three"}));
  EXPECT_EQ(container.state(), package::Inflater::State::ended);
  EXPECT_EQ(stream.nextPart(), 9);
  // The last part is 9, and its length is exactly the 68 bytes asked for with --signature-size.
  EXPECT_EQ(stream.partLength(), 68u);
}

TEST_F(PkgtoolTest, BundlesMembersWithADefaultDisabledList) {
  ASSERT_EQ(run("build --name one --version 7.16 --signature-size 68 --output " + path("one.npk")).status, 0);
  // The second member is signed with SHA-256 and a larger slot, so the bundle's slots below can be
  // told apart.
  ASSERT_EQ(run("build --name two --version 7.16 --sha256 --signature-size 132 --output " + path("two.npk")).status, 0);
  ASSERT_EQ(run("bundle --name both --version 7.16.1 --default-disabled two --output " + path("both.npk") + " " +
                path("one.npk") + " " + path("two.npk"))
                .status,
            0);
  std::string bytes = readFile(path("both.npk"));
  TestSource source(bytes, SourceKind::file);
  package::PackageStream stream(source.fd(), true, nullptr);
  for (int t : {1, 18, 20, 9}) stream.addWantedType(t);
  // For a bundle, the first wanted part is 18, which readHeader reads as the bundle's own header,
  // in place of type 1.
  ASSERT_EQ(stream.nextPart(), 18);
  PackageInfo bundle;
  ASSERT_TRUE(package::readHeader(bundle, stream));
  EXPECT_EQ(bundle.name, "both");
  EXPECT_TRUE(bundle.noFileList);
  // After the bundle header, the stream stands at part 20, the list of members that are disabled
  // by default.
  ASSERT_EQ(stream.currentType(), 20);
  std::vector<PackageRef> disabled;
  ASSERT_TRUE(package::readList(stream, disabled));
  EXPECT_EQ(disabled, (std::vector<PackageRef>{{"two", 0, 0, 0}}));
  std::vector<std::string> members;
  // nextPart returns a negative value at the end; parts other than member headers, such as
  // signatures, are passed over.
  for (int type = stream.nextPart(); type >= 0; type = stream.nextPart()) {
    if (type != 1) continue;
    PackageInfo member;
    ASSERT_TRUE(package::readHeader(member, stream));
    members.push_back(member.name);
  }
  EXPECT_EQ(members, (std::vector<std::string>{"one", "two"}));
  // The slots are found in the raw bytes, in file order: one per member, each keeping the hash
  // kind its member was built with.
  std::vector<pkgwriter::SignatureSlot> slots = pkgwriter::signatureSlots(bytes);
  ASSERT_EQ(slots.size(), 2u);
  EXPECT_FALSE(slots[0].sha256);
  EXPECT_TRUE(slots[1].sha256);
}

TEST_F(PkgtoolTest, InspectShowsPartsEntriesAndDigestRanges) {
  mkdir(path("tree").c_str(), 0755);
  write("tree/f", "x");
  ASSERT_EQ(run("build --name p --version 7.16 --signature-size 68 --output " + path("p.npk") + " " + path("tree")).status,
            0);
  Result r = run("inspect " + path("p.npk"));
  EXPECT_EQ(r.status, 0);
  // The first part starts at offset 8, after the bytes that open the file.
  EXPECT_NE(r.out.find("@8 type 1 (package header) length 36"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("entry mode 100644 variant 0 size 1 \"f\""), std::string::npos) << r.out;
  size_t size = readFile(path("p.npk")).size();
  // The digest covers everything from offset 8 up to, but not including, the last 68 bytes, which
  // is the signature size given at build time.
  EXPECT_NE(r.out.find("SHA-1 over [8, " + std::to_string(size - 68) + ")"), std::string::npos) << r.out;

  // Dropping only the last byte must still be caught, and reported as "cut short" rather than as
  // "not a package file".
  write("cut.npk", readFile(path("p.npk")).substr(0, size - 1));
  r = run("inspect " + path("cut.npk"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "pkgtool inspect: " + path("cut.npk") + ": cut short\n");
}

TEST_F(PkgtoolTest, BuildErrors) {
  write("meta", "bogus 1\n");
  // The key line has a name but far fewer than the 64 hex characters the message asks for.
  write("bad.key", "legacy-private 00\n");
  mkdir(path("tree").c_str(), 0755);
  write("tree/f", "x");
  const std::string named = "build --name p --version 7.16 ";
  // Bad or missing options end with status 2; inputs that cannot be read or are refused end with
  // status 1.
  expectErrors({
      {"build --version 7.16 --output X", 2, "pkgtool build: --name is required\n"},
      {"build --name ../etc --version 7.16 --output X", 2, "pkgtool build: bad package name '../etc'\n"},
      {"build --name p --version 7.16q --output X", 2, "pkgtool build: bad version '7.16q'\n"},
      {named + "--dep 'a b' --output X", 2, "pkgtool build: bad name 'a b' in --dep\n"},
      {named + "--frobnicate --output X", 2, "pkgtool build: unknown option --frobnicate\n"},
      {named + "--output", 2, "pkgtool build: option --output needs a value\n"},
      {named, 2, "pkgtool build: --output is required\n"},
      {named + "--output X a b", 2, "pkgtool build: one directory at most\n"},
      {named + "--variant f=1 --output X", 2, "pkgtool build: --variant needs a directory\n"},
      {named + "--variant f --output X " + path("tree"), 2, "pkgtool build: bad --variant 'f' (PATH=N)\n"},
      {named + "--metadata " + path("meta") + " --output X", 2,
       "pkgtool build: " + path("meta") + ":1: unknown key 'bogus'\n"},
      {named + "--output X /no/such/dir", 1, "pkgtool build: cannot read /no/such/dir: No such file or directory\n"},
      {named + "--variant g=1 --output X " + path("tree"), 1, "pkgtool build: --variant names no entry: g\n"},
      {named + "--key /no/such.key --output X", 1,
       "pkgtool build: cannot open /no/such.key: No such file or directory\n"},
      {named + "--key " + path("bad.key") + " --output X", 1,
       "pkgtool build: " + path("bad.key") + ":1: expected a name and 64 hex characters\n"},
  });
}

TEST_F(PkgtoolTest, BundleErrors) {
  write("notpkg", "hello");
  ASSERT_EQ(run("build --name one --version 7.16 --output " + path("one.npk")).status, 0);
  ASSERT_EQ(run("build --name one --version 7.17 --output " + path("one-7.17.npk")).status, 0);
  const std::string bundle = "bundle --name b --version 7.16 --output " + path("b.npk") + " ";
  // Members are matched by name alone, so two versions of "one" count as the same member given
  // twice.
  expectErrors({
      {bundle + path("one.npk") + " " + path("one-7.17.npk"), 1,
       "pkgtool bundle: member \"one\" is given twice: " + path("one.npk") + " and " + path("one-7.17.npk") + "\n"},
      {bundle + "--default-disabled two " + path("one.npk"), 1,
       "pkgtool bundle: --default-disabled \"two\" names no member\n"},
      {"bundle --name b --version 7.16 --output X " + path("notpkg"), 1,
       "pkgtool bundle: " + path("notpkg") + ": not a package file\n"},
      {"bundle --name b --version 7.16 --output X", 2, "pkgtool bundle: no member packages given\n"},
      {"bundle --version 7.16 --output X " + path("notpkg"), 2, "pkgtool bundle: --name is required\n"},
      {"bundle --name b --version 7 --output X " + path("notpkg"), 2, "pkgtool bundle: bad version '7'\n"},
  });
}

TEST_F(PkgtoolTest, InspectErrors) {
  write("short", "hello");
  write("text", "a text file that is long enough to hold a header\n");
  // A file too short for a header and a file long enough but holding text get the same "not a
  // package file" message.
  expectErrors({
      {"inspect", 2, "pkgtool inspect: give exactly one package file\n"},
      {"inspect --bogus " + path("text"), 2, "pkgtool inspect: unknown option --bogus\n"},
      {"inspect " + path("short"), 1, "pkgtool inspect: " + path("short") + ": not a package file\n"},
      {"inspect " + path("text"), 1, "pkgtool inspect: " + path("text") + ": not a package file\n"},
      {"inspect " + path("missing"), 1,
       "pkgtool inspect: cannot open " + path("missing") + ": No such file or directory\n"},
  });
}

TEST_F(PkgtoolTest, DiffErrors) {
  write("text", "a text file that is long enough to hold a header\n");
  expectErrors({
      {"diff " + path("text"), 2, "pkgtool diff: give two package files\n"},
      {"diff --bogus " + path("text") + " " + path("text"), 2, "pkgtool diff: unknown option --bogus\n"},
      {"diff " + path("text") + " " + path("text"), 2, "pkgtool diff: " + path("text") + ": not a package file\n"},
  });
}

TEST_F(PkgtoolTest, UnknownCommandsAreUsageErrorsAndEveryCommandHasHelp) {
  Result r = run("frobnicate");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "pkgtool: unknown command 'frobnicate' (try pkgtool --help)\n");
  // An empty command line is a usage error too.
  EXPECT_EQ(run("").status, 2);
  for (const char* command : {"build", "bundle", "diff", "inspect", "keygen", "sign", "verify"}) {
    r = run(std::string(command) + " --help");
    EXPECT_EQ(r.status, 0);
    // rfind with position 0 checks that the help begins with the usage line for that command.
    EXPECT_EQ(r.out.rfind(std::string("usage: pkgtool ") + command, 0), 0u) << r.out;
  }
}

TEST_F(PkgtoolTest, InspectJsonCarriesEveryPartAndParses) {
  mkdir(path("tree").c_str(), 0755);
  write("tree/f", "x");
  write("meta", "note caf\xe9\n");
  // The build time comes from SOURCE_DATE_EPOCH when no option gives it.
  setenv("SOURCE_DATE_EPOCH", "1234", 1);
  Result built = run("build --name p --version 7.16beta2 --dep sys:7.1:7.17 --metadata " + path("meta") +
                     " --signature-size 68 --output " + path("p.npk") + " " + path("tree"));
  unsetenv("SOURCE_DATE_EPOCH");
  ASSERT_EQ(built.status, 0) << built.err;
  Result r = run("inspect --json " + path("p.npk"));
  ASSERT_EQ(r.status, 0) << r.err;
  nlohmann::json json = nlohmann::json::parse(r.out, nullptr, false);
  ASSERT_FALSE(json.is_discarded()) << r.out;
  EXPECT_EQ(json["kind"], "package");
  nlohmann::json& parts = json["parts"];
  // The package was built with a note (from the metadata file), a dependency, a tree and a
  // signature size, so each kind of part appears once.
  ASSERT_EQ(parts.size(), 5u) << r.out;  // header, note, deps, files, signature
  EXPECT_EQ(parts[0]["header"]["name"], "p");
  EXPECT_EQ(parts[0]["header"]["versionText"], "7.16beta2");
  EXPECT_EQ(parts[0]["header"]["buildTime"], 1234);
  EXPECT_NE(r.out.find("\"text\": \"caf\\u00e9\""), std::string::npos);  // a byte, not UTF-8
  EXPECT_EQ(parts[1]["text"], "caf\u00e9");
  // The upper bound of --dep sys:7.1:7.17 is shown as text next to its number.
  EXPECT_EQ(parts[2]["list"]["entries"][0]["maxText"], "7.17");
  nlohmann::json& entry = parts[3]["container"]["entries"][0];
  EXPECT_EQ(entry["name"], "f");
  EXPECT_EQ(entry["mode"], "100644");  // octal, as the text shows it
  EXPECT_EQ(entry["sha256"], "2d711642b726b04401627ca9fbac32f5c8530fb1903cc4db02258717921a4881");
  EXPECT_EQ(json["digests"][0]["hash"], "SHA-1");
  EXPECT_EQ(json["digests"][0]["begin"], 8);
  // One line for the file's own fields, then each part and each digest on a line of its own.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1 + 1 + 5 + 1 + 1) << r.out;
  // The file's own fields end on the first line, and the parts array opens on the next line with
  // the part at offset 8.
  EXPECT_NE(r.out.find(", \"cut\": false,\n \"parts\": [\n  {\"offset\": 8, \"type\": 1,"), std::string::npos) << r.out;
}

// Only regular files are entries: the installer makes the directories they need and installs
// nothing else, so anything else is named and refused, or packed with a warning when asked for.
TEST_F(PkgtoolTest, BuildPacksOnlyWhatTheInstallerInstallsUnlessToldOtherwise) {
  mkdir(path("tree").c_str(), 0755);
  mkdir(path("tree/etc").c_str(), 0755);
  // An empty directory with mode 0700 checks below that a directory entry keeps its own permission
  // bits.
  mkdir(path("tree/empty").c_str(), 0700);
  write("tree/etc/conf", "c");
  ASSERT_EQ(symlink("conf", path("tree/etc/link").c_str()), 0);
  ASSERT_EQ(mkfifo(path("tree/pipe").c_str(), 0600), 0);
  std::string build = "build --name p --version 7.16 --build-time 5 --output " + path("p.npk") + " ";
  const std::string unsignedWarning =
      "pkgtool build: warning: no --key: the package is unsigned, and the installer refuses it until 'pkgtool sign' "
      "signs it\n";
  // Each entry is named by its path and kind, in path order.
  const std::string named = "empty (empty directory), etc/link (symbolic link), pipe (pipe)";

  Result r = run(build + path("tree"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "pkgtool build: " + path("tree") + " holds 3 entries that the installer does not install: " + named +
                       "; leave them out, or give --pack-ignored to pack them anyway\n");
  // A refused build writes no output file at all, not even a partial one.
  EXPECT_FALSE(platform::exists(path("p.npk")));

  // A JSON null is returned when inspect's output fails to parse, so the size checks fail instead
  // of the test throwing.
  auto entries = [&] {
    Result inspected = run("inspect --json " + path("p.npk"));
    nlohmann::json json = nlohmann::json::parse(inspected.out, nullptr, false);
    // This package has no note or dependencies, so its files are the second part, not the fourth
    // as in the test above.
    return json.is_discarded() ? nlohmann::json() : json["parts"][1]["container"]["entries"];
  };
  r = run(build + "--pack-ignored " + path("tree"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "pkgtool build: warning: packed 3 entries that the installer ignores on the device: " + named +
                       "\n" + unsignedWarning);
  nlohmann::json all = entries();
  ASSERT_EQ(all.size(), 5u) << all;
  // A directory is an entry of size 0 with no content digest, so sha256 is null.
  EXPECT_EQ(all[0], nlohmann::json::parse(R"({"name": "empty", "mode": "040700", "variant": 0, "size": 0, "sha256": null})"));
  // With --pack-ignored the directory etc is packed too, ahead of its contents, which puts
  // etc/link at index 3.
  EXPECT_EQ(all[1]["name"], "etc");
  EXPECT_EQ(all[3]["name"], "etc/link");
  EXPECT_EQ(all[3]["mode"], "120777");
  // The pipe keeps its mode 0600 under a file type other than that of a regular file or a
  // directory.
  EXPECT_EQ(all[4]["mode"], "010600");

  // Once only a regular file is left, the build succeeds without --pack-ignored, and the directory
  // etc is no longer an entry.
  for (const char* odd : {"tree/etc/link", "tree/pipe"}) unlink(path(odd).c_str());
  rmdir(path("tree/empty").c_str());
  r = run(build + path("tree"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, unsignedWarning);
  all = entries();
  ASSERT_EQ(all.size(), 1u) << all;
  EXPECT_EQ(all[0]["name"], "etc/conf");
}

// An entry the installer would refuse makes the package broken on the device: the build names
// each, with the installer's own reason, and writes nothing.
TEST_F(PkgtoolTest, BuildRefusesByNameWhatTheInstallerRefuses) {
  // The tree puts a file inside var/pdb, which the build must refuse, beside an ordinary file.
  for (const char* dirName : {"tree", "tree/var", "tree/var/pdb", "tree/var/pdb/x"}) mkdir(path(dirName).c_str(), 0755);
  // A file name with a newline in it is made on purpose to trigger the files-list refusal.
  write("tree/a\nb", "1");
  write("tree/ok", "2");
  write("tree/var/pdb/x/version", "3");
  Result r = run("build --name p --version 7.16 --output " + path("p.npk") + " " + path("tree"));
  EXPECT_EQ(r.status, 1);
  // Each refused entry gets its own line with its reason, then one line giving the count; the file
  // ok is neither named nor packed.
  EXPECT_EQ(r.err, "pkgtool build: \"a\\nb\" holds a newline, which would break the files list\n"
                   "pkgtool build: \"var/pdb/x/version\" lies in the package database (/flash/var/pdb), which is the "
                   "installer's own\n"
                   "pkgtool build: " + path("tree") + " holds 2 entries that the installer refuses, as a broken package\n");
  EXPECT_FALSE(platform::exists(path("p.npk")));

  unlink(path("tree/a\nb").c_str());
  unlink(path("tree/var/pdb/x/version").c_str());
  // With the bad files gone, the empty directories var/pdb/x stay behind; --pack-ignored lets them
  // through with a warning.
  r = run("build --name p --version 7.16 --pack-ignored --output " + path("p.npk") + " " + path("tree"));
  EXPECT_EQ(r.status, 0) << r.err;  // the directories var/pdb are passed over by the installer
}

// Without --build-time a build is stamped with SOURCE_DATE_EPOCH, or else with the time of the build.
TEST_F(PkgtoolTest, BuildTimeIsPinnedOrReproducibleOrNow) {
  // -1 stands for a failed build or unreadable output, a value that none of the checks below
  // expects.
  auto builtAt = [&](const std::string& options) -> int64_t {
    Result r = run("build --name p --version 7.16 " + options + " --output " + path("p.npk"));
    if (r.status != 0) return -1;
    nlohmann::json json = nlohmann::json::parse(run("inspect --json " + path("p.npk")).out, nullptr, false);
    return json.is_discarded() ? -1 : json["parts"][0]["header"]["buildTime"].get<int64_t>();
  };
  unsetenv("SOURCE_DATE_EPOCH");
  // The stamp must fall between two clock reads taken before and after the build.
  int64_t before = std::time(nullptr);
  int64_t now = builtAt("");
  EXPECT_GE(now, before);
  EXPECT_LE(now, int64_t{std::time(nullptr)});
  EXPECT_EQ(builtAt("--build-time 7"), 7);
  setenv("SOURCE_DATE_EPOCH", "1234", 1);
  EXPECT_EQ(builtAt(""), 1234);
  // An explicit --build-time wins over SOURCE_DATE_EPOCH.
  EXPECT_EQ(builtAt("--build-time 7"), 7);
  setenv("SOURCE_DATE_EPOCH", "yesterday", 1);
  // A SOURCE_DATE_EPOCH that is not a number is a usage error, status 2, and no build takes place.
  expectErrors({{"build --name p --version 7.16 --output X", 2, "pkgtool build: bad SOURCE_DATE_EPOCH 'yesterday'\n"}});
  unsetenv("SOURCE_DATE_EPOCH");
}

// The completion offers every command and, for each, exactly the options it takes: each offered
// option is known to the command, and each option its help names that it knows is offered.
TEST_F(PkgtoolTest, BashCompletionOffersEveryCommandAndItsOptions) {
  if (std::system("bash -c true >/dev/null 2>&1") != 0) GTEST_SKIP() << "no bash";
  auto complete = [&](const std::string& words, int index) {
    // The script loads the completion, fills COMP_WORDS and COMP_CWORD as bash would, calls
    // _pkgtool, and prints COMPREPLY one word per line.
    write("complete.sh", std::string("source '") + PKGTOOL_COMPLETION + "'\nCOMP_WORDS=(" + words +
                             ")\nCOMP_CWORD=" + std::to_string(index) + "\n_pkgtool\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n");
    std::string command = "bash " + path("complete.sh") + " >" + path("words");
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::set<std::string> offered;
    std::istringstream lines(readFile(path("words")));
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty()) offered.insert(line);
    }
    return offered;
  };
  // An option counts as known when the command does not reply "unknown option", even if it then
  // fails for another reason, such as a missing value.
  auto isKnown = [&](const std::string& command, const std::string& option) {
    return run(command + " " + option).err.find("unknown option") == std::string::npos;
  };

  std::set<std::string> commands;
  std::istringstream usage(run("--help").out);
  for (std::string line; std::getline(usage, line);) {
    // Commands are the help lines indented by two spaces; "  build\tdescription" gives "build",
    // the text between the indent and the tab.
    if (line.rfind("  ", 0) == 0) commands.insert(line.substr(2, line.find('\t') - 2));
  }
  std::set<std::string> offeredCommands = complete("pkgtool ''", 1);
  // --help and --version are offered in the command position but are not commands, so they are
  // left out of the comparison.
  offeredCommands.erase("--help");
  offeredCommands.erase("--version");
  EXPECT_EQ(offeredCommands, commands);

  std::regex optionWord("--[a-z0-9][a-z0-9-]*");
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    std::set<std::string> offered = complete("pkgtool " + command + " --", 2);
    // erase returns the number of words removed, so this also checks that every command is offered
    // --help.
    EXPECT_TRUE(offered.erase("--help"));
    for (const std::string& option : offered) EXPECT_TRUE(isKnown(command, option)) << option;
    std::string help = run(command + " --help").out;
    for (std::sregex_iterator at(help.begin(), help.end(), optionWord), end; at != end; ++at) {
      std::string option = at->str();
      // A word in the help text that looks like an option but that the command refuses is skipped;
      // only known options must be offered.
      if (option != "--help" && !offered.count(option) && isKnown(command, option))
        ADD_FAILURE() << option << " is not offered";
    }
  }
}

// "-" is standard input wherever a file is read and standard output wherever one is written.
TEST_F(PkgtoolTest, ADashStandsForTheStandardStreams) {
  mkdir(path("tree").c_str(), 0755);
  write("tree/f", "x");
  std::string build = "build --name p --version 7.16 --build-time 5 --output ";
  ASSERT_EQ(run(build + path("p.npk") + " " + path("tree")).status, 0);
  // With --output -, the same package is written to standard output, byte for byte.
  Result r = run(build + "- " + path("tree"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, readFile(path("p.npk")));

  r = run("inspect - < " + path("p.npk"));
  EXPECT_EQ(r.status, 0) << r.err;
  // Standard input is named "-" in the report, and the report begins with its size in bytes.
  EXPECT_EQ(r.out.rfind("-: " + std::to_string(readFile(path("p.npk")).size()) + " bytes\n", 0), 0u) << r.out;
  EXPECT_EQ(run("diff " + path("p.npk") + " - < " + path("p.npk")).status, 0);
  // Standard input cannot be read twice, so naming "-" for both packages is a usage error.
  expectErrors({{"diff - - < " + path("p.npk"), 2, "pkgtool diff: standard input can be read only once\n"}});
}

TEST_F(PkgtoolTest, DiffNamesChangedFieldsAndFiles) {
  mkdir(path("old").c_str(), 0755);
  write("old/same", "same");
  write("old/gone", "gone");
  write("old/edited", "abc");
  write("old/mode", "m");
  mkdir(path("new").c_str(), 0755);
  write("new/same", "same");
  write("new/edited", "abd");
  write("new/mode", "m", 0755);
  write("new/fresh", "fresh!");
  std::string common = " --build-time 5 --signature-size 68 --output ";
  ASSERT_EQ(run("build --name p --version 7.16" + common + path("old.npk") + " " + path("old")).status, 0);
  // Besides the changed files, the new package has a new version and a dependency, so field
  // changes are reported too.
  ASSERT_EQ(run("build --name p --version 7.17 --dep system" + common + path("new.npk") + " " + path("new")).status, 0);

  Result r = run("diff " + path("old.npk") + " " + path("new.npk"));
  EXPECT_EQ(r.status, 1) << r.err;
  // Field changes come before file changes, and files are reported in name order; only the mode
  // bits of mode changed, and fresh is 6 bytes.
  EXPECT_EQ(r.out,
            "p: version: 7.16 -> 7.17\n"
            "p: deps: (none) -> system\n"
            "p: file gone: removed\n"
            "p: file edited: content\n"
            "p: file fresh: added (mode 100644, 6 bytes)\n"
            "p: file mode: mode 100644 -> 100755\n");
  r = run("diff " + path("old.npk") + " " + path("old.npk"));
  // Identical packages give status 0 and print nothing.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");

  // The same findings as JSON: a field's texts, a file's entries (null where it is absent).
  r = run("diff --json " + path("old.npk") + " " + path("new.npk"));
  EXPECT_EQ(r.status, 1) << r.err;
  nlohmann::json json = nlohmann::json::parse(r.out, nullptr, false);
  ASSERT_FALSE(json.is_discarded()) << r.out;
  EXPECT_EQ(json["same"], false);
  nlohmann::json& found = json["differences"];
  ASSERT_EQ(found.size(), 6u) << r.out;
  // A field that is only in the new package is "added", with a null old value.
  EXPECT_EQ(found[1], nlohmann::json::parse(R"({"what": "field", "package": "p", "bundle": false, "newPackage": null,
                                               "name": "deps", "change": "added", "old": null, "new": "system"})"));
  EXPECT_EQ(found[2]["change"], "removed");
  // A removed file has a null new entry.
  EXPECT_EQ(found[2]["new"], nullptr);
  EXPECT_EQ(found[5]["name"], "mode");
  EXPECT_EQ(found[5]["old"]["mode"], "100644");
  EXPECT_EQ(found[5]["new"]["mode"], "100755");
  r = run("diff --json " + path("old.npk") + " " + path("old.npk"));
  EXPECT_EQ(r.status, 0);
  // With no differences, the output is exactly this short form, with an empty array.
  EXPECT_EQ(r.out, "{\"old\": \"" + path("old.npk") + "\", \"new\": \"" + path("old.npk") +
                       "\", \"same\": true,\n \"differences\": []}\n");

  // Bundles: members are matched by name.
  ASSERT_EQ(run("build --name q --version 7.16" + common + path("q.npk")).status, 0);
  ASSERT_EQ(run("bundle --name b --version 7.16 --build-time 5 --output " + path("b1.npk") + " " + path("old.npk") +
                " " + path("q.npk")).status, 0);
  // b2 drops member q and marks p disabled by default, while p itself stays the same package as in
  // b1.
  ASSERT_EQ(run("bundle --name b --version 7.16 --build-time 5 --default-disabled p --output " + path("b2.npk") + " " +
                path("old.npk")).status, 0);
  r = run("diff " + path("b1.npk") + " " + path("b2.npk"));
  EXPECT_EQ(r.status, 1);
  // The unchanged member p is not reported; only the bundle's own field and the missing member
  // are.
  EXPECT_EQ(r.out, "bundle b: default-disabled: (none) -> p\nq: removed\n");

  // 20 bytes are cut from a full package, which diff reports as trouble with status 2, kept apart
  // from status 1 for differences.
  write("cut.npk", readFile(path("old.npk")).substr(0, 20));
  r = run("diff " + path("old.npk") + " " + path("cut.npk"));
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "pkgtool diff: " + path("cut.npk") + ": cut short\n");
  EXPECT_EQ(run("diff " + path("old.npk")).status, 2);
}

}  // namespace
