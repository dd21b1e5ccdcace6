// Test-only: a temporary directory that stands in for "/" while a test runs, so the real
// reader and writer work on real files under it.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/fileSystem.h"

class TestRoot {
 public:
  TestRoot() : root(makeTempDir()), fileSystem(root), scope(fileSystem) {
    makeDir("/ram");
    makeDir("/flash/var/pdb");
  }
  ~TestRoot() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
  TestRoot(const TestRoot&) = delete;
  TestRoot& operator=(const TestRoot&) = delete;

  // The host path of a path under the root.
  std::string host(const std::string& path) const { return root + path; }

  void makeDir(const std::string& path) { std::filesystem::create_directories(host(path)); }

  // Writes text to path, creating its directories.
  void write(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(host(path)).parent_path());
    std::ofstream out(host(path), std::ios::binary | std::ios::trunc);
    out << text;
    ASSERT_TRUE(out.good()) << path;
  }

  // The content of path; "<missing>" when there is nothing to read.
  std::string read(const std::string& path) const {
    std::ifstream in(host(path), std::ios::binary);
    if (!in) return "<missing>";
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  bool exists(const std::string& path) const {
    struct stat st;
    return ::lstat(host(path).c_str(), &st) == 0;
  }

  // Entry names of a directory, sorted.
  std::vector<std::string> list(const std::string& path) const {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(host(path), error)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  platform::RealFileSystem& files() { return fileSystem; }

 private:
  static std::string makeTempDir() {
    char dir[] = "/tmp/dbtestXXXXXX";
    if (!::mkdtemp(dir)) std::abort();
    return dir;
  }

  std::string root;
  platform::RealFileSystem fileSystem;
  platform::ScopedFileSystem scope;
};
