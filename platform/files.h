// Owning handles for file descriptors and a buffered writer that remembers its first failure.
// Both reach the descriptor through the file-system seam, never through the system directly.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

class FileSystem;

// Closes its descriptor on scope exit, through the file system the descriptor belongs to.
class UniqueFd {
 public:
  UniqueFd() = default;
  // fd belongs to the process-wide file system: whatever fs() answers when fd is used.
  explicit UniqueFd(int fd) : fd(fd) {}
  // fd belongs to owner, which outlives this handle.
  UniqueFd(FileSystem& owner, int fd) : owner(&owner), fd(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : owner(other.owner), fd(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd; }
  bool isOpen() const { return fd >= 0; }
  // The file system that reads, writes and closes the descriptor.
  FileSystem& fileSystem() const;
  int release();
  void reset(int newFd = -1);
  // Closes now; false (errno set) when close reports an error.
  bool close();

 private:
  FileSystem* owner = nullptr;  // null: fs()
  int fd = -1;
};

// Receives a verbatim copy of bytes (the kept copy of a package, a hash, a test buffer).
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // False once any write has failed; later writes are ignored.
  virtual bool write(const void* data, size_t size) = 0;
};

// Buffered writer on a descriptor. The first failure is remembered with its errno, later
// writes are ignored, and close() reports whether every byte reached the file.
class OutFile : public ByteSink {
 public:
  static constexpr size_t defaultBufferBytes = 64 * 1024;
  // No buffer: each write goes to the file at once. For data that comes in chunks already (a
  // staged file's), a buffer would cost a copy, and one allocated for each of thousands of
  // files would scatter holes of its size through the heap.
  static constexpr size_t noBuffer = 0;

  OutFile() = default;
  explicit OutFile(UniqueFd fd, size_t bufferBytes = defaultBufferBytes);
  ~OutFile() override;
  OutFile(OutFile&& other) noexcept;
  OutFile& operator=(OutFile&& other) noexcept;

  bool isOpen() const { return fd.isOpen(); }
  // True while no failure happened (false for a writer that was never opened).
  bool good() const { return isOpen() && failedErrno == 0; }
  // errno of the first failure (EBADF for a writer that was never opened).
  int failure() const { return failedErrno ? failedErrno : (opened ? 0 : EBADF); }

  bool write(const void* data, size_t size) override;
  bool write(const std::string& text) { return write(text.data(), text.size()); }
  bool flush();
  // Flushes and asks the system to put the file's data on stable storage.
  bool syncToDisk();
  // Flushes and closes; true when everything was written and closed without error.
  // Sets errno to the first failure's number when it returns false.
  bool close();
  // Marks a writer that was never opened with the errno of the failed open.
  void setOpenFailure(int error) { failedErrno = error; }

 private:
  static constexpr size_t directWriteSize = 16 * 1024;

  UniqueFd fd;
  std::unique_ptr<char[]> buffer;
  size_t bufferSize = 0;
  size_t used = 0;
  int failedErrno = 0;
  bool opened = false;
};

// Opens path for reading through fs() when it is a regular file (a link to one is followed).
// A FIFO, socket or device is never opened in a way that can wait: not open, errno EINVAL.
UniqueFd openRegularFile(const std::string& path);

// Reads a whole (small) file through fs() into text; false when it cannot be opened or read.
// Reading stops at limit bytes, so a damaged or hostile file cannot exhaust memory.
bool readSmallFile(const std::string& path, std::string& text, size_t limit = 64u << 20);
// The same for a file the system leaves for the installer: only a regular file is read (see
// openRegularFile); anything else reads as absent and is never waited on.
bool readRegularFile(const std::string& path, std::string& text, size_t limit = 64u << 20);

}  // namespace platform
