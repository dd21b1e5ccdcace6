// The file a pkgtool command writes. It is made under a temporary name beside its place, put
// on disk and renamed over the place only when it is complete, so an interrupted or failed
// command leaves the old file whole and no temporary file behind: the temporary file is removed
// when the command fails, and when SIGINT, SIGTERM or SIGHUP stops it.
#pragma once

#include <string>

namespace pkgtool {

class OutputFile {
 public:
  OutputFile() = default;
  // Removes the temporary file unless commit() put it in place.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Makes the temporary file for path. "-" is standard output (never a terminal). A device or
  // pipe, and standard output, cannot be replaced by a rename: the file is then made in
  // $TMPDIR (or /tmp), nameless from the start, and copied out at commit(). Silent; false with
  // error.
  bool open(const std::string& path, std::string& error);
  // The temporary file, open for reading and writing, at its start.
  int fd() const { return fileFd; }
  // Puts the file in its place: a replaced file keeps its permission bits, a new one gets what
  // the umask allows; the file and its directory are synced. Silent; false with error (the
  // temporary file is then removed).
  bool commit(std::string& error);

 private:
  void discard();

  std::string path;       // as given
  std::string target;     // the file replaced: path, or the file a link at path names
  std::string temporary;  // beside target; empty when nameless
  int fileFd = -1;
  bool isCopiedOut = false;  // standard output, a device or a pipe
  bool isNew = true;
  unsigned mode = 0;
};

// Writes a whole file through an OutputFile. Silent; false with error.
bool writeWholeFile(const std::string& path, const std::string& bytes, std::string& error);

}  // namespace pkgtool
