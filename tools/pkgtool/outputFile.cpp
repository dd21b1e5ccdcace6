// Writing a file under a temporary name and putting it in place, removed when the command is
// stopped by a signal.
#include "tools/pkgtool/outputFile.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/fileSystem.h"
#include "platform/files.h"

namespace pkgtool {

namespace {

// The temporary file a signal must remove: a handler can use nothing but what is ready, so the
// path waits here, whole, before the flag says it is there. pkgtool writes one file at a time.
char pendingPath[PATH_MAX + 1];
volatile sig_atomic_t hasPendingPath = 0;

void removePendingAndDie(int signal) {
  if (hasPendingPath) ::unlink(pendingPath);
  // The default action then ends the process with the signal, as its sender expects.
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

void catchStopSignals() {
  static bool isCaught = false;
  if (isCaught) return;
  isCaught = true;
  for (int stop : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old {};
    // A signal the caller chose to ignore (nohup) stays ignored.
    if (::sigaction(stop, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = removePendingAndDie;
    sigemptyset(&action.sa_mask);
    ::sigaction(stop, &action, nullptr);
  }
}

void setPending(const std::string& path) {
  if (path.size() >= sizeof pendingPath) return;
  hasPendingPath = 0;
  std::memcpy(pendingPath, path.c_str(), path.size() + 1);
  hasPendingPath = 1;
}

void clearPending() { hasPendingPath = 0; }

mode_t currentUmask() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

std::string failure(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

// A file nobody can open by name, for output that is copied out: there is nothing to remove
// when the command is stopped.
int makeNamelessFile(std::string& error) {
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = tmp && *tmp ? tmp : "/tmp";
  int fd = platform::fs().open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  // A file system without O_TMPFILE: a name, taken away at once.
  std::string path = dir + "/pkgtool.XXXXXX";
  fd = platform::fs().mkstemp(path);
  if (fd < 0) {
    error = failure("cannot create a temporary file in", dir);
    return -1;
  }
  platform::fs().unlink(path);
  return fd;
}

bool copyOut(int from, int to, const std::string& name, std::string& error) {
  if (platform::fs().lseek(from, 0, SEEK_SET) < 0) {
    error = failure("cannot read back the temporary file of", name);
    return false;
  }
  std::unique_ptr<char[]> chunk(new char[64 * 1024]);
  for (;;) {
    ssize_t got = platform::fs().read(from, chunk.get(), 64 * 1024);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = failure("cannot read back the temporary file of", name);
      return false;
    }
    if (got == 0) return true;
    for (ssize_t done = 0; done < got;) {
      ssize_t n = platform::fs().write(to, chunk.get() + done, static_cast<size_t>(got - done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (n == 0) errno = EIO;
        error = failure("cannot write", name);
        return false;
      }
      done += n;
    }
  }
}

}  // namespace

OutputFile::~OutputFile() { discard(); }

void OutputFile::discard() {
  if (!temporary.empty()) {
    clearPending();
    platform::fs().unlink(temporary);
    temporary.clear();
  }
  if (fileFd >= 0) platform::fs().close(fileFd);
  fileFd = -1;
}

bool OutputFile::open(const std::string& givenPath, std::string& error) {
  path = givenPath;
  platform::FileSystem& fs = platform::fs();
  if (path == "-") {
    if (::isatty(STDOUT_FILENO)) {
      error = "will not write a package file to a terminal";
      return false;
    }
    isCopiedOut = true;
    fileFd = makeNamelessFile(error);
    return fileFd >= 0;
  }
  // Through a link to the file it names: the link stays a link.
  target = path;
  struct stat st;
  if (fs.lstat(path, st) == 0 && S_ISLNK(st.st_mode)) {
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    if (real) target = real.get();
  }
  isNew = fs.stat(target, st) != 0;
  if (!isNew && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    isCopiedOut = true;
    fileFd = makeNamelessFile(error);
    return fileFd >= 0;
  }
  mode = isNew ? 0666 & ~currentUmask() : st.st_mode & 07777;
  std::string name = target + ".XXXXXX";
  catchStopSignals();
  // The handler knows the file from the moment it exists: no signal comes in between.
  sigset_t stops, before;
  sigemptyset(&stops);
  for (int stop : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, stop);
  ::sigprocmask(SIG_BLOCK, &stops, &before);
  fileFd = fs.mkstemp(name);
  int madeErrno = errno;
  if (fileFd >= 0) {
    temporary = name;
    setPending(temporary);
  }
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
  if (fileFd < 0) {
    errno = madeErrno;
    error = failure("cannot create a temporary file beside", path);
    return false;
  }
  return true;
}

bool OutputFile::commit(std::string& error) {
  platform::FileSystem& fs = platform::fs();
  if (isCopiedOut) {
    bool isStandardOutput = path == "-";
    platform::UniqueFd device;
    if (!isStandardOutput) {
      device = platform::UniqueFd(fs.open(target, O_WRONLY | O_TRUNC | O_CLOEXEC));
      if (!device.isOpen()) {
        error = failure("cannot write", path);
        discard();
        return false;
      }
    }
    bool copied = copyOut(fileFd, isStandardOutput ? STDOUT_FILENO : device.get(),
                          isStandardOutput ? std::string("standard output") : path, error);
    if (copied && device.isOpen() && !device.close()) {
      error = failure("cannot write", path);
      copied = false;
    }
    discard();
    return copied;
  }
  // The bytes reach the disk under the temporary name and replace the file in one rename, so an
  // interrupted write never leaves a cut file in its place (sign replaces its input).
  if (fs.fchmod(fileFd, mode) != 0 || fs.fsync(fileFd) != 0) {
    error = failure("cannot write", path);
    discard();
    return false;
  }
  int fd = fileFd;
  fileFd = -1;
  if (fs.close(fd) != 0) {
    error = failure("cannot write", path);
    discard();
    return false;
  }
  if (fs.rename(temporary, target) != 0) {
    error = failure("cannot replace", path);
    discard();
    return false;
  }
  clearPending();
  temporary.clear();
  platform::UniqueFd directory(fs.open(platform::parentDir(target), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.isOpen()) fs.fsync(directory.get());
  return true;
}

bool writeWholeFile(const std::string& path, const std::string& bytes, std::string& error) {
  OutputFile out;
  if (!out.open(path, error)) return false;
  for (size_t done = 0; done < bytes.size();) {
    ssize_t n = platform::fs().write(out.fd(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      error = failure("cannot write", path);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return out.commit(error);
}

}  // namespace pkgtool
