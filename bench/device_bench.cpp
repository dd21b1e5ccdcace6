// The device's installer under qemu as each processor family of the router (e300c3, e500v2,
// 460exb) against the host's installer, on the same signed package: a change that makes the
// device build slower (a slower digest, a costlier C library routine, soft-float code on a hot
// path) shows up here.
//
// Setup writes a tree of mixed files and builds a signed package from it with the host's
// pkgtool. Each round then installs it from standard input once with every contestant, in an
// order that rotates from round to round, into a fresh root, and takes the wall time and the
// CPU time that wait4 reports. Emulation costs a factor that depends on the machine and on
// qemu, so the figure to compare between commits is each CPU's time as a ratio to the host's
// in the same round (medians, with their spread); "--version" alone shows what starting the
// emulator costs.
//
//   device_bench [options]   (as root: the installer changes root)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/benchSupport.h"

namespace {

using namespace bench;

namespace stdfs = std::filesystem;

const char* const usageText = R"(usage: device_bench [options]   (as root: the installer changes root)

  --device PATH    the device build's installer (default: build-powerpc/installer of the
                   source tree, as scripts/cross-test.sh powerpc leaves it)
  --emulator PATH  qemu for 32-bit PowerPC (default qemu-ppc-static)
  --size MIB       content of the package in MiB (default 8); 1000 small files and four
                   large ones
  --rounds N       rounds (default 5)
  --tmpfs DIR      where the package and the roots go (default /dev/shm)
  --keep           leave the work directory for a look afterwards
)";

struct Contestant {
  std::string name;
  std::vector<std::string> prefix;  // the command before the installer's own arguments
  std::vector<double> wall, cpu, cpuRatio, versionWall;
};

std::string spread(const std::vector<double>& v) {
  if (v.empty()) return "-";
  char text[64];
  std::snprintf(text, sizeof text, "%.2f..%.2f", *std::min_element(v.begin(), v.end()),
                *std::max_element(v.begin(), v.end()));
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  std::string device = std::string(SOURCE_DIR) + "/build-powerpc/installer";
  std::string emulator = "qemu-ppc-static";
  std::string tmpfsBase = "/dev/shm";
  uint64_t sizeMiB = 8;
  int rounds = 5;
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--device" && i + 1 < argc) {
      device = argv[++i];
    } else if (a == "--emulator" && i + 1 < argc) {
      emulator = argv[++i];
    } else if (a == "--size" && i + 1 < argc) {
      sizeMiB = std::strtoull(argv[++i], nullptr, 10);
    } else if (a == "--rounds" && i + 1 < argc) {
      rounds = std::atoi(argv[++i]);
    } else if (a == "--tmpfs" && i + 1 < argc) {
      tmpfsBase = argv[++i];
    } else if (a == "--keep") {
      keep = true;
    } else {
      std::fputs(usageText, a == "--help" || a == "-h" ? stdout : stderr);
      return a == "--help" || a == "-h" ? 0 : 2;
    }
  }
  if (fileSize(device) < 0) {
    std::fprintf(stderr, "no device installer at %s (build it: bash scripts/cross-test.sh powerpc)\n", device.c_str());
    return 2;
  }
  std::string work = makeWorkDir(tmpfsBase);
  if (work.empty()) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string tree = work + "/tree", package = work + "/bench.npk", root = work + "/root";
  const std::string log = work + "/setup.txt", errPath = work + "/stderr.txt";
  Content content;
  if (!makeTree(tree, sizeMiB, content, 1000) ||
      !runQuiet({PKGTOOL_PATH, "build", "--name", "bench", "--version", "7.16", "--build-time", "1700000000",
                 "--key", SIGNING_KEY_PATH, "--output", package, tree}, log)) {
    std::fprintf(stderr, "setup failed; see %s\n", log.c_str());
    return 1;
  }
  std::printf("package: %zu files, %.1f MiB, %.1f MiB signed and deflated; %d rounds\n", content.files,
              content.bytes / 1048576.0, fileSize(package) / 1048576.0, rounds);

  std::vector<Contestant> contestants = {{"host", {INSTALLER_PATH}, {}, {}, {}, {}}};
  for (const char* cpu : {"e300c3", "e500v2", "460exb"}) {
    contestants.push_back({std::string("device, ") + cpu, {emulator, "-cpu", cpu, device}, {}, {}, {}, {}});
  }
  bool ok = true;
  for (int round = 0; round < rounds && ok; ++round) {
    std::vector<double> roundCpu(contestants.size());
    for (size_t k = 0; k < contestants.size() && ok; ++k) {
      size_t index = (k + round) % contestants.size();
      Contestant& c = contestants[index];
      std::vector<std::string> version = c.prefix;
      version.push_back("--version");
      Measured started = runMeasured(version, "/dev/null", false, errPath);
      std::vector<std::string> install = c.prefix;
      install.insert(install.end(), {"-r", root, "-"});
      Measured m;
      if (started.status == 0 && prepareRoot(root)) m = runMeasured(install, package, false, errPath);
      if (started.status != 0 || m.status != 0) {
        std::fprintf(stderr, "%s failed (status %d / %d); see %s\n", c.name.c_str(), started.status, m.status,
                     errPath.c_str());
        ok = false;
        break;
      }
      c.versionWall.push_back(started.wall);
      c.wall.push_back(m.wall);
      c.cpu.push_back(m.cpu);
      roundCpu[index] = m.cpu;
    }
    if (!ok) break;
    for (size_t k = 0; k < contestants.size(); ++k) contestants[k].cpuRatio.push_back(roundCpu[k] / roundCpu[0]);
  }
  if (ok) {
    std::printf("\n%-18s %12s %12s %16s %18s\n", "installer", "wall (s)", "CPU (s)", "CPU / host's", "--version wall (s)");
    for (const Contestant& c : contestants) {
      std::printf("%-18s %12.3f %12.3f %7.2fx %8s %18.3f\n", c.name.c_str(), median(c.wall), median(c.cpu),
                  median(c.cpuRatio), spread(c.cpuRatio).c_str(), median(c.versionWall));
    }
    std::printf("(medians of %d rounds; the ratio's spread beside it)\n", rounds);
  }
  std::error_code ec;
  if (!keep) stdfs::remove_all(work, ec);
  else std::printf("kept %s\n", work.c_str());
  return ok ? 0 : 1;
}
