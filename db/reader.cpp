// The database reader: loads the installed packages from their stored images and package
// directories at start-up. It never changes the database and prints at most one warning.
#include <fcntl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <set>
#include <string>

#include "console/messages.h"
#include "db/database.h"
#include "records/relations.h"
#include "package/format.h"
#include "package/header.h"
#include "package/names.h"
#include "package/stream.h"
#include "platform/devicePaths.h"
#include "platform/fileSystem.h"
#include "platform/files.h"

using platform::fs;

namespace {

// A database file is written by us and small; anything longer than this in one word or
// line is damage, and is not allowed to take memory.
constexpr size_t maxTokenBytes = 64 * 1024;

bool isSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Reads a text file the way formatted stream extraction does: words are runs of
// non-blank bytes, numbers are taken digit by digit and stop at the first other byte,
// and any blank separates fields. Silent.
class TextScanner {
 public:
  // What is not a regular file reads as absent, and is never waited on.
  explicit TextScanner(const std::string& path) : fd(platform::openRegularFile(path)) {}

  bool isOpen() const { return fd.isOpen(); }
  // A read error or an overlong word or line was met: the file is damaged, not just short.
  bool damaged() const { return hasDamage; }

  bool readWord(std::string& word) {
    word.clear();
    skipBlanks();
    while (peek() >= 0 && !isSpace(peek())) {
      if (word.size() == maxTokenBytes) return fail();
      word += static_cast<char>(get());
    }
    return !word.empty();
  }

  bool readUnsigned(uint32_t& value) {
    skipBlanks();
    if (peek() == '+') get();
    uint64_t magnitude = 0;
    if (!readDigits(magnitude) || magnitude > UINT32_MAX) return false;
    value = static_cast<uint32_t>(magnitude);
    return true;
  }

  bool readSigned(int32_t& value) {
    skipBlanks();
    bool negative = peek() == '-';
    if (negative || peek() == '+') get();
    uint64_t magnitude = 0;
    if (!readDigits(magnitude) || magnitude > (negative ? 2147483648u : 2147483647u)) return false;
    value = static_cast<int32_t>(negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude));
    return true;
  }

  // The next line without its "\n"; a last line without one counts. False at the end.
  bool readLine(std::string& line) {
    line.clear();
    if (peek() < 0) return false;
    for (int c = get(); c >= 0 && c != '\n'; c = get()) {
      if (line.size() == maxTokenBytes) return fail();
      line += static_cast<char>(c);
    }
    return true;
  }

 private:
  bool fail() {
    hasDamage = true;
    end = position = 0;
    atEnd = true;
    return false;
  }

  // Digits up to the first other byte; values beyond 32 bits are kept saturated.
  bool readDigits(uint64_t& magnitude) {
    bool any = false;
    while (peek() >= '0' && peek() <= '9') {
      magnitude = std::min<uint64_t>(magnitude * 10 + static_cast<uint64_t>(get() - '0'), UINT64_C(1) << 40);
      any = true;
    }
    return any;
  }

  void skipBlanks() {
    while (peek() >= 0 && isSpace(peek())) get();
  }

  int peek() {
    if (position == end && !refill()) return -1;
    return static_cast<unsigned char>(buffer[position]);
  }

  int get() {
    int c = peek();
    if (c >= 0) ++position;
    return c;
  }

  bool refill() {
    if (atEnd || !fd.isOpen()) return false;
    for (;;) {
      ssize_t n = fs().read(fd.get(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (n < 0) hasDamage = true;
        atEnd = true;
        return false;
      }
      position = 0;
      end = static_cast<size_t>(n);
      return true;
    }
  }

  platform::UniqueFd fd;
  char buffer[4096];
  size_t position = 0;
  size_t end = 0;
  bool atEnd = false;
  bool hasDamage = false;
};

// The metadata files of a package that no image described.
void readMetadataFiles(PackageRecord& record, const std::string& dir) {
  TextScanner version(dir + platform::dbFile::version);
  if (!version.readUnsigned(record.version) || !version.readUnsigned(record.buildTime)) record.action = actionUninstall;

  if (!readRelationList(dir + platform::dbFile::deps, record.deps, false)) record.action = actionUninstall;
  if (!readRelationList(dir + platform::dbFile::provides, record.provides, true)) record.action = actionUninstall;
  if (!readRelationList(dir + platform::dbFile::conflicts, record.conflicts, false)) record.action = actionUninstall;

  TextScanner bundle(dir + platform::dbFile::bundle);
  std::string bundleName;
  if (bundle.readWord(bundleName)) {
    record.bundle.name = bundleName;
    record.bundle.minVersion = 0;
    record.bundle.maxVersion = 0;
    // A bundle member lives in its bundle's image; without one it cannot stay.
    record.action = actionUninstall;
  }
}

void readFileList(PackageRecord& record, const std::string& path) {
  TextScanner files(path);
  std::string line;
  while (files.readLine(line)) {
    if (line.empty()) continue;
    if (line[0] != '/') line.insert(0, 1, '/');
    record.files.insert(line);
  }
}

void readStateFiles(PackageRecord& record, const std::string& dir) {
  record.userChoice = false;
  TextScanner disabled(dir + platform::dbFile::disabled);
  record.disabled = disabled.isOpen();
  if (record.disabled) {
    std::string line;
    disabled.readLine(line);
    record.userChoice = line != "auto";
  } else if (TextScanner(dir + platform::dbFile::enabled).isOpen()) {
    record.userChoice = true;
  }
}

void readSchedule(PackageRecord& record) {
  TextScanner schedule(platform::schedulePath(scheduleKey(record.name)));
  std::string word;
  if (!schedule.readWord(word)) return;
  if (word == "uninstall") {
    record.action = actionUninstall;
  } else if (word == "enable") {
    record.action = actionEnable;
    record.userChoice = true;
  } else if (word == "disable") {
    record.action = actionDisable;
    record.userChoice = true;
  }
}

// Not a package directory: a hidden entry, or the kept copy of a package read from standard
// input (no package may bear its name).
bool isHidden(const std::string& entry) { return entry.empty() || entry[0] == '.' || entry == platform::dbFile::image; }

// A header whose name could not be a directory of the database (empty, "..", a "/") is
// treated as unreadable: such a name must never become a path that is later removed.
bool readImageHeader(PackageRecord& record, package::PackageStream& stream) {
  return package::readHeader(record, stream) && package::isValidPackageName(record.name);
}

bool hasValidImageName(const PackageRecord& record) { return package::isValidPackageName(record.name); }

// Appends the record of one image, or for a bundle its members in file order and then the
// bundle. A record whose header gave nothing keeps the entry's name and version 0, so that
// its metadata files describe it.
void loadImage(InstalledPackages& installed, const std::string& entry, int fd) {
  package::PackageStream stream(fd, false, nullptr);
  for (int type : {package::partBundle, package::partHeader, package::partTextBeforeArch, package::partNote,
                   package::partDeps, package::partProvides, package::partConflicts}) {
    stream.addWantedType(type);
  }
  stream.nextPart();

  auto record = std::make_unique<PackageRecord>(entry);
  if (stream.currentType() == package::partBundle) {
    package::readHeader(*record, stream);
    if (!hasValidImageName(*record)) {
      installed.push_back(std::make_unique<PackageRecord>(entry));
      return;
    }
    PackageRef bundle{record->name, record->version, record->version, 0};
    // The bundle's own other parts are not wanted, so each step lands on the next member's header.
    while (stream.currentType() == package::partHeader) {
      auto member = std::make_unique<PackageRecord>("");
      if (!readImageHeader(*member, stream)) break;
      member->bundle = bundle;
      installed.push_back(std::move(member));
    }
  } else {
    package::readHeader(*record, stream);
    if (!hasValidImageName(*record)) record = std::make_unique<PackageRecord>(entry);
  }
  installed.push_back(std::move(record));
}

}  // namespace

std::string scheduleKey(const std::string& name) {
  std::string key;
  for (char c : name) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '-') key += c;
  }
  return key;
}

bool readRelationList(const std::string& path, std::vector<PackageRef>& list, bool withTag) {
  TextScanner in(path);
  for (;;) {
    PackageRef ref;
    if (!in.readWord(ref.name)) return !in.damaged();  // a missing file reads as an empty list
    if (!in.readUnsigned(ref.minVersion) || !in.readUnsigned(ref.maxVersion)) return false;
    if (withTag && !in.readSigned(ref.tag)) return false;
    list.push_back(std::move(ref));
  }
}

void readPackageDir(PackageRecord& record) {
  const std::string dir = packageDbDir(record);
  struct stat st;
  // Anything but a regular file reads as absent.
  bool hasFileList = fs().stat(dir + platform::dbFile::files, st) == 0 && S_ISREG(st.st_mode);
  if (record.version == 0) {
    readMetadataFiles(record, dir);
    record.noFileList = !hasFileList;
  }
  // Read for image packages too, so that removing any package removes its files.
  if (hasFileList) readFileList(record, dir + platform::dbFile::files);
  readStateFiles(record, dir);
  if (!hasNoVersion(record)) readSchedule(record);
}

bool loadImages(InstalledPackages& installed, const std::string& directory, bool fromDirectory) {
  // Both image places are named after the package directories, so the database directory is listed for either.
  std::vector<std::string> entries;
  if (!fs().listDirectory(platform::databaseDir, entries)) return false;
  for (const std::string& entry : entries) {
    if (isHidden(entry)) continue;
    std::string path =
        fromDirectory ? directory + entry : platform::databaseDir + entry + "/" + platform::dbFile::image;
    platform::UniqueFd image = platform::openRegularFile(path);
    if (!image.isOpen()) continue;
    loadImage(installed, entry, image.get());
  }
  return true;
}

void openRepository(InstalledPackages& installed, Console& console) {
  if (!loadImages(installed, platform::databaseDir, false)) {
    warning(console, "could not open repo");
    return;
  }
  loadImages(installed, platform::storedImagesDir, true);

  std::vector<std::string> entries;
  if (!fs().listDirectory(platform::databaseDir, entries)) return;
  std::set<std::string> loaded;
  for (const auto& record : installed) {
    readPackageDir(*record);
    loaded.insert(record->name);
  }
  for (const std::string& entry : entries) {
    if (isHidden(entry) || loaded.count(entry)) continue;
    auto record = std::make_unique<PackageRecord>(entry);
    readPackageDir(*record);
    installed.push_back(std::move(record));
  }
}
