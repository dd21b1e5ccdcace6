// The modes that only print: the usage line, the option list of "--help", and "--version"
// with the build's version, its build type and the fingerprints of the keys it trusts.
#include <cctype>
#include <string>

#include "cli/modes.h"
#include "crypto/digest.h"
#include "package/signature.h"
#include "platform/text.h"

namespace {

const char* const usageLine = "usage: installer [-q] [-r <root>] [-]\n";

// One line per option, in the order the options are examined.
const char* const optionLines =
    "  -              install the package (or bundle) read from standard input; ends the options\n"
    "  -q             quiet: no messages on the console and none kept for the post-log\n"
    "  -r <root>      work on the device tree under <root> instead of /\n"
    "  -down          accept packages older than the installed version\n"
    "  --reinstall    resume an upgrade: accept the installed version again, skip the space check\n"
    "  --safe         upgrade: save the staged changes to /ram/MANIFEST instead of applying them\n"
    "  --commit       apply the saved /ram/MANIFEST and exit (-r and -q do not reach it)\n"
    "  --cancel       drop the saved /ram/MANIFEST and its temporary files, and exit\n"
    "  --show         list the installed packages\n"
    "  --cleanup      remove the packages made obsolete; ends the options\n"
    "  -b, --force, --noupgrade, -i   accepted and ignored\n"
    "  --help         this list\n"
    "  --version      version, build type and the fingerprints of the trusted keys\n"
    "Without -, --show or --cleanup the installer upgrades from the download directories.\n";

std::string lowercase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// "<kind> key SHA256:<hex of the SHA-256 of the key's 32 bytes>", with " (test key)" for
// the project's published test key: the form pkgtool keys prints, so that a release
// engineer can match an installer to a key file.
std::string keyLine(const char* kind, const uint8_t key[32], const char* testKeyHex) {
  uint8_t digest[32];
  crypto::sha256(key, 32, digest);
  bool isTestKey = platform::hexText(key, 32) == lowercase(testKeyHex);
  return std::string(kind) + " key SHA256:" + platform::hexText(digest, sizeof digest) +
         (isTestKey ? " (test key)" : "") + "\n";
}

}  // namespace

int runUsageMode(platform::OutputSink& out) {
  out.write(usageLine);
  return exitOk;
}

int runHelpMode(platform::OutputSink& out) {
  out.write(usageLine);
  out.write(optionLines);
  return exitOk;
}

int runVersionMode(platform::OutputSink& out) {
  out.write(std::string("installer ") + INSTALLER_VERSION + " (" + INSTALLER_BUILD_TYPE + " build)\n");
  const package::TrustedKeys& keys = package::builtInKeys();
  out.write(keyLine("legacy", keys.legacy, INSTALLER_TEST_LEGACY_PUBKEY));
  out.write(keyLine("EdDSA", keys.eddsa, INSTALLER_TEST_EDDSA_PUBKEY));
  return exitOk;
}
