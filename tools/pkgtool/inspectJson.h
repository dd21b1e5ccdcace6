// The JSON form of pkgtool inspect. Its own file, so that the JSON library's names stay out of
// the text printer (std::quoted, which the library's headers bring in, would be found for a
// string argument in place of inspect's own quoting).
#pragma once

#include <ostream>

#include "tools/pkgtool/packageView.h"

namespace pkgtool {

// Writes view as one JSON object and a newline: the file's own fields on the first line, then
// each part and each digest on a line of its own. Package text bytes outside printable ASCII
// are \u00XX escapes (\b, \t, \n, \f, \r for those control bytes), so the output is valid UTF-8.
void printJson(std::ostream& out, const FileView& view);

}  // namespace pkgtool
