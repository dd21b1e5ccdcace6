// The only ways the installer writes or removes on flash: a staged temporary file whose
// move into place is recorded in the Manifest, and staged removals.
#pragma once

#include <cstdint>
#include <string>

#include "staging/manifest.h"
#include "platform/files.h"

// Creates a temporary file for target (on the target's file system when it has sizeHint +
// 64 KiB free, else in "/ram", or "/tmp" without "/ram"), records its move into place and
// returns a writer on it. Silent: when the file cannot be created nothing is staged and the
// writer is not open, with errno (and the writer's failure()) telling why. mode 0 keeps the
// temporary file's own permissions. bufferBytes: the writer's buffer (OutFile::noBuffer for
// data written in chunks already).
platform::OutFile openStagedFile(Manifest& manifest, const std::string& target, uint64_t sizeHint, uint32_t mode,
                                 size_t bufferBytes = platform::OutFile::defaultBufferBytes);

// Stages the removal of path when something exists there; otherwise withdraws any change for it.
void stageRemoval(Manifest& manifest, const std::string& path);

// Takes path back out of a pending removal. True when a directory may be used there:
// nothing pending but a removal, and nothing or a directory on disk.
bool claimDirectory(Manifest& manifest, const std::string& path);
