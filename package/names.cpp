// Name checks for package, member, relation and file entry names.
#include "package/names.h"

namespace package {

bool isValidRelationName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F) return false;
  }
  return true;
}

bool isValidPackageName(std::string_view name) {
  // "image" is the kept copy's name in the database directory, and the database reader
  // passes over names that begin with '.' (which takes in "." and "..").
  return isValidRelationName(name) && name[0] != '.' && name != "image" && name.find('/') == std::string_view::npos;
}

bool hasValidRelationNames(const std::vector<PackageRef>& list) {
  for (const PackageRef& ref : list) {
    if (!isValidRelationName(ref.name)) return false;
  }
  return true;
}

bool hasValidNames(const PackageInfo& info) {
  return isValidPackageName(info.name) && hasValidRelationNames(info.deps) &&
         hasValidRelationNames(info.provides) && hasValidRelationNames(info.conflicts);
}

static_assert(maxEntryNameBytes == 4095 && maxEntryComponentBytes == 255, "the reasons below name the bounds");

const char* unsafeEntryNameReason(std::string_view name) {
  if (name.empty()) return "is empty";
  if (name.size() > maxEntryNameBytes) return "is longer than 4095 bytes";
  if (name.find('\0') != std::string_view::npos) return "holds a NUL byte";
  if (name.find('\n') != std::string_view::npos) return "holds a newline, which would break the files list";
  size_t start = 0;
  std::string_view component;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    component = name.substr(start, end - start);
    if (component == "..") return "has a \"..\" component, which could leave the package's place";
    if (component.size() > maxEntryComponentBytes) return "has a component longer than 255 bytes";
    start = end + 1;
  }
  // The last component names the file itself: empty ("d/", "/") or "." would name a
  // directory, or the root of the tree.
  if (component.empty() || component == ".") return "names a directory (it ends in \"/\" or \".\")";
  return nullptr;
}

}  // namespace package
