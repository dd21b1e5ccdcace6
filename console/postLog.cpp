// The post-log on flash: reserved before an upgrade, written at the end of an install run.
#include "console/postLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "platform/fileSystem.h"
#include "platform/files.h"

namespace {

const char* const postLogPath = "/flash/postlog";
bool postLogReserved = false;

bool writeAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

void preloadPostLog(InstallerState& state) {
  std::string old;
  std::string kept;
  if (platform::readSmallFile(postLogPath, old)) {
    size_t start = 0;
    for (size_t newline; (newline = old.find('\n', start)) != std::string::npos; start = newline + 1) {
      state.messages.push_back(old.substr(start, newline - start));
    }
    kept = old.substr(0, start);  // a torn last line, or the zeros of a reservation, are dropped
  }
  // The old complete lines are written back first, so the history survives a run that is cut
  // short before writePostLog; rewriting them in place never loses a line on the way.
  platform::UniqueFd fd(platform::fs().open(postLogPath, O_WRONLY | O_CREAT, 0644));
  if (fd.isOpen()) {
    writeAll(fd.get(), kept + std::string(4096, '\0'));
    ::ftruncate(fd.get(), static_cast<off_t>(kept.size() + 4096));
  }
  postLogReserved = true;
}

void writePostLog(InstallerState& state) {
  if (!postLogReserved && state.messages.empty()) return;
  int flags = postLogReserved ? O_WRONLY | O_CREAT : O_WRONLY | O_CREAT | O_APPEND;
  platform::UniqueFd fd(platform::fs().open(postLogPath, flags, 0644));
  platform::fs().sync();
  if (!fd.isOpen()) return;
  std::string text;
  for (const std::string& line : state.messages) {
    text += line;
    text += '\n';
  }
  if (!writeAll(fd.get(), text)) return;
  // A reserved log is rewritten from its start: cut off the rest of the reservation.
  if (postLogReserved) ::ftruncate(fd.get(), static_cast<off_t>(text.size()));
  ::fsync(fd.get());
}
