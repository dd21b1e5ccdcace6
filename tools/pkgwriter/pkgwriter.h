// The package writer shared by pkgtool and the tests: builds every construct the readers
// accept (and, through raw parts, the ones they must refuse). Packages are built in memory here
// (packageFile.h streams one to a file); signatures are filled in afterwards from the digests
// the installer's stream will compute.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/record.h"
#include "package/format.h"
#include "package/partWalker.h"

namespace pkgwriter {

// ---- Parts --------------------------------------------------------------------------
std::string fileHeader(uint32_t magic, uint32_t lengthField);
// A part: 2-byte type, 4-byte length, data.
std::string part(uint16_t type, std::string_view data);
// A part's header alone, for data written after it.
std::string partHeaderBytes(uint16_t type, uint32_t length);
// A whole file: the file header (length field = size of parts) followed by the parts.
std::string assemble(const std::vector<std::string>& parts, uint32_t magic = package::packageMagic);

// Header part data (types 1 and 18): the name is cut to 16 bytes; without flags the part is
// the 32-byte form.
std::string headerData(std::string_view name, uint32_t version, uint32_t buildTime,
                       std::optional<uint32_t> flags = std::nullopt);
// List part data (types 3, 17, 19, 20).
std::string listData(const std::vector<PackageRef>& list);

// ---- File container -----------------------------------------------------------------
struct ContainerEntry {
  uint32_t mode = 0100644;  // st_mode: type and permission bits
  uint8_t variant = 0;      // 0: every device
  std::string name;
  std::string data;
  // When set, the data are the sourceSize bytes of this file instead, read when the entry is
  // written (a tree's regular files: a package is never held whole in memory).
  std::string sourcePath{};
  uint32_t sourceSize = 0;

  uint32_t dataSize() const { return sourcePath.empty() ? static_cast<uint32_t>(data.size()) : sourceSize; }
};

// The header of one entry (inflated), before its name.
std::string entryHeader(uint32_t mode, uint8_t variant, uint32_t size, uint16_t nameLength);
// The inflated form: entries back to back (an entry with a source file gets its bytes as they
// are now; one that cannot be read is left empty).
std::string containerEntries(const std::vector<ContainerEntry>& entries);
// zlib (RFC 1950) compression of raw bytes.
std::string compress(std::string_view raw, int level = 9);

// Entries for every file, directory, symbolic link, device, pipe and socket under dir, sorted
// by name, with names relative to dir; only files (their source file and size) and links (their
// target, as data) have data. Modes keep the type and permission bits; time and owner are not
// recorded, so the result depends only on the tree's contents. No file is read. False with
// errorText on failure, also for a file larger than an entry can hold (4 GiB - 1).
bool collectTree(const std::string& dir, std::vector<ContainerEntry>& entries, std::string& errorText);

// ---- Packages -----------------------------------------------------------------------
enum class HashSelector { none, beforeHeader, afterHeader };

struct PackageSpec {
  std::string name;
  uint32_t version = 0;
  uint32_t buildTime = 0;
  std::optional<uint32_t> flags;  // absent: the 32-byte header form
  std::optional<std::string> textBeforeArch, arch, textAfterArch, note;
  std::vector<PackageRef> deps, provides, conflicts;
  std::optional<std::string> imagePayload;                // type 21
  std::optional<std::vector<ContainerEntry>> files;       // type 4, compressed
  std::optional<std::string> rawContainer;                // type 4 data as given (wins over files)
  HashSelector selector = HashSelector::none;
  std::vector<std::string> extraParts;                    // whole parts, before the signature
  // Signature part data size; 0 for an unsigned package (no type-9 part).
  size_t signatureSize = 0;
};

// The parts of one package, in the order the readers expect. A signature part is written
// with zero bytes, to be filled by signFile().
std::string packageParts(const PackageSpec& layout);
// The same in three pieces, for a writer that streams the file container: the parts before it
// (a hash selector, the header, texts, lists, image payload) and the parts after it.
std::string partsBeforeContainer(const PackageSpec& layout);
std::string partsAfterContainer(const PackageSpec& layout);

struct BundleSpec {
  std::string name;
  uint32_t version = 0;
  uint32_t buildTime = 0;
  std::optional<uint32_t> flags;
  std::optional<std::string> imagePayload;
  std::vector<PackageRef> defaultDisabled;  // type 20; absent when empty and !writeDefaultDisabled
  bool writeDefaultDisabled = false;
  HashSelector selector = HashSelector::none;  // beforeHeader: ahead of the bundle header
  std::vector<PackageSpec> members;
  // Bundle signature part data size after the last member; 0 for none. Written with zero
  // bytes, to be filled by signFile().
  size_t bundleSignatureSize = 0;
};

std::string bundleParts(const BundleSpec& layout);

// ---- Signing ------------------------------------------------------------------------
// A signature part as the installer's stream meets it: where its data starts in the file,
// its length, and the 32-byte digest buffer finished at its header (SHA-1 in the first 20
// bytes and zeros after them, or SHA-256), which covers the bytes [digestBegin, dataOffset).
// A bundle signature part (package/format.h) is a slot too: its digest is the bundle digest,
// which covers every member's signature part, so it is signed after them.
struct SignatureSlot {
  size_t dataOffset = 0;
  uint32_t length = 0;
  uint8_t digest[package::digestBufferSize] = {};
  bool sha256 = false;
  size_t digestBegin = 0;  // of a package's digest; a bundle digest covers chosen parts instead
  bool isBundleSignature = false;
};

// Walks a whole file as the installer's stream does (package/partWalker.h: the digest
// restarts at each type-1 header, is SHA-256 from a type-25 header on, and leaves the
// signature bytes out) and returns every signature part and bundle signature part. Empty when
// the file header or a part is cut short.
std::vector<SignatureSlot> signatureSlots(std::string_view file);
// The same over a source read from the file's start.
std::vector<SignatureSlot> signatureSlots(package::ByteSource& file);

// Gives the signature bytes for a digest buffer; must return exactly the slot's size (or
// fewer bytes, which are padded with zeros). Empty result: signing failed.
using Signer = std::function<std::string(const SignatureSlot& slot)>;
// Fills every signature part of file with the signer's bytes, then the bundle signature over
// the signed members. False when the signer fails.
bool signFile(std::string& file, const Signer& signer);

// ---- Versions -----------------------------------------------------------------------
// "7.15.3", "7.15", "7.16beta2", "7.16rc", "7.1alpha" to a packed version. False on other text.
bool parseVersion(std::string_view text, PackedVersion& version);

}  // namespace pkgwriter
