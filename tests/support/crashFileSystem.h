// Test-only: a file system in memory that knows what a power cut would leave. It keeps, for
// every file, what a sync made durable besides what was written; after each change it can
// tell the tree a power cut at that moment leaves (the directory operations up to it, in
// order, as a journaling file system replays them; of the file data only what a sync put on
// stable storage, a file never synced being empty; the RAM disks empty) and the tree a kill
// of the process leaves (everything as it stands). The installer's own code runs on it in
// the test process through the file-system seam.
#pragma once

#include <sys/types.h>

#include <compare>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/fileSystem.h"

namespace testsupport {

class CrashFileSystem : public platform::FileSystem {
 public:
  struct Entry {
    char type = 'f';  // 'f' file, 'd' directory, 'l' symbolic link
    mode_t mode = 0644;
    std::string content;   // files
    std::string linkText;  // links

    auto operator<=>(const Entry&) const = default;
  };
  // Every path below "/" ("/flash/var"), sorted.
  using Image = std::map<std::string, Entry>;

  // An empty tree: "/" with the RAM disks "/ram" and "/tmp", each a file system of its own
  // that a power cut empties.
  CrashFileSystem();
  // The tree of image, all of it durable (the RAM disks' paths in it too).
  explicit CrashFileSystem(const Image& image);

  // The tree as it stands; without the RAM disks' contents when withRamDisks is false.
  Image image(bool withRamDisks = true) const;
  // The tree a power cut would leave now.
  Image powerCutImage() const;
  // Everything written so far is durable, as after a sync.
  void makeDurable();

  // From now on, every change and sync adds the trees a power cut and a kill would leave at
  // that moment to crashImages() (each distinct tree once); stopRecording ends it.
  void startRecording();
  void stopRecording();
  const std::set<Image>& crashImages() const { return images; }
  // Changes made while recording.
  long recordedChanges() const { return changeCount; }

  // What reads from standard input (descriptor 0) get.
  void setStandardInput(std::string bytes);
  // Free bytes that statfs reports for the file system that holds path (default: plenty).
  void setFreeBytes(const std::string& mountPoint, uint64_t bytes);

  int open(const std::string& path, int flags, mode_t mode = 0) override;
  ssize_t read(int fd, void* buffer, size_t size) override;
  ssize_t write(int fd, const void* data, size_t size) override;
  off_t lseek(int fd, off_t offset, int whence) override;
  int fstat(int fd, struct stat& st) override;
  int fchmod(int fd, mode_t mode) override;
  int fsync(int fd) override;
  int close(int fd) override;
  int stat(const std::string& path, struct stat& st) override;
  int lstat(const std::string& path, struct stat& st) override;
  int statfs(const std::string& path, struct statfs& st) override;
  int mkstemp(std::string& path) override;
  int chmod(const std::string& path, mode_t mode) override;
  int mkdir(const std::string& path, mode_t mode) override;
  int rename(const std::string& from, const std::string& to) override;
  int symlink(const std::string& linkText, const std::string& path) override;
  int unlink(const std::string& path) override;
  int rmdir(const std::string& path) override;
  bool listDirectory(const std::string& path, std::vector<std::string>& names) override;
  void sync() override;
  int syncFileSystem(const std::string& path) override;
  ssize_t pread(int fd, void* data, size_t size, off_t offset) override;
  int ftruncate(int fd, off_t length) override;

 private:
  struct Node {
    char type = 'f';
    mode_t mode = 0644;
    std::string data;
    std::string durable;  // files: what a power cut leaves
    std::string linkText;
    std::map<std::string, int> entries;  // directories
    int device = 1;
  };
  struct OpenFile {
    int node = -1;
    off_t offset = 0;
    int flags = 0;
  };
  // Where a path leads: its parent directory, its last name and the node there (-1: none).
  struct Place {
    int parent = -1;
    std::string name;
    int node = -1;
  };

  int newNode(char type, mode_t mode, int device);
  // errno set and false when a directory above the path is missing or not one.
  bool resolve(const std::string& path, bool followLast, Place& place, int depth = 0) const;
  void fillStat(int node, struct stat& st) const;
  // stat (followLast) and lstat.
  int statAt(const std::string& path, bool followLast, struct stat& st);
  void changed();
  void collect(int node, const std::string& path, bool withRamDisks, bool durableOnly, Image& out) const;
  bool isRamDisk(int device) const { return device != 1; }

  std::vector<Node> nodes;
  std::map<int, OpenFile> files;
  std::map<int, uint64_t> freeBytes;  // by device
  int nextFd = 100;
  long nameCounter = 0;
  std::string standardInput;
  size_t standardInputRead = 0;
  bool recording = false;
  long changeCount = 0;
  std::set<Image> images;
};

// Whether a tree holds an installer temporary file, a kept copy, a half-written saved
// Manifest or the commit record; names one in what when it does.
bool holdsLeftovers(const CrashFileSystem::Image& image, std::string& what);

}  // namespace testsupport
