// Which of a package's variant-specific files arrive, as the installer itself decides the
// hardware variant. On a host build the host's answer is steered by INSTALLER_HW_VARIANT. On
// the device build the answer comes from the processor version register: the installer runs
// under qemu as each processor family of the router (e300c3 is variant 1, e500v2 variant 2,
// 460exb variant 3), which also shows that the one binary starts on each of them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/testPackage.h"
#include "tests/support/testSigning.h"

namespace {

using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::TempRoot;
using testsupport::TestPackage;

struct Device {
  const char* cpu;      // qemu's name of the processor (device build)
  const char* setting;  // INSTALLER_HW_VARIANT (host build)
  int variant;          // the files that must arrive
};

#ifdef DEVICE_EMULATOR
const Device kDevices[] = {{"e300c3", nullptr, 1}, {"e500v2", nullptr, 2}, {"460exb", nullptr, 3}};
#else
const Device kDevices[] = {{nullptr, "1", 1}, {nullptr, "2", 2}, {nullptr, "3", 3}, {nullptr, "4", 4},
                           {nullptr, "0", 0}};
#endif

RunResult install(const Device& device, const TempRoot& root, const std::string& bytes) {
  RunOptions options;
  options.input = bytes;
#ifdef DEVICE_EMULATOR
  options.args = {"-cpu", device.cpu, testsupport::installerPath(), "-r", root.path(), "-"};
  options.timeoutSeconds = 600;
  return testsupport::runProgram(DEVICE_EMULATOR, options);
#else
  options.args = {"-r", root.path(), "-"};
  options.env = {{"INSTALLER_HW_VARIANT", device.setting}};
  return testsupport::runInstaller(options);
#endif
}

TEST(HardwareVariantTest, OnlyTheFilesOfTheDevicesVariantArrive) {
  TestPackage package = TestPackage().name("boards").version(testsupport::finalVersion(7, 16));
  package.addFile("lib/every", "every board\n");
  for (uint8_t variant = 1; variant <= 4; ++variant) {
    package.addFile("lib/board" + std::to_string(variant), "board " + std::to_string(variant) + "\n", 0100644, variant);
  }
  const std::string bytes = testsupport::sign(package);
  for (const Device& device : kDevices) {
    SCOPED_TRACE(device.cpu ? device.cpu : device.setting);
    TempRoot root;
    for (const char* dir : {"flash/var/pdb", "flash/lib", "ram", "rw/pckg/.download"}) ASSERT_TRUE(root.makeDir(dir));
    RunResult r = install(device, root, bytes);
    ASSERT_EQ(0, r.status) << r.out << r.err;
    EXPECT_EQ("every board\n", root.readFile("flash/lib/every"));
    for (int variant = 1; variant <= 4; ++variant) {
      EXPECT_EQ(variant == device.variant, root.exists("flash/lib/board" + std::to_string(variant)))
          << "board " << variant;
    }
    if (device.variant) {
      EXPECT_EQ("board " + std::to_string(device.variant) + "\n",
                root.readFile("flash/lib/board" + std::to_string(device.variant)));
    }
  }
}

}  // namespace
