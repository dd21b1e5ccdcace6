// FileSource: a file or pipe read through one large buffer, the byte source under the
// installer's package stream. A pipe is read as fast as a file, and every byte consumed is
// copied to the tee in file order.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "package/partWalker.h"
#include "platform/files.h"

namespace package {

class FileSource final : public ByteSource {
 public:
  // fd (a file or a pipe) and tee (may be null) are borrowed and must outlive the source.
  FileSource(int fd, platform::ByteSink* tee);
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  // At most the buffer's capacity (64 KiB) is visible at once.
  std::span<const uint8_t> peek(size_t n) override;
  void consume(size_t n) override;
  std::span<const uint8_t> take(size_t max) override;
  // Seeks a regular file forward, when no tee needs the bytes and the file holds them.
  bool pass(uint64_t n) override;
  // Later bytes are no longer copied to the tee.
  void stopTee() { tee = nullptr; }

 private:
  size_t buffered() const { return bufferEnd - bufferPos; }
  // Makes at least want bytes buffered when the source has them (want <= capacity); returns
  // the count buffered.
  size_t fill(size_t want);

  int fd;
  platform::ByteSink* tee;
  std::unique_ptr<uint8_t[]> buffer;
  size_t bufferPos = 0;  // [bufferPos, bufferEnd) is unread
  size_t bufferEnd = 0;
  off_t sourceSize = -1;  // size of a regular file; -1 for a pipe
};

}  // namespace package
