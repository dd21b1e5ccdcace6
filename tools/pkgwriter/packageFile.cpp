// A package file written piece by piece to its descriptor, then signed in place.
#include "tools/pkgwriter/packageFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <span>

#include "package/bytes.h"
#include "package/fileSource.h"
#include "platform/fileSystem.h"
#include "platform/files.h"

namespace pkgwriter {

namespace {

// Appends to a file through fs(), and fills in fields written before; the first failure is
// kept with its errno and later writes are ignored.
class Output {
 public:
  explicit Output(int fd) : fd(fd) {}

  bool write(const void* data, size_t n) {
    if (!writeAll(data, n)) return false;
    written += n;
    return true;
  }
  bool write(std::string_view bytes) { return write(bytes.data(), bytes.size()); }
  // Writes over bytes already written at offset, then goes on at the end.
  bool writeAt(uint64_t offset, std::string_view bytes) {
    return seek(offset) && writeAll(bytes.data(), bytes.size()) && seek(written);
  }
  bool writeU32At(uint64_t offset, uint32_t value) {
    uint8_t field[4];
    package::storeU32Le(field, value);
    return writeAt(offset, {reinterpret_cast<const char*>(field), sizeof field});
  }
  uint64_t size() const { return written; }
  bool good() const { return failedErrno == 0; }
  std::string failure() const { return std::string("cannot write the package: ") + std::strerror(failedErrno); }

 private:
  bool seek(uint64_t offset) {
    if (failedErrno) return false;
    if (platform::fs().lseek(fd, static_cast<off_t>(offset), SEEK_SET) >= 0) return true;
    failedErrno = errno;
    return false;
  }
  bool writeAll(const void* data, size_t n) {
    const char* at = static_cast<const char*>(data);
    while (n > 0 && failedErrno == 0) {
      ssize_t done = platform::fs().write(fd, at, n);
      if (done < 0 && errno == EINTR) continue;
      if (done <= 0) failedErrno = done < 0 ? errno : EIO;
      else at += done, n -= static_cast<size_t>(done);
    }
    return failedErrno == 0;
  }

  int fd;
  uint64_t written = 0;
  int failedErrno = 0;
};

// zlib's deflate state at the level and parameters of compress(), so a streamed container
// holds the same bytes as one compressed whole: with no flush before the end, deflate's output
// does not depend on how its input was cut.
class Deflater {
 public:
  explicit Deflater(Output& out) : out(out), buffer(new uint8_t[streamChunkBytes]) {
    isReady = deflateInit(&zs, 9) == Z_OK;
  }
  ~Deflater() {
    if (isReady) deflateEnd(&zs);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // Deflates input and writes what zlib gives; finish ends the stream. False when zlib fails
  // or a write fails (out tells which).
  bool deflate(std::span<const uint8_t> input, bool finish) {
    if (!isReady) return false;
    zs.next_in = const_cast<Bytef*>(input.data());
    zs.avail_in = static_cast<uInt>(input.size());
    for (;;) {
      zs.next_out = buffer.get();
      zs.avail_out = streamChunkBytes;
      int result = ::deflate(&zs, finish ? Z_FINISH : Z_NO_FLUSH);
      if (result == Z_STREAM_ERROR) return false;
      if (!out.write(buffer.get(), streamChunkBytes - zs.avail_out)) return false;
      if (finish ? result == Z_STREAM_END : zs.avail_out != 0) return true;
    }
  }
  bool deflate(std::string_view bytes) {
    return deflate({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, false);
  }

 private:
  Output& out;
  z_stream zs{};
  std::unique_ptr<uint8_t[]> buffer;
  bool isReady = false;
};

// What one write works with, shared by its steps.
struct ContainerWrite {
  Output& out;
  Deflater& deflater;
  const ProgressReport& progress;
  WriteProgress done;
  std::unique_ptr<uint8_t[]> chunk;  // one piece of a source file's data
  std::string error;
};

bool failed(ContainerWrite& w, std::string error) {
  w.error = std::move(error);
  return false;
}

// The data of an entry from its source file, which must still be what the tree's listing saw:
// the entry header holding its size is deflated already.
bool deflateSource(ContainerWrite& w, const ContainerEntry& e) {
  // A file swapped for a link or a pipe since it was listed is not followed, nor waited on.
  platform::UniqueFd in(platform::fs().open(e.sourcePath, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st;
  if (!in.isOpen()) return failed(w, "cannot open " + e.sourcePath + ": " + std::strerror(errno));
  if (platform::fs().fstat(in.get(), st) != 0 || !S_ISREG(st.st_mode) || st.st_size != e.sourceSize)
    return failed(w, e.sourcePath + ": changed since the tree was listed");
  for (uint32_t left = e.sourceSize; left > 0;) {
    ssize_t got = platform::fs().read(in.get(), w.chunk.get(), std::min<size_t>(left, streamChunkBytes));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return failed(w, "cannot read " + e.sourcePath + ": " + std::strerror(errno));
    if (got == 0) return failed(w, e.sourcePath + ": shrank while it was read");
    if (!w.deflater.deflate({w.chunk.get(), static_cast<size_t>(got)}, false)) return false;
    left -= static_cast<uint32_t>(got);
    w.done.bytesDone += static_cast<uint64_t>(got);
    if (w.progress) w.progress(w.done);
  }
  uint8_t more;
  if (platform::fs().read(in.get(), &more, 1) > 0) return failed(w, e.sourcePath + ": grew while it was read");
  return true;
}

bool deflateEntries(ContainerWrite& w, const std::vector<ContainerEntry>& entries) {
  for (const ContainerEntry& e : entries) {
    if (!w.deflater.deflate(entryHeader(e.mode, e.variant, e.dataSize(), static_cast<uint16_t>(e.name.size()))) ||
        !w.deflater.deflate(e.name))
      return false;
    if (!e.sourcePath.empty()) {
      if (!deflateSource(w, e)) return false;
    } else {
      if (!w.deflater.deflate(e.data)) return false;
      w.done.bytesDone += e.data.size();
    }
    ++w.done.entriesDone;
    if (w.progress) w.progress(w.done);
  }
  return w.deflater.deflate({}, true);
}

// Offsets of the length fields, from the start of what they describe.
constexpr uint64_t partLengthField = package::partLengthOffset;
constexpr uint64_t fileLengthField = package::fileLengthOffset;

bool fitsLengthField(uint64_t length) { return length <= UINT32_MAX; }

}  // namespace

bool writePackageFile(int fd, const PackageSpec& layout, const ProgressReport& progress, std::string& error) {
  Output out(fd);
  out.write(fileHeader(package::packageMagic, 0));
  out.write(partsBeforeContainer(layout));
  if (layout.rawContainer) {
    out.write(part(package::partFiles, *layout.rawContainer));
  } else if (layout.files) {
    const uint64_t partAt = out.size();
    out.write(partHeaderBytes(package::partFiles, 0));  // its length is known at the end
    Deflater deflater(out);
    ContainerWrite w{out, deflater, progress, {}, std::unique_ptr<uint8_t[]>(new uint8_t[streamChunkBytes]), {}};
    w.done.entriesTotal = layout.files->size();
    for (const ContainerEntry& e : *layout.files) w.done.bytesTotal += e.dataSize();
    if (!deflateEntries(w, *layout.files)) {
      error = !w.error.empty() ? w.error : !out.good() ? out.failure() : "the file container could not be deflated";
      return false;
    }
    const uint64_t length = out.size() - partAt - package::partHeaderSize;
    if (!fitsLengthField(length)) {
      error = "the file container would be larger than 4 GiB, the most a part holds";
      return false;
    }
    out.writeU32At(partAt + partLengthField, static_cast<uint32_t>(length));
  }
  out.write(partsAfterContainer(layout));
  const uint64_t length = out.size() - package::fileHeaderSize;
  if (!fitsLengthField(length)) {
    error = "the package would be larger than 4 GiB, the most its file header holds";
    return false;
  }
  out.writeU32At(fileLengthField, static_cast<uint32_t>(length));
  if (!out.good()) {
    error = out.failure();
    return false;
  }
  return true;
}

bool copyAddingSignatureParts(int in, int out, size_t signatureSize, size_t& packages, std::string& error) {
  using package::PartWalker;
  package::FileSource source(in, nullptr);
  PartWalker walker(source, false);
  if (!walker.readFileHeader() || !package::isPackageMagic(walker.magic())) {
    error = "not a package file";
    return false;
  }
  Output copy(out);
  copy.write(fileHeader(walker.magic(), 0));
  const std::string emptySignature = part(package::partSignature, std::string(signatureSize, '\0'));
  bool isUnsigned = false;  // a package header was met and no signature part after it yet
  packages = 0;
  PartWalker::Step step;
  while ((step = walker.next()) == PartWalker::Step::part) {
    const int type = walker.type();
    if (type == package::partHeader || type == package::partBundle) {
      if (isUnsigned) copy.write(emptySignature);
      isUnsigned = type == package::partHeader;
      if (type == package::partHeader) ++packages;
    }
    if (type == package::partSignature) isUnsigned = false;
    copy.write(partHeaderBytes(static_cast<uint16_t>(type), walker.length()));
    while (walker.remaining() > 0) {
      std::span<const uint8_t> data = walker.take(streamChunkBytes);
      if (data.empty()) break;
      copy.write(data.data(), data.size());
    }
    if (walker.remaining() > 0) step = PartWalker::Step::cut;
    if (step == PartWalker::Step::cut) break;
  }
  if (step != PartWalker::Step::end) {
    error = "not a complete package file";
    return false;
  }
  if (isUnsigned) copy.write(emptySignature);
  const uint64_t length = copy.size() - package::fileHeaderSize;
  if (!fitsLengthField(length)) {
    error = "the signed package would be larger than 4 GiB, the most its file header holds";
    return false;
  }
  copy.writeU32At(fileLengthField, static_cast<uint32_t>(length));
  if (!copy.good()) {
    error = copy.failure();
    return false;
  }
  return true;
}

bool signFileInPlace(int fd, const Signer& signer, std::string& error) {
  Output out(fd);
  auto slotsOf = [fd]() {
    platform::fs().lseek(fd, 0, SEEK_SET);
    package::FileSource source(fd, nullptr);
    return signatureSlots(source);
  };
  auto fill = [&](const SignatureSlot& slot) {
    std::string bytes = signer(slot);
    if (bytes.empty() || bytes.size() > slot.length) {
      if (error.empty()) error = "signing failed";
      return false;
    }
    bytes.resize(slot.length, '\0');
    if (out.writeAt(slot.dataOffset, bytes)) return true;
    error = out.failure();
    return false;
  };
  bool hasBundleSignature = false;
  for (const SignatureSlot& slot : slotsOf()) {
    if (slot.isBundleSignature) hasBundleSignature = true;
    else if (!fill(slot)) return false;
  }
  if (!hasBundleSignature) return true;
  // The bundle digest covers the member signatures just written: walk again.
  for (const SignatureSlot& slot : slotsOf()) {
    if (slot.isBundleSignature && !fill(slot)) return false;
  }
  return true;
}

}  // namespace pkgwriter
