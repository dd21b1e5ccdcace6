// Test-only: the file system in memory that knows what a power cut would leave.
#include "tests/support/crashFileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace testsupport {

namespace {

// Applied to the modes that open and mkdir create with, so a file asked for with 0666 gets 0644
// and a directory asked for with 0777 gets 0755.
constexpr mode_t umaskBits = 022;
// The root directory is the first node the constructor makes, so it always has index 0.
constexpr int rootNode = 0;
// The device of the tree under the root; isRamDisk treats every other device number as a RAM disk,
// and the constructor gives "/ram" and "/tmp" devices 2 and 3.
constexpr int persistentDevice = 1;

// Splits on '/', dropping empty parts and ".", but keeping ".." for resolve to handle: "/a//./b/"
// gives {"a", "b"}. Looping while start <= size lets the part after the last slash be taken before
// start runs past the end.
std::vector<std::string> components(const std::string& path) {
  std::vector<std::string> parts;
  for (size_t start = 0; start <= path.size();) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start && path.compare(start, end - start, ".") != 0) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// Matches a last name of exactly nine characters, "tmp" followed by six letters or digits, the
// shape mkstemp gives a "tmpXXXXXX" template. With no slash, rfind gives npos, and npos + 1 wraps
// to 0, so the whole path is taken as the name.
bool isTemporaryName(const std::string& path) {
  std::string name = path.substr(path.rfind('/') + 1);
  return name.size() == 9 && name.compare(0, 3, "tmp") == 0 &&
         std::all_of(name.begin() + 3, name.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

}  // namespace

// Node 0 is the root on device 1; the loop's pre-increment gives "/ram" device 2 and "/tmp" device
// 3.
CrashFileSystem::CrashFileSystem() {
  newNode('d', 0755, persistentDevice);
  int device = persistentDevice;
  for (const char* mount : {"ram", "tmp"}) {
    int node = newNode('d', 0755, ++device);
    nodes[rootNode].entries[mount] = node;
  }
}

// The map is sorted, so a directory's path comes before the paths below it and its node exists by
// the time they are placed. An entry whose parent is missing is skipped, and one that already
// exists (such as "/ram") only takes the mode. Content goes into both data and durable, so it
// survives a power cut. New nodes take their parent's device.
CrashFileSystem::CrashFileSystem(const Image& image) : CrashFileSystem() {
  for (const auto& [path, entry] : image) {
    Place place;
    if (!resolve(path, false, place) || place.parent < 0) continue;
    if (place.node >= 0) {
      nodes[static_cast<size_t>(place.node)].mode = entry.mode;
      continue;
    }
    int node = newNode(entry.type, entry.mode, nodes[static_cast<size_t>(place.parent)].device);
    nodes[static_cast<size_t>(node)].data = nodes[static_cast<size_t>(node)].durable = entry.content;
    nodes[static_cast<size_t>(node)].linkText = entry.linkText;
    nodes[static_cast<size_t>(place.parent)].entries[place.name] = node;
  }
}

// Nodes are only ever appended, never erased, so an index stays valid after unlink or rename drops
// the name that led to it. The mode keeps only the permission bits.
int CrashFileSystem::newNode(char type, mode_t mode, int device) {
  Node node;
  node.type = type;
  node.mode = mode & 07777;
  node.device = device;
  nodes.push_back(std::move(node));
  return static_cast<int>(nodes.size() - 1);
}

// Walks the parts from the root, keeping the directories passed and their names so ".." can step
// back; ".." at the root stays at the root. The last part need not exist: place then holds its
// parent and name with node -1, for callers that create there. A path ending in ".." leaves parent
// at -1.
bool CrashFileSystem::resolve(const std::string& path, bool followLast, Place& place, int depth) const {
  if (depth > 8) {
    errno = ELOOP;
    return false;
  }
  const std::vector<std::string> parts = components(path);
  std::vector<int> dirs{rootNode};
  std::vector<std::string> names;
  place = Place{};
  if (parts.empty()) {
    place.node = rootNode;
    return true;
  }
  for (size_t i = 0; i < parts.size(); ++i) {
    const Node& dir = nodes[static_cast<size_t>(dirs.back())];
    if (dir.type != 'd') {
      errno = ENOTDIR;
      return false;
    }
    const bool isLast = i + 1 == parts.size();
    if (parts[i] == "..") {
      if (dirs.size() > 1) {
        dirs.pop_back();
        names.pop_back();
      }
      if (isLast) place.node = dirs.back();
      continue;
    }
    auto it = dir.entries.find(parts[i]);
    int found = it == dir.entries.end() ? -1 : it->second;
    // A link in the middle of a path is always followed; the last one only when followLast is set.
    // Relative link text is joined to the link's own directory: "/flash/cur" holding "v2", with
    // the path "/flash/cur/x", goes on as "/flash/v2/x". Each hop adds one to depth.
    if (found >= 0 && nodes[static_cast<size_t>(found)].type == 'l' && (!isLast || followLast)) {
      // Go on from the link's target: the rest of the path is taken below it.
      const std::string& text = nodes[static_cast<size_t>(found)].linkText;
      std::string next = text.size() && text[0] == '/' ? text : "";
      if (next.empty()) {
        for (const std::string& name : names) next += "/" + name;
        next += "/" + text;
      }
      for (size_t j = i + 1; j < parts.size(); ++j) next += "/" + parts[j];
      return resolve(next, followLast, place, depth + 1);
    }
    if (isLast) {
      place.parent = dirs.back();
      place.name = parts[i];
      place.node = found;
      return true;
    }
    if (found < 0) {
      errno = ENOENT;
      return false;
    }
    dirs.push_back(found);
    names.push_back(parts[i]);
  }
  return true;
}

// Inode numbers are the node index plus one, so none is 0. A link's size is its text length.
// Blocks are 512-byte units rounded up: 1000 bytes give 2.
void CrashFileSystem::fillStat(int node, struct stat& st) const {
  const Node& n = nodes[static_cast<size_t>(node)];
  st = {};
  st.st_mode = n.mode | (n.type == 'd' ? S_IFDIR : n.type == 'l' ? S_IFLNK : S_IFREG);
  st.st_size = static_cast<off_t>(n.type == 'l' ? n.linkText.size() : n.data.size());
  st.st_dev = static_cast<dev_t>(n.device);
  st.st_ino = static_cast<ino_t>(node + 1);
  st.st_nlink = n.type == 'd' ? 2 : 1;
  // Everything here is this process's own, as the files an installer made are on the device.
  st.st_uid = ::geteuid();
  st.st_gid = ::getegid();
  st.st_blksize = 4096;
  st.st_blocks = (st.st_size + 511) / 512;
}

// Does nothing unless recording. The set keeps each distinct tree once, so changeCount can exceed
// the number of images.
void CrashFileSystem::changed() {
  if (!recording) return;
  ++changeCount;
  images.insert(image(true));
  images.insert(powerCutImage());
}

// Depth-first. A link's mode is stored as 0, so trees compare without it. A RAM disk's directory
// is still listed but not descended when withRamDisks is false, so "/ram" shows up empty, as a
// power cut leaves it.
void CrashFileSystem::collect(int node, const std::string& path, bool withRamDisks, bool durableOnly,
                              Image& out) const {
  const Node& dir = nodes[static_cast<size_t>(node)];
  for (const auto& [name, child] : dir.entries) {
    const Node& n = nodes[static_cast<size_t>(child)];
    std::string childPath = path + "/" + name;
    Entry& entry = out[childPath];
    entry.type = n.type;
    entry.mode = n.type == 'l' ? 0 : n.mode;
    if (n.type == 'f') entry.content = durableOnly ? n.durable : n.data;
    entry.linkText = n.linkText;
    if (n.type != 'd') continue;
    if (!withRamDisks && isRamDisk(n.device)) continue;
    collect(child, childPath, withRamDisks, durableOnly, out);
  }
}

CrashFileSystem::Image CrashFileSystem::image(bool withRamDisks) const {
  Image out;
  collect(rootNode, "", withRamDisks, false, out);
  return out;
}

CrashFileSystem::Image CrashFileSystem::powerCutImage() const {
  Image out;
  collect(rootNode, "", false, true, out);
  return out;
}

// Copies each node's data into durable; directories and links carry none, so only files change.
void CrashFileSystem::makeDurable() {
  for (Node& n : nodes) n.durable = n.data;
}

// Seeds the set with the current two trees, so the starting state counts as one outcome even if
// nothing changes.
void CrashFileSystem::startRecording() {
  recording = true;
  changeCount = 0;
  images.clear();
  images.insert(image(true));
  images.insert(powerCutImage());
}

void CrashFileSystem::stopRecording() { recording = false; }

// Also rewinds, so reads start again from the first byte.
void CrashFileSystem::setStandardInput(std::string bytes) {
  standardInput = std::move(bytes);
  standardInputRead = 0;
}

// Keyed by the device of the node the path resolves to, so any path on that file system sets it; a
// path that does not exist is ignored.
void CrashFileSystem::setFreeBytes(const std::string& mountPoint, uint64_t bytes) {
  Place place;
  if (resolve(mountPoint, true, place) && place.node >= 0) freeBytes[nodes[static_cast<size_t>(place.node)].device] = bytes;
}

// O_EXCL turns off following a final link, so an existing link gives EEXIST. O_CREAT on an
// existing file without O_EXCL opens it and counts no change. O_TRUNC clears durable as well as
// data.
int CrashFileSystem::open(const std::string& path, int flags, mode_t mode) {
  const bool creates = (flags & O_CREAT) != 0;
  const bool exclusive = creates && (flags & O_EXCL);
  const bool writes = (flags & O_ACCMODE) != O_RDONLY;
  Place place;
  if (!resolve(path, !(flags & O_NOFOLLOW) && !exclusive, place)) return -1;
  int node = place.node;
  if (node < 0) {
    if (!creates) {
      errno = ENOENT;
      return -1;
    }
    node = newNode('f', mode & ~umaskBits, nodes[static_cast<size_t>(place.parent)].device);
    nodes[static_cast<size_t>(place.parent)].entries[place.name] = node;
    changed();
  } else {
    Node& n = nodes[static_cast<size_t>(node)];
    if (exclusive) {
      errno = EEXIST;
      return -1;
    }
    if (n.type == 'l') {
      errno = ELOOP;
      return -1;
    }
    if (n.type == 'd' && writes) {
      errno = EISDIR;
      return -1;
    }
    if ((flags & O_DIRECTORY) && n.type != 'd') {
      errno = ENOTDIR;
      return -1;
    }
    if ((flags & O_TRUNC) && writes && n.type == 'f') {
      // The size is journaled with the directory operations; the data after it is not.
      n.data.clear();
      n.durable.clear();
      changed();
    }
  }
  // Descriptors count up from 100 and are never reused; descriptor 0 is not in files and is served
  // by read alone.
  int fd = nextFd++;
  files[fd] = OpenFile{node, 0, flags};
  return fd;
}

// Descriptor 0 reads from the standard-input bytes and returns 0 once they are used up; the others
// read at the descriptor's offset and advance it.
ssize_t CrashFileSystem::read(int fd, void* buffer, size_t size) {
  if (fd == STDIN_FILENO) {
    size_t n = std::min(size, standardInput.size() - standardInputRead);
    std::memcpy(buffer, standardInput.data() + standardInputRead, n);
    standardInputRead += n;
    return static_cast<ssize_t>(n);
  }
  auto it = files.find(fd);
  if (it == files.end()) {
    errno = EBADF;
    return -1;
  }
  ssize_t n = pread(fd, buffer, size, it->second.offset);
  if (n > 0) it->second.offset += n;
  return n;
}

// An offset at or past the end reads 0 bytes; the descriptor's offset is left alone.
ssize_t CrashFileSystem::pread(int fd, void* data, size_t size, off_t offset) {
  auto it = files.find(fd);
  if (it == files.end()) {
    errno = EBADF;
    return -1;
  }
  const Node& n = nodes[static_cast<size_t>(it->second.node)];
  if (n.type == 'd') {
    errno = EISDIR;
    return -1;
  }
  if (static_cast<size_t>(offset) >= n.data.size()) return 0;
  size_t count = std::min(size, n.data.size() - static_cast<size_t>(offset));
  std::memcpy(data, n.data.data() + offset, count);
  return static_cast<ssize_t>(count);
}

// O_APPEND moves the offset to the end before each write. Writing past the end pads with zero
// bytes: 2 bytes at offset 10 of a 4-byte file give 12 bytes, 4 through 9 zero. Only data changes;
// durable waits for a sync.
ssize_t CrashFileSystem::write(int fd, const void* data, size_t size) {
  auto it = files.find(fd);
  if (it == files.end() || (it->second.flags & O_ACCMODE) == O_RDONLY) {
    errno = EBADF;
    return -1;
  }
  Node& n = nodes[static_cast<size_t>(it->second.node)];
  if (it->second.flags & O_APPEND) it->second.offset = static_cast<off_t>(n.data.size());
  size_t at = static_cast<size_t>(it->second.offset);
  if (n.data.size() < at + size) n.data.resize(at + size, '\0');
  n.data.replace(at, size, static_cast<const char*>(data), size);
  it->second.offset += static_cast<off_t>(size);
  changed();
  return static_cast<ssize_t>(size);
}

// Any whence other than SEEK_SET or SEEK_CUR counts from the end. Seeking past the end is allowed;
// a later write pads the gap.
off_t CrashFileSystem::lseek(int fd, off_t offset, int whence) {
  auto it = files.find(fd);
  if (it == files.end()) {
    errno = EBADF;
    return -1;
  }
  off_t base = whence == SEEK_SET ? 0
               : whence == SEEK_CUR ? it->second.offset
                                    : static_cast<off_t>(nodes[static_cast<size_t>(it->second.node)].data.size());
  if (base + offset < 0) {
    errno = EINVAL;
    return -1;
  }
  return it->second.offset = base + offset;
}

int CrashFileSystem::fstat(int fd, struct stat& st) {
  auto it = files.find(fd);
  if (it == files.end()) {
    errno = EBADF;
    return -1;
  }
  fillStat(it->second.node, st);
  return 0;
}

int CrashFileSystem::fchmod(int fd, mode_t mode) {
  auto it = files.find(fd);
  if (it == files.end()) {
    errno = EBADF;
    return -1;
  }
  nodes[static_cast<size_t>(it->second.node)].mode = mode & 07777;
  changed();
  return 0;
}

// Makes only this file's data durable; directory operations already count as journaled.
int CrashFileSystem::fsync(int fd) {
  auto it = files.find(fd);
  if (it == files.end()) {
    errno = EBADF;
    return -1;
  }
  Node& n = nodes[static_cast<size_t>(it->second.node)];
  n.durable = n.data;
  changed();
  return 0;
}

// Durable is only ever shortened: with durable "abcdef", truncating to 3 leaves "abc", while
// growing the file extends data alone.
int CrashFileSystem::ftruncate(int fd, off_t length) {
  auto it = files.find(fd);
  if (it == files.end() || (it->second.flags & O_ACCMODE) == O_RDONLY) {
    errno = EBADF;
    return -1;
  }
  Node& n = nodes[static_cast<size_t>(it->second.node)];
  n.data.resize(static_cast<size_t>(length), '\0');
  if (n.durable.size() > static_cast<size_t>(length)) n.durable.resize(static_cast<size_t>(length));
  changed();
  return 0;
}

// A second close of the same descriptor gives EBADF.
int CrashFileSystem::close(int fd) {
  if (files.erase(fd) == 0) {
    errno = EBADF;
    return -1;
  }
  return 0;
}

int CrashFileSystem::statAt(const std::string& path, bool followLast, struct stat& st) {
  Place place;
  if (!resolve(path, followLast, place)) return -1;
  if (place.node < 0) {
    errno = ENOENT;
    return -1;
  }
  fillStat(place.node, st);
  return 0;
}

int CrashFileSystem::stat(const std::string& path, struct stat& st) { return statAt(path, true, st); }

int CrashFileSystem::lstat(const std::string& path, struct stat& st) { return statAt(path, false, st); }

// Without setFreeBytes, reports 2^32 free bytes out of 2^33, in 4096-byte blocks: 1048576 free of
// 2097152. A set value is rounded down to whole blocks, so 10000 bytes give 2.
int CrashFileSystem::statfs(const std::string& path, struct statfs& st) {
  Place place;
  if (!resolve(path, true, place)) return -1;
  if (place.node < 0) {
    errno = ENOENT;
    return -1;
  }
  int device = nodes[static_cast<size_t>(place.node)].device;
  auto it = freeBytes.find(device);
  uint64_t free = it == freeBytes.end() ? (uint64_t(1) << 32) : it->second;
  st = {};
  st.f_type = 0xEF53;
  st.f_bsize = 4096;
  st.f_blocks = (uint64_t(1) << 33) / 4096;
  st.f_bfree = st.f_bavail = free / 4096;
  st.f_namelen = 255;
  return 0;
}

// The six X's become base-62 digits of a rising counter, least significant first: counter 1 gives
// "tmpbaaaaa". O_EXCL makes a taken name fail with EEXIST and move on to the next counter value;
// any other error returns at once.
int CrashFileSystem::mkstemp(std::string& path) {
  if (path.size() < 6 || path.compare(path.size() - 6, 6, "XXXXXX") != 0) {
    errno = EINVAL;
    return -1;
  }
  static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (int attempt = 0; attempt < 1000; ++attempt) {
    long n = ++nameCounter;
    std::string candidate = path;
    for (size_t i = candidate.size() - 6; i < candidate.size(); ++i, n /= 62) candidate[i] = letters[n % 62];
    int fd = open(candidate, O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd >= 0) {
      path = candidate;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

// Follows a final link and changes its target's mode.
int CrashFileSystem::chmod(const std::string& path, mode_t mode) {
  Place place;
  if (!resolve(path, true, place)) return -1;
  if (place.node < 0) {
    errno = ENOENT;
    return -1;
  }
  nodes[static_cast<size_t>(place.node)].mode = mode & 07777;
  changed();
  return 0;
}

// Does not follow a final link, so an existing link gives EEXIST.
int CrashFileSystem::mkdir(const std::string& path, mode_t mode) {
  Place place;
  if (!resolve(path, false, place)) return -1;
  if (place.node >= 0) {
    errno = EEXIST;
    return -1;
  }
  int node = newNode('d', mode & ~umaskBits, nodes[static_cast<size_t>(place.parent)].device);
  nodes[static_cast<size_t>(place.parent)].entries[place.name] = node;
  changed();
  return 0;
}

// Neither side follows a final link, so renaming a link moves the link itself. The root and paths
// ending in ".." have no parent and give EBUSY. A move between devices, such as from "/ram" to
// "/flash", gives EXDEV. Renaming a path onto itself succeeds and counts no change.
int CrashFileSystem::rename(const std::string& from, const std::string& to) {
  Place source, target;
  if (!resolve(from, false, source) || !resolve(to, false, target)) return -1;
  if (source.node < 0 || source.parent < 0 || target.parent < 0) {
    errno = source.node < 0 ? ENOENT : EBUSY;
    return -1;
  }
  const Node& moving = nodes[static_cast<size_t>(source.node)];
  if (moving.device != nodes[static_cast<size_t>(target.parent)].device) {
    errno = EXDEV;
    return -1;
  }
  if (target.node == source.node) return 0;
  if (target.node >= 0) {
    const Node& replaced = nodes[static_cast<size_t>(target.node)];
    if (moving.type == 'd' && replaced.type != 'd') {
      errno = ENOTDIR;
      return -1;
    }
    if (moving.type != 'd' && replaced.type == 'd') {
      errno = EISDIR;
      return -1;
    }
    if (replaced.type == 'd' && !replaced.entries.empty()) {
      errno = ENOTEMPTY;
      return -1;
    }
  }
  int node = source.node;
  nodes[static_cast<size_t>(source.parent)].entries.erase(source.name);
  // Assigning the name drops whatever node it held, which is how an existing target is replaced.
  nodes[static_cast<size_t>(target.parent)].entries[target.name] = node;
  changed();
  return 0;
}

// The link text is stored as given; a link to nothing is allowed.
int CrashFileSystem::symlink(const std::string& linkText, const std::string& path) {
  Place place;
  if (!resolve(path, false, place)) return -1;
  if (place.node >= 0) {
    errno = EEXIST;
    return -1;
  }
  int node = newNode('l', 0777, nodes[static_cast<size_t>(place.parent)].device);
  nodes[static_cast<size_t>(node)].linkText = linkText;
  nodes[static_cast<size_t>(place.parent)].entries[place.name] = node;
  changed();
  return 0;
}

// Removes a link itself, not its target. The node stays in the node list, so descriptors still
// open on it keep reading and writing.
int CrashFileSystem::unlink(const std::string& path) {
  Place place;
  if (!resolve(path, false, place)) return -1;
  if (place.node < 0 || place.parent < 0) {
    errno = place.node < 0 ? ENOENT : EISDIR;
    return -1;
  }
  if (nodes[static_cast<size_t>(place.node)].type == 'd') {
    errno = EISDIR;
    return -1;
  }
  nodes[static_cast<size_t>(place.parent)].entries.erase(place.name);
  changed();
  return 0;
}

int CrashFileSystem::rmdir(const std::string& path) {
  Place place;
  if (!resolve(path, false, place)) return -1;
  if (place.node < 0) {
    errno = ENOENT;
    return -1;
  }
  const Node& dir = nodes[static_cast<size_t>(place.node)];
  if (dir.type != 'd') {
    errno = ENOTDIR;
    return -1;
  }
  // A mount point ("/ram", "/tmp") sits on a different device from its parent, and the root has no
  // parent; both give EBUSY.
  if (place.parent < 0 || dir.device != nodes[static_cast<size_t>(place.parent)].device) {
    errno = EBUSY;
    return -1;
  }
  if (!dir.entries.empty()) {
    errno = ENOTEMPTY;
    return -1;
  }
  nodes[static_cast<size_t>(place.parent)].entries.erase(place.name);
  changed();
  return 0;
}

// Appends to names without clearing them, in sorted name order, following a final link.
bool CrashFileSystem::listDirectory(const std::string& path, std::vector<std::string>& names) {
  Place place;
  if (!resolve(path, true, place)) return false;
  if (place.node < 0 || nodes[static_cast<size_t>(place.node)].type != 'd') {
    errno = place.node < 0 ? ENOENT : ENOTDIR;
    return false;
  }
  for (const auto& [name, node] : nodes[static_cast<size_t>(place.node)].entries) names.push_back(name);
  return true;
}

void CrashFileSystem::sync() {
  makeDurable();
  changed();
}

// Only nodes on the device holding path become durable: syncing "/ram" leaves unsynced "/flash"
// data as it was.
int CrashFileSystem::syncFileSystem(const std::string& path) {
  Place place;
  if (!resolve(path, true, place)) return -1;
  if (place.node < 0) {
    errno = ENOENT;
    return -1;
  }
  int device = nodes[static_cast<size_t>(place.node)].device;
  for (Node& n : nodes) {
    if (n.device == device) n.durable = n.data;
  }
  changed();
  return 0;
}

// Reports the first match in sorted path order; the temporary-name test applies to files only.
bool holdsLeftovers(const CrashFileSystem::Image& image, std::string& what) {
  for (const auto& [path, entry] : image) {
    if ((entry.type == 'f' && isTemporaryName(path)) || path == "/flash/var/pdb/image" || path == "/ram/MANIFEST.new" ||
        path == "/flash/var/pdb/.commit") {
      what = path;
      return true;
    }
  }
  return false;
}

}  // namespace testsupport
