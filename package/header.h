// The header reader: turns the leading parts of a package or bundle (the fixed header, the
// texts, the architecture and the relation lists) into the fields of a PackageInfo.
#pragma once

#include <string>
#include <vector>

#include "records/record.h"
#include "package/stream.h"

namespace package {

// The stream's current part must be the package's (type 1) or bundle's (type 18) header.
// On success the current part is the first wanted part after the header-level parts (the
// image payload, type 21, when there is one). Silent; false, with info partly filled, when
// the first part is not a header, its fixed 32 bytes are short, or a list part is short.
bool readHeader(PackageInfo& info, PackageStream& stream);

// Appends the entries of the current list part (types 3, 17, 19, 20) in file order.
// Silent; false when the part holds fewer entries than its count says.
bool readList(PackageStream& stream, std::vector<PackageRef>& list);

// Reads the rest of the current part into text. The length field is not trusted for the
// allocation: the text grows only by what the file delivers.
void readText(PackageStream& stream, std::string& text);

}  // namespace package
