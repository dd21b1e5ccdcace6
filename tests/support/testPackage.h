// Fluent builders of package files for tests:
//   TestPackage().name("x").addFile("etc/a", "x").bytes()
#pragma once

#include <string>
#include <vector>

#include "tools/pkgwriter/pkgwriter.h"

namespace testsupport {

// Holds a pkgwriter::PackageSpec that each setter fills and then returns *this so calls can be
// chained. parts() and bytes() turn the current spec into bytes without changing it, so one
// builder can produce several files.
class TestPackage {
 public:
  // Defaults: the name "test"; the version of a final 7.16, packed the way finalVersion(7, 16) in
  // testSigning.h packs it; and an empty file container. The container is engaged through
  // emplace() so that addFile can push into it straight away.
  TestPackage() { layout.name = "test"; layout.version = 0x07100000 | ('f' << 8); layout.files.emplace(); }

  TestPackage& name(std::string value) { layout.name = std::move(value); return *this; }
  TestPackage& version(uint32_t value) { layout.version = value; return *this; }
  TestPackage& buildTime(uint32_t value) { layout.buildTime = value; return *this; }
  TestPackage& flags(uint32_t value) { layout.flags = value; return *this; }
  TestPackage& arch(std::string value) { layout.arch = std::move(value); return *this; }
  TestPackage& note(std::string value) { layout.note = std::move(value); return *this; }
  // Dependencies and conflicts always carry tag 0; only provide() takes a tag. Min and max are
  // passed on exactly as given.
  TestPackage& dep(std::string n, uint32_t min = 0, uint32_t max = 0) { layout.deps.push_back({std::move(n), min, max, 0}); return *this; }
  TestPackage& provide(std::string n, uint32_t min = 0, uint32_t max = 0, int32_t tag = 0) { layout.provides.push_back({std::move(n), min, max, tag}); return *this; }
  TestPackage& conflict(std::string n, uint32_t min = 0, uint32_t max = 0) { layout.conflicts.push_back({std::move(n), min, max, 0}); return *this; }
  TestPackage& image(std::string payload) { layout.imagePayload = std::move(payload); return *this; }
  // The default mode 0100644 is a regular file (S_IFREG) with permission bits 0644. push_back goes
  // through the optional's ->, so this call must not come after noContainer().
  TestPackage& addFile(std::string path, std::string data, uint32_t mode = 0100644, uint8_t variant = 0) {
    layout.files->push_back({mode, variant, std::move(path), std::move(data)});
    return *this;
  }
  TestPackage& addEntry(pkgwriter::ContainerEntry entry) { layout.files->push_back(std::move(entry)); return *this; }
  // Leaves the optional empty, so packageParts gets no container at all rather than an empty one.
  TestPackage& noContainer() { layout.files.reset(); return *this; }
  TestPackage& rawContainer(std::string bytes) { layout.rawContainer = std::move(bytes); return *this; }
  TestPackage& selector(pkgwriter::HashSelector where) { layout.selector = where; return *this; }
  TestPackage& extraPart(uint16_t type, std::string data) { layout.extraParts.push_back(pkgwriter::part(type, data)); return *this; }
  // A signature part of size bytes, filled by the signer given to bytes() (zeros without one).
  TestPackage& signature(size_t size = 68) { layout.signatureSize = size; return *this; }

  // The parts of this package, for bundles and hand-made files.
  std::string parts() const { return pkgwriter::packageParts(layout); }
  // A whole file holding this package, its signatures filled by signer when given.
  std::string bytes(const pkgwriter::Signer& signer = nullptr) const {
    // assemble takes a list of part strings, and here the package is its only element. signFile
    // runs only when a signer is given; without one the signature part keeps whatever packageParts
    // wrote.
    std::string file = pkgwriter::assemble({parts()});
    if (signer) pkgwriter::signFile(file, signer);
    return file;
  }

  pkgwriter::PackageSpec layout;
};

// The same builder pattern, for a bundle. member() copies the package's spec as it stands at that
// call, so later changes to that TestPackage do not reach the bundle.
class TestBundle {
 public:
  // Uses the same packed final 7.16 version as TestPackage, but sets up no file container.
  TestBundle() { layout.name = "bundle"; layout.version = 0x07100000 | ('f' << 8); }

  TestBundle& name(std::string value) { layout.name = std::move(value); return *this; }
  TestBundle& version(uint32_t value) { layout.version = value; return *this; }
  TestBundle& member(const TestPackage& package) { layout.members.push_back(package.layout); return *this; }
  // A default-disabled name is stored as a relation with both versions and the tag all 0.
  TestBundle& defaultDisabled(std::string n) { layout.defaultDisabled.push_back({std::move(n), 0, 0, 0}); return *this; }
  TestBundle& selector(pkgwriter::HashSelector where) { layout.selector = where; return *this; }
  // A bundle signature part of size bytes after the last member, filled by the signer.
  TestBundle& bundleSignature(size_t size = 132) { layout.bundleSignatureSize = size; return *this; }

  std::string bytes(const pkgwriter::Signer& signer = nullptr) const {
    // bundleParts builds the whole bundle, members included, from their copied specs and passes it
    // to assemble as one part string.
    std::string file = pkgwriter::assemble({pkgwriter::bundleParts(layout)});
    if (signer) pkgwriter::signFile(file, signer);
    return file;
  }

  pkgwriter::BundleSpec layout;
};

// Byte surgery on fixtures.
inline std::string truncateTo(std::string bytes, size_t size) { bytes.resize(std::min(size, bytes.size())); return bytes; }
// XOR with 0xFF inverts all eight bits, so the byte at offset always differs from the input.
// offset must be below bytes.size(), because operator[] does no bounds check.
inline std::string flipByte(std::string bytes, size_t offset) { bytes[offset] = static_cast<char>(bytes[offset] ^ 0xFF); return bytes; }

}  // namespace testsupport
