// Test helpers that feed bytes to readers through a real descriptor and catch what they write.
#pragma once

#include <string>
#include <thread>

#include "platform/files.h"

namespace testsupport {

enum class SourceKind { file, pipe };
const char* sourceName(SourceKind kind);

// A descriptor that reads bytes: an unlinked temporary file, or a pipe fed by a thread (so
// the reader meets short reads and cannot seek).
class TestSource {
 public:
  TestSource(const std::string& bytes, SourceKind kind);
  ~TestSource();
  TestSource(const TestSource&) = delete;
  TestSource& operator=(const TestSource&) = delete;

  int fd() const { return readFd.get(); }

 private:
  platform::UniqueFd readFd;
  std::thread writer;
};

// Collects everything written to it.
class StringSink : public platform::ByteSink {
 public:
  bool write(const void* data, size_t size) override {
    text.append(static_cast<const char*>(data), size);
    return true;
  }
  std::string text;
};

// A fresh directory under /tmp, removed with everything in it when the guard ends.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return dir; }

 private:
  std::string dir;
};

}  // namespace testsupport
