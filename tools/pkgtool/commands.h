// pkgtool's subcommands. Each takes the arguments after its name, prints its own one-line
// errors on standard error, each beginning "pkgtool <command>: ", and returns the exit status:
// 0 success, 1 failure, 2 a usage error (the command line itself is wrong).
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace pkgtool {

using Args = std::vector<std::string>;

struct Command {
  const char* name;
  const char* summary;
  int (*run)(const Args& args);
};

int runBuild(const Args& args);
int runBundle(const Args& args);
int runDiff(const Args& args);
int runInspect(const Args& args);
int runKeygen(const Args& args);
int runKeys(const Args& args);
int runSign(const Args& args);
int runStatus(const Args& args);
int runVerify(const Args& args);

}  // namespace pkgtool

namespace signer {
struct PublicKeys;
struct SigningKeys;
}
namespace pkgwriter {
struct SignatureSlot;
}

namespace pkgtool {

// Whether file's header and parts are all whole (no part is cut short).
bool hasWholeParts(const std::string& file);
// Gives every package of a whole file (each bundle member) a signature part of size bytes where
// it has none. False with error when the file's parts are cut short.
bool addMissingSignatureParts(std::string& file, size_t size, std::string& error);
// Adds missing signature parts and signs every package of file with keys. False with error.
bool signPackageFile(std::string& file, const signer::SigningKeys& keys, std::string& error);
// The signature part's data for a slot, in the form its size allows, with keys (borrowed, they
// must outlive the signer); an empty result with error set when it cannot be signed.
std::function<std::string(const pkgwriter::SignatureSlot&)> slotSigner(const signer::SigningKeys& keys,
                                                                        std::string& error);
// The size of a signature part that keys fill whole: 132 bytes with an Ed25519 key, else 68.
size_t preferredSignatureSize(const signer::SigningKeys& keys);
// Reads the key file at path ("-": standard input). Silent; false with error.
bool readKeys(const std::string& path, signer::SigningKeys& keys, std::string& error);
// Reads the public keys of a key file, private or public. Silent; false with error.
bool readPublicKeys(const std::string& path, signer::PublicKeys& keys, std::string& error);

// Prints "pkgtool <command>: <text>" on standard error; returns 1, the status of a failure.
int fail(const std::string& command, const std::string& text);
// The same for a usage error: an unknown option, a missing or extra argument, a value not of
// its option's form. Returns 2.
int usageError(const std::string& command, const std::string& text);
// Prints "pkgtool <command>: warning: <text>" on standard error.
void warn(const std::string& command, const std::string& text);

enum class KeyKind { legacy, eddsa };
// "<kind> key SHA256:<hex>", the SHA-256 of the key's 32 bytes, with " (test key)" for the
// project's published test key: the lines installer --version prints.
std::string keyLine(KeyKind kind, const uint8_t key[32]);
// The lines of the two keys this build trusts, legacy first.
void printTrustedKeyLines(std::ostream& out);

}  // namespace pkgtool
