// The post-log on flash: reserved before an upgrade, written at the end of an install run.
#include "console/postLog.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "platform/devicePaths.h"
#include "platform/fileSystem.h"
#include "platform/files.h"

namespace {

bool writeAll(platform::FileSystem& fs, int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = fs.write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The zeros of a reservation whose run was cut short would otherwise stand between the old
// lines and the appended ones.
void dropTrailingZeros(platform::FileSystem& fs, int fd) {
  struct stat st;
  if (fs.fstat(fd, st) != 0 || st.st_size == 0) return;
  off_t end = st.st_size;
  char tail[4096];
  while (end > 0) {
    off_t start = end > static_cast<off_t>(sizeof tail) ? end - static_cast<off_t>(sizeof tail) : 0;
    ssize_t n = fs.pread(fd, tail, static_cast<size_t>(end - start), start);
    if (n != end - start) return;
    while (n > 0 && tail[n - 1] == '\0') --n;
    if (n > 0) {
      end = start + n;
      break;
    }
    end = start;
  }
  if (end != st.st_size) fs.ftruncate(fd, end);
}

}  // namespace

void preloadPostLog(Console& console) {
  platform::FileSystem& fs = platform::fs();
  std::string old;
  std::string kept;
  if (platform::readSmallFile(platform::postLogPath, old)) {
    size_t start = 0;
    for (size_t newline; (newline = old.find('\n', start)) != std::string::npos; start = newline + 1) {
      // A run cut short after its reservation leaves zeros, and a later run that appends
      // writes after them: they are no part of the line.
      size_t text = old.find_first_not_of('\0', start);
      std::string line = old.substr(text, newline - text);
      kept += line + "\n";
      console.messages.push_back(std::move(line));
    }
    // A torn last line, or the zeros of a reservation, are dropped.
  }
  // The old complete lines are written back first, so the history survives a run that is cut
  // short before writePostLog; rewriting them in place never loses a line on the way.
  platform::UniqueFd fd(fs.open(platform::postLogPath, O_WRONLY | O_CREAT, 0644));
  if (fd.isOpen()) {
    writeAll(fs, fd.get(), kept + std::string(4096, '\0'));
    fs.ftruncate(fd.get(), static_cast<off_t>(kept.size() + 4096));
  }
  console.postLogReserved = true;
}

void writePostLog(const Console& console) {
  if (!console.postLogReserved && console.messages.empty()) return;
  platform::FileSystem& fs = platform::fs();
  int flags = console.postLogReserved ? O_WRONLY | O_CREAT : O_RDWR | O_CREAT | O_APPEND;
  platform::UniqueFd fd(fs.open(platform::postLogPath, flags, 0644));
  fs.sync();
  if (!fd.isOpen()) return;
  if (!console.postLogReserved) dropTrailingZeros(fs, fd.get());
  std::string text;
  for (const std::string& line : console.messages) {
    text += line;
    text += '\n';
  }
  if (!writeAll(fs, fd.get(), text)) return;
  // A reserved log is rewritten from its start: cut off the rest of the reservation.
  if (console.postLogReserved) fs.ftruncate(fd.get(), static_cast<off_t>(text.size()));
  fs.fsync(fd.get());
}
