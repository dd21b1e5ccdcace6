// The saved Manifest file that an upgrade run with "--safe" leaves for "--commit" or "--cancel":
// one change per line.
#pragma once

#include <string>

#include "staging/manifest.h"

// Adds the changes of a saved Manifest file. Silent; false when the file cannot be opened
// or a line is malformed (changes read before it stay). A torn last line is ignored.
bool readManifest(Manifest& manifest, const std::string& path);
// Saves the Manifest atomically (temporary file, then rename). Silent; false on failure.
bool writeManifest(const Manifest& manifest, const std::string& path);
