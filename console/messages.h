// Every message the user sees: info lines, warnings, errors and the progress line kept at
// the bottom of the console. Messages are also collected for the post-log.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

#include "console/console.h"
#include "records/record.h"

#define ORV_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))

// The common core: prefix (may be null) + the format cut to 255 characters.
void message(Console& console, const char* prefix, const char* format, va_list args) ORV_PRINTF(3, 0);
// Plain line; the progress line is cleared first.
void info(Console& console, const char* format, ...) ORV_PRINTF(2, 3);
// "WARNING: " line; the progress line is redrawn below it.
void warning(Console& console, const char* format, ...) ORV_PRINTF(2, 3);
// "ERROR: " line; the progress line is cleared first.
void error(Console& console, const char* format, ...) ORV_PRINTF(2, 3);

// Replaces the progress line; an empty text blanks it.
void setProgressLine(Console& console, const std::string& text);
// The "installing <name> [###   ]" bar for a package at position of total bytes.
void showInstallProgress(Console& console, const PackageRecord& record, uint32_t position, uint32_t total);
// The bar line itself, 77 characters when the name fits.
std::string installProgressLine(const PackageRecord& record, uint32_t position, uint32_t total);

// Error for a file that could not be created or written, chosen by the current errno.
void reportWriteFailure(Console& console, const PackageRecord& record, const char* label);
// "installation of %s failed: broken package".
void reportBrokenPackage(Console& console, const PackageRecord& record);
