// The scan of the download directories: package files read up to their headers.
#include "engine/downloads.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "console/messages.h"
#include "package/format.h"
#include "package/header.h"
#include "package/names.h"
#include "package/stream.h"
#include "platform/devicePaths.h"
#include "platform/fileSystem.h"
#include "platform/files.h"

namespace {

bool hasPackageSuffix(const std::string& path) {
  if (path.size() < 4) return false;
  std::string suffix = path.substr(path.size() - 4);
  return suffix == ".npk" || suffix == ".dpk";
}

// Reads the headers of a package file. The digest of a scanned file is never used, so the
// scan reads with hashing off and seeks past the file container. What is not a regular file
// (a FIFO, a socket, a device) is not a package file, and is never waited on.
bool readPackageFile(const std::string& path, PackageFile& file) {
  platform::UniqueFd fd = platform::openRegularFile(path);
  if (!fd.isOpen()) return false;
  package::PackageStream stream(fd.get(), false, nullptr);
  for (int type : {package::partBundle, package::partHeader, package::partTextBeforeArch, package::partArch,
                   package::partTextAfterArch, package::partNote, package::partDeps, package::partProvides,
                   package::partConflicts, package::partImage}) {
    stream.addWantedType(type);
  }
  stream.nextPart();
  struct stat st;
  if (platform::fs().fstat(fd.get(), st) == 0 && static_cast<uint64_t>(st.st_size) != stream.totalSize()) return false;
  file.noFileList = stream.currentType() == package::partBundle;
  if (!package::readHeader(file, stream) || !package::hasValidNames(file)) return false;
  if (!file.noFileList) return true;
  if (stream.currentType() == package::partImage) stream.nextPart();
  while (stream.currentType() == package::partHeader) {
    auto member = std::make_shared<PackageInfo>();
    if (!package::readHeader(*member, stream) || !package::hasValidNames(*member)) return false;
    file.members.push_back(std::move(member));
    if (stream.currentType() == package::partImage) stream.nextPart();
  }
  return !file.members.empty();
}

}  // namespace

void scanPackageDir(Console& console, const std::string& dir, PackageFiles& list) {
  std::vector<std::string> names;
  if (!platform::fs().listDirectory(dir, names)) return;
  for (const std::string& name : names) {
    if (name.empty() || name[0] == '.') continue;
    std::string path = dir + name;
    if (!hasPackageSuffix(path)) continue;
    auto file = std::make_unique<PackageFile>();
    file->path = path;
    if (readPackageFile(path, *file)) list.push_back(std::move(file));
    else error(console, "broken package %s", name.c_str());
  }
}

PackageFiles findDownloads(Console& console) {
  PackageFiles found;
  if (!platform::exists(platform::downloadIgnoreMarker)) scanPackageDir(console, platform::downloadDir, found);
  if (found.empty()) scanPackageDir(console, platform::flashDownloadDir, found);
  if (found.empty()) scanPackageDir(console, platform::flashPackageDir, found);
  return found;
}

bool readDowngradeFloor(uint32_t& floor) {
  std::string text;
  if (!platform::readRegularFile(platform::downgradeMarker, text, 4096)) return false;
  floor = 0;
  uint64_t number = 0;
  size_t i = text.find_first_not_of(" \t\n\r\f\v");
  size_t digits = 0;
  for (; i != std::string::npos && i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
    number = number * 10 + static_cast<unsigned>(text[i] - '0');
    if (number > 0xFFFFFFFFu) return true;  // a number that does not fit reads as no number
  }
  if (digits) floor = static_cast<uint32_t>(number);
  return true;
}
