// pkgtool build and sign on trees of growing size: peak RSS, wall and CPU time of each.
//
// The tree is the benchmarks' router software (bench/benchSupport.h: 4,000 small files and
// four large ones that make up the rest), made in a child process so that this process stays
// small (a child's peak RSS is never below its parent's at the fork). pkgtool reads each file
// in pieces while it deflates it; its memory should not grow with the tree: the goal is at
// most 64 MiB for a 2 GiB tree.
//
//   pkgtool_build_bench [--sizes MiB,MiB,...] [--pkgtool PATH] [--dir DIR] [--keep]
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/benchSupport.h"

namespace {

using namespace bench;

const char* const usageText = R"(usage: pkgtool_build_bench [options]

  --sizes MiB,...  tree sizes (default 64,512,2048)
  --pkgtool PATH   another build of pkgtool to measure (say, of an earlier commit)
  --dir DIR        where the trees and packages go (default: the system's temporary directory;
                   a 2048 MiB tree takes about 5 GiB there with its packages)
  --keep           leave the work directory for a look afterwards
)";

// Makes the tree in a child process; its memory goes with it.
bool makeTreeApart(const std::string& dir, uint64_t sizeMiB, Content& content) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return false;
  pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeFds[0]);
    Content made;
    bool ok = makeTree(dir, sizeMiB, made);
    ssize_t written = ::write(pipeFds[1], &made, sizeof made);
    ::_exit(ok && written == sizeof made ? 0 : 1);
  }
  ::close(pipeFds[1]);
  ssize_t got = child > 0 ? ::read(pipeFds[0], &content, sizeof content) : -1;
  ::close(pipeFds[0]);
  int status = 1;
  if (child > 0) ::waitpid(child, &status, 0);
  return got == sizeof content && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void printRow(const char* step, uint64_t sizeMiB, const Content& content, const Measured& m, int64_t outputBytes) {
  std::printf("%-6s %6llu MiB  %5zu files  %8.1f s wall  %8.1f s CPU  peak RSS %7.1f MiB  output %8.1f MiB%s\n", step,
              static_cast<unsigned long long>(sizeMiB), content.files, m.wall, m.cpu, m.maxRssKiB / 1024.0,
              outputBytes / 1048576.0, m.status == 0 ? "" : "  FAILED");
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<uint64_t> sizes = {64, 512, 2048};
  std::string pkgtool = PKGTOOL_PATH;
  std::string base = std::filesystem::temp_directory_path().string();
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--sizes" && i + 1 < argc) {
      sizes.clear();
      for (char* at = argv[++i]; *at;) {
        char* end;
        sizes.push_back(std::strtoull(at, &end, 10));
        at = *end ? end + 1 : end;
      }
    } else if (arg == "--pkgtool" && i + 1 < argc) {
      pkgtool = argv[++i];
    } else if (arg == "--dir" && i + 1 < argc) {
      base = argv[++i];
    } else if (arg == "--keep") {
      keep = true;
    } else {
      std::fputs(usageText, arg == "--help" ? stdout : stderr);
      return arg == "--help" ? 0 : 2;
    }
  }
  std::string work = makeWorkDir(base);
  if (work.empty()) {
    std::fprintf(stderr, "cannot make a work directory under %s\n", base.c_str());
    return 1;
  }
  std::printf("pkgtool %s; this process %ld KiB\n", pkgtool.c_str(), ownRssKiB());
  int failures = 0;
  for (uint64_t sizeMiB : sizes) {
    std::string tree = work + "/tree" + std::to_string(sizeMiB);
    std::string unsignedPackage = work + "/unsigned" + std::to_string(sizeMiB) + ".npk";
    std::string signedPackage = work + "/signed" + std::to_string(sizeMiB) + ".npk";
    Content content;
    if (!makeTreeApart(tree, sizeMiB, content)) {
      std::fprintf(stderr, "cannot make the tree %s\n", tree.c_str());
      return 1;
    }
    Measured built = runMeasured({pkgtool, "build", "--name", "bench", "--version", "7.16", "--build-time", "1",
                                  "--signature-size", "132", "--output", unsignedPackage, tree},
                                 "/dev/null", false, work + "/err");
    printRow("build", sizeMiB, content, built, fileSize(unsignedPackage));
    Measured signedRun =
        runMeasured({pkgtool, "sign", "--key", SIGNING_KEY_PATH, "--output", signedPackage, unsignedPackage},
                    "/dev/null", false, work + "/err");
    printRow("sign", sizeMiB, content, signedRun, fileSize(signedPackage));
    failures += (built.status != 0) + (signedRun.status != 0);
    if (!keep) {
      std::filesystem::remove_all(tree);
      std::filesystem::remove(unsignedPackage);
      std::filesystem::remove(signedPackage);
    }
  }
  if (!keep) std::filesystem::remove_all(work);
  else std::printf("kept %s\n", work.c_str());
  return failures == 0 ? 0 : 1;
}
