// Child processes for tests: pipes in and out, an optional root and user, a time limit.
#include "tests/support/process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace testsupport {
namespace {

std::vector<std::string> buildEnvironment(const RunOptions& options) {
  std::vector<std::pair<std::string, std::string>> vars{{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"}};
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) vars.emplace_back(name, value);
  }
  for (const auto& var : options.env) {
    auto same = std::find_if(vars.begin(), vars.end(), [&](const auto& v) { return v.first == var.first; });
    if (same != vars.end()) same->second = var.second;
    else vars.push_back(var);
  }
  std::vector<std::string> env;
  for (const auto& [name, value] : vars) env.push_back(name + "=" + value);
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Only async-signal-safe calls between fork and exec.
[[noreturn]] void failInChild(const char* what) {
  const char* text = std::strerror(errno);
  ssize_t ignored = ::write(2, what, std::strlen(what));
  ignored = ::write(2, ": ", 2);
  ignored = ::write(2, text, std::strlen(text));
  ignored = ::write(2, "\n", 1);
  (void)ignored;
  ::_exit(127);
}

// The sanitizers read /proc at exit; a root without it makes every run fail. So /proc is lent
// to the roots a run will enter, in a mount namespace of the child's own (nothing stays mounted
// when it ends). Where that is not allowed, the run goes on without leak detection instead.
struct ProcLoans {
  std::vector<std::string> mountPoints;  // "<root>/proc", seen from the test's own root
  std::vector<std::string> created;      // those the test made and removes after the run
  char* const* fallbackEnvp = nullptr;
};

[[noreturn]] void runChild(const std::string& program, const RunOptions& options, char* const* argv,
                           char* const* envp, const ProcLoans& loans, int in, int out, int err) {
  if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) failInChild("dup2");
  ::signal(SIGPIPE, SIG_DFL);
  if (!loans.mountPoints.empty()) {
    bool lent = ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    for (const std::string& point : loans.mountPoints) {
      lent = lent && ::mount("/proc", point.c_str(), nullptr, MS_BIND | MS_REC, nullptr) == 0;
    }
    if (!lent) envp = loans.fallbackEnvp;
  }
  if (!options.chrootDir.empty()) {
    if (::chroot(options.chrootDir.c_str()) != 0) failInChild("chroot");
    if (::chdir("/") != 0) failInChild("chdir");
  }
  if (options.gid != static_cast<gid_t>(-1)) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(options.gid) != 0) failInChild("setgid");
  }
  if (options.uid != static_cast<uid_t>(-1) && ::setuid(options.uid) != 0) failInChild("setuid");
  ::execve(program.c_str(), argv, envp);
  failInChild(program.c_str());
}

double now() {
  struct timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

bool makePipe(int fds[2]) { return ::pipe2(fds, O_CLOEXEC) == 0; }

// Moves bytes between the child's three pipes until both outputs end or time runs out.
void pump(int input, int out, int err, const std::string& bytes, RunResult& result, pid_t child, double deadline) {
  size_t written = 0;
  if (bytes.empty()) {
    ::close(input);
    input = -1;
  } else {
    ::fcntl(input, F_SETFL, ::fcntl(input, F_GETFL) | O_NONBLOCK);
  }
  while (out >= 0 || err >= 0) {
    struct pollfd fds[3];
    int count = 0;
    if (out >= 0) fds[count++] = {out, POLLIN, 0};
    if (err >= 0) fds[count++] = {err, POLLIN, 0};
    if (input >= 0) fds[count++] = {input, POLLOUT, 0};
    int wait = static_cast<int>((deadline - now()) * 1000);
    if (wait <= 0) {
      ::kill(child, SIGKILL);
      result.timedOut = true;
      break;
    }
    int ready = ::poll(fds, static_cast<nfds_t>(count), wait);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    for (int i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == input) {
        ssize_t n = ::write(input, bytes.data() + written, bytes.size() - written);
        if (n > 0) written += static_cast<size_t>(n);
        // The child may stop reading early; what it did not take is simply not delivered.
        if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == bytes.size()) {
          ::close(input);
          input = -1;
        }
        continue;
      }
      char buffer[16384];
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      std::string& sink = fds[i].fd == out ? result.out : result.err;
      if (n > 0) {
        sink.append(buffer, static_cast<size_t>(n));
        continue;
      }
      ::close(fds[i].fd);
      if (fds[i].fd == out) out = -1;
      else err = -1;
    }
  }
  if (input >= 0) ::close(input);
  if (out >= 0) ::close(out);
  if (err >= 0) ::close(err);
}

std::vector<std::string> splitWords(const std::string& text) {
  std::vector<std::string> words;
  size_t start = 0;
  while ((start = text.find_first_not_of(' ', start)) != std::string::npos) {
    size_t end = text.find(' ', start);
    words.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    start = end;
  }
  return words;
}

// The emulator that runs the programs built for another processor (empty when they run natively).
const std::vector<std::string>& emulator() {
  static const std::vector<std::string> words = [] {
    const char* text = std::getenv("INSTALLER_TEST_EMULATOR");
#ifdef TESTSUPPORT_EMULATOR
    if (!text) text = TESTSUPPORT_EMULATOR;
#endif
    return splitWords(text ? text : "");
  }();
  return words;
}

RunResult runLending(const std::string& program, const RunOptions& options, const std::vector<std::string>& lendTo);

// Runs a program of the build, through the emulator when there is one.
RunResult runBuilt(const std::string& program, const RunOptions& options, const std::vector<std::string>& lendTo) {
  if (emulator().empty()) return runLending(program, options, lendTo);
  RunOptions emulated = options;
  // Emulation is several times slower, much more so on a busy machine; the time limit only
  // catches a program that hangs, so it grows with it.
  emulated.timeoutSeconds = options.timeoutSeconds * 10;
  emulated.args.assign(emulator().begin() + 1, emulator().end());
  emulated.args.push_back(program);
  emulated.args.insert(emulated.args.end(), options.args.begin(), options.args.end());
  return runLending(emulator().front(), emulated, lendTo);
}

// Whether the ELF file holds a program header naming a loader (PT_INTERP). A static program
// has none, and must not be run to ask for its libraries: it would simply run.
bool namesALoader(const std::string& elf) {
  auto byte = [&](size_t at) { return static_cast<uint8_t>(elf[at]); };
  if (elf.size() < 52 || elf.compare(0, 4, "\x7f" "ELF") != 0) return false;
  const bool wide = byte(4) == 2, big = byte(5) == 2;
  auto number = [&](size_t at, size_t size) {
    uint64_t value = 0;
    for (size_t i = 0; i < size; ++i) value |= uint64_t{byte(at + i)} << (8 * (big ? size - 1 - i : i));
    return value;
  };
  const uint64_t table = wide ? number(32, 8) : number(28, 4);
  const uint64_t entrySize = number(wide ? 54 : 42, 2), entries = number(wide ? 56 : 44, 2);
  for (uint64_t i = 0; i < entries; ++i) {
    const uint64_t at = table + i * entrySize;
    if (at + 4 > elf.size()) return false;
    if (number(at, 4) == 3) return true;  // PT_INTERP
  }
  return false;
}

// The paths the dynamic loader lists for binary (libraries and the loader itself), as ldd
// shows them; an emulated binary is asked through its own loader; a static one needs none.
// False when that fails.
bool sharedLibraries(const std::string& binary, std::vector<std::string>& paths) {
  const std::string content = testsupport::readFile(binary);
  if (!namesALoader(content)) return !content.empty();
  RunResult listed;
  if (emulator().empty()) {
    std::string ldd;
    for (const char* candidate : {"/usr/bin/ldd", "/bin/ldd"}) {
      if (::access(candidate, X_OK) == 0) {
        ldd = candidate;
        break;
      }
    }
    if (ldd.empty()) return false;
    RunOptions options;
    options.args = {binary};
    listed = runProgram(ldd, options);
  } else {
    RunOptions options;
    options.env = {{"LD_TRACE_LOADED_OBJECTS", "1"}};
    listed = runBuilt(binary, options, {});
  }
  if (listed.status != 0) return false;
  size_t start = 0;
  while (start < listed.out.size()) {
    size_t end = listed.out.find('\n', start);
    if (end == std::string::npos) end = listed.out.size();
    std::string line = listed.out.substr(start, end - start);
    start = end + 1;
    // "libc.so.6 => /lib/x86_64-linux-gnu/libc.so.6 (0x...)" or "/lib64/ld-linux-x86-64.so.2 (0x...)"
    size_t slash = line.find('/');
    if (slash == std::string::npos) continue;
    size_t stop = line.find(' ', slash);
    paths.push_back(line.substr(slash, stop == std::string::npos ? std::string::npos : stop - slash));
  }
  return true;
}

std::string firstComponent(const std::string& path) {
  size_t begin = path.find_first_not_of('/');
  if (begin == std::string::npos) return "";
  size_t end = path.find('/', begin);
  return path.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}


// Runs program; /proc is lent to chrootDir and to each directory of lendTo (paths as the
// program sees them, so inside chrootDir when one is set) that exists.
RunResult runLending(const std::string& program, const RunOptions& options, const std::vector<std::string>& lendTo) {
  RunResult result;
  std::vector<std::string> argStrings{program};
  argStrings.insert(argStrings.end(), options.args.begin(), options.args.end());
  std::vector<std::string> envStrings = buildEnvironment(options);
  std::vector<char*> argv = pointers(argStrings);
  std::vector<char*> envp = pointers(envStrings);

  ProcLoans loans;
  std::vector<std::string> roots = lendTo;
  if (!options.chrootDir.empty()) {
    for (std::string& root : roots) root = options.chrootDir + root;
    roots.insert(roots.begin(), options.chrootDir);
  }
  for (const std::string& root : roots) {
    struct stat st;
    if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    std::string point = root + "/proc";
    if (::mkdir(point.c_str(), 0555) == 0) loans.created.push_back(point);
    else if (::stat(point.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    loans.mountPoints.push_back(point);
  }
  std::vector<std::string> fallbackStrings = envStrings;
  auto asan = std::find_if(fallbackStrings.begin(), fallbackStrings.end(),
                           [](const std::string& v) { return v.rfind("ASAN_OPTIONS=", 0) == 0; });
  if (asan == fallbackStrings.end()) fallbackStrings.push_back("ASAN_OPTIONS=detect_leaks=0");
  else *asan += ":detect_leaks=0";
  std::vector<char*> fallbackEnvp = pointers(fallbackStrings);
  loans.fallbackEnvp = fallbackEnvp.data();

  // A child that stops reading its input must not kill the test with SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  int in[2], out[2], err[2];
  bool piped = makePipe(in);
  if (piped && !makePipe(out)) {
    ::close(in[0]), ::close(in[1]);
    piped = false;
  }
  if (piped && !makePipe(err)) {
    ::close(in[0]), ::close(in[1]), ::close(out[0]), ::close(out[1]);
    piped = false;
  }
  pid_t child = -1;
  if (piped) {
    double deadline = now() + options.timeoutSeconds;
    child = ::fork();
    if (child == 0) runChild(program, options, argv.data(), envp.data(), loans, in[0], out[1], err[1]);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    if (child < 0) ::close(in[1]), ::close(out[0]), ::close(err[0]);
    else pump(in[1], out[0], err[0], options.input, result, child, deadline);
  }
  if (child > 0) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) result.status = 128 + WTERMSIG(status);
  }
  for (const std::string& point : loans.created) ::rmdir(point.c_str());
  return result;
}

// The root a run of the installer changes to: the value of its last "-r" (as the installer
// reads its options; a stop at "--commit" and the like does not matter, as /proc only helps).
std::vector<std::string> installerRoots(const RunOptions& options) {
#if defined(__SANITIZE_ADDRESS__)
  std::vector<std::string> roots;
  for (size_t i = 0; i + 1 < options.args.size(); ++i) {
    if (options.args[i] == "-r") roots = {options.args[++i]};
  }
  return roots;
#else
  return {};
#endif
}

// Runs a copy of the installer at program, as the build's own is run.
RunResult runInstallerCopy(const std::string& program, const RunOptions& options) {
  // INSTALLER_TEST_WRAPPER (scripts/valgrind.sh sets it): a command, words separated by
  // spaces, that runs the installer, such as "/usr/bin/valgrind -q". Not for chrooted runs,
  // where the wrapper does not exist.
  const char* wrapper = std::getenv("INSTALLER_TEST_WRAPPER");
  if (!wrapper || !*wrapper || !options.chrootDir.empty()) return runBuilt(program, options, installerRoots(options));
  std::vector<std::string> words;
  for (size_t start = 0, end; start < std::strlen(wrapper); start = end + 1) {
    end = std::string(wrapper).find(' ', start);
    if (end == std::string::npos) end = std::strlen(wrapper);
    if (end > start) words.emplace_back(wrapper + start, end - start);
  }
  RunOptions wrapped = options;
  wrapped.args.assign(words.begin() + 1, words.end());
  wrapped.args.push_back(program);
  wrapped.args.insert(wrapped.args.end(), options.args.begin(), options.args.end());
  wrapped.timeoutSeconds = options.timeoutSeconds * 20;
  for (const char* name : {"HOME", "TMPDIR"}) {
    if (const char* value = std::getenv(name)) wrapped.env.emplace(wrapped.env.begin(), name, value);
  }
  return runLending(words.front(), wrapped, installerRoots(options));
}

// Copies the installer to "/installer" under dir and each library it loads (the loader too) to
// its own path there; libraries gets their paths. False when any of it fails.
bool copyInstaller(const TempRoot& dir, const std::string& program, std::vector<std::string>& libraries) {
  if (!sharedLibraries(program, libraries)) return false;
  std::string binary = testsupport::readFile(program);
  if (binary.empty() || !dir.writeFile("/installer", binary, 0755)) return false;
  for (const std::string& library : libraries) {
    std::string content = testsupport::readFile(library);
    if (content.empty() || !dir.writeFile(library, content, 0755)) return false;
  }
  return true;
}

}  // namespace

RunResult runProgram(const std::string& program, const RunOptions& options) {
  return runLending(program, options, {});
}

const std::string& installerPath() {
  static const std::string path = TESTSUPPORT_INSTALLER_PATH;
  return path;
}

const std::string& interruptibleInstallerPath() {
  static const std::string path = TESTSUPPORT_INTERRUPTIBLE_INSTALLER_PATH;
  return path;
}

const std::string& strictInstallerPath() {
  static const std::string path = TESTSUPPORT_STRICT_INSTALLER_PATH;
  return path;
}

const std::string& pkgtoolPath() {
#ifdef TESTSUPPORT_PKGTOOL_PATH
  static const std::string path = TESTSUPPORT_PKGTOOL_PATH;
#else
  static const std::string path;
#endif
  return path;
}

bool runsEmulated() { return !emulator().empty(); }

std::string shellCommand(const std::string& program) {
  std::string command;
  for (const std::string& word : emulator()) command += word + " ";
  return command + program;
}

RunResult runInstaller(const RunOptions& options) { return runInstallerCopy(installerPath(), options); }

RunResult runInstallerBuild(const std::string& program, const RunOptions& options) {
  return runInstallerCopy(program, options);
}

bool canChroot() { return ::geteuid() == 0; }

InstallerRoot::InstallerRoot(const std::string& program) {
  std::vector<std::string> libraries;
  if (!copyInstaller(*this, program, libraries)) return;
  own = {"installer", "proc"};
  if (!emulator().empty()) {
    // A user-mode emulator must itself be a static program to run inside the root.
    std::string content = testsupport::readFile(emulator().front());
    if (content.empty() || !writeFile("/emulator", content, 0755)) return;
    own.push_back("emulator");
  }
  for (const std::string& library : libraries) {
    std::string top = firstComponent(library);
    if (std::find(own.begin(), own.end(), top) == own.end()) own.push_back(top);
  }
  isReady = true;
}

RunResult InstallerRoot::run(RunOptions options) const {
  options.chrootDir = path();
  if (!emulator().empty()) {
    // Inside the root the target's loader and libraries stand at their own paths: the
    // emulator keeps its other flags (the processor it emulates) but not "-L <sysroot>".
    std::vector<std::string> flags;
    for (size_t i = 1; i < emulator().size(); ++i) {
      if (emulator()[i] == "-L") ++i;
      else flags.push_back(emulator()[i]);
    }
    flags.push_back("/installer");
    options.args.insert(options.args.begin(), flags.begin(), flags.end());
    options.timeoutSeconds *= 10;  // as in runBuilt
    return runLending("/emulator", options, installerRoots(options));
  }
  return runLending("/installer", options, installerRoots(options));
}

TreeSnapshot InstallerRoot::snapshot(std::vector<std::string> ignore) const {
  ignore.insert(ignore.end(), own.begin(), own.end());
  return snapshotTree(path(), ignore);
}

InstallerCopy::InstallerCopy(const std::string& program) {
  std::vector<std::string> libraries;
  if (!copyInstaller(*this, program, libraries)) return;
  for (const std::string& library : libraries) {
    std::string dir = at(library.substr(0, library.find_last_of('/')));
    if (std::find(libraryDirs.begin(), libraryDirs.end(), dir) == libraryDirs.end()) libraryDirs.push_back(dir);
  }
  // mkdtemp makes the directory private; the subdirectories follow the usual umask.
  isReady = ::chmod(path().c_str(), 0755) == 0;
}

RunResult InstallerCopy::run(RunOptions options) const {
  if (emulator().empty()) {
    std::string searchPath;
    for (const std::string& dir : libraryDirs) searchPath += (searchPath.empty() ? "" : ":") + dir;
    options.env.emplace_back("LD_LIBRARY_PATH", searchPath);
    return runInstallerCopy(at("/installer"), options);
  }
  // The emulator finds the loader and the libraries under the directory its "-L" names.
  std::vector<std::string> words = emulator();
  auto prefix = std::find(words.begin(), words.end(), "-L");
  if (prefix != words.end() && prefix + 1 != words.end()) *(prefix + 1) = path();
  else words.insert(words.begin() + 1, {"-L", path()});
  RunOptions emulated = options;
  emulated.args.assign(words.begin() + 1, words.end());
  emulated.args.push_back(at("/installer"));
  emulated.args.insert(emulated.args.end(), options.args.begin(), options.args.end());
  return runLending(words.front(), emulated, installerRoots(options));
}

}  // namespace testsupport
