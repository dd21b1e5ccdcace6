// Streams a large package through the install path (hashing, tee, inflate, staged files)
// from a file and from a pipe, and compares it with the floor: the separately timed cost of
// reading, SHA-1, copying, inflating and writing the same bytes. Reports throughput and
// peak RSS, which must not grow with the package.
//
//   stream_bench [MiB of package file, default 1024] [work directory, default /tmp]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "crypto/digest.h"
#include "engine/extract.h"
#include "staging/manifest.h"
#include "package/bytes.h"
#include "package/header.h"
#include "package/inflater.h"
#include "package/stream.h"
#include "platform/fileSystem.h"
#include "platform/files.h"
#include "tools/pkgwriter/pkgwriter.h"

namespace {

using Clock = std::chrono::steady_clock;
// Every read, copy, compression and inflation step moves data in blocks of this size, and the
// pump's output buffer is this large too.
constexpr size_t chunk = 256 * 1024;
constexpr size_t fileSize = 8 << 20;  // each entry of the container

// Wall-clock seconds since a point taken from the steady clock, so changes to the system clock do
// not affect it.
double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// CPU time of the calling thread (user + system): steadier than wall time on a shared machine.
double threadCpuSeconds() {
  // RUSAGE_THREAD is Linux-specific; the feeder thread's CPU in the pipe run is therefore left out
  // of the install's CPU figure.
  struct rusage usage;
  getrusage(RUSAGE_THREAD, &usage);
  // The microseconds of user and system time are summed before dividing, so a sum above one
  // million just adds a whole second.
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// On Linux ru_maxrss is in KiB and is the process's high-water mark, so it can only grow over the
// run.
long peakRssKiB() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Data that compresses somewhat, like binaries: runs of random bytes and of repeated text.
void fillData(uint8_t* out, size_t size, uint64_t& state) {
  // Advances a xorshift state that the caller keeps, so consecutive calls continue one sequence
  // and the generated package is the same on every run.
  for (size_t i = 0; i < size; i += 8) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    // Every fourth 4 KiB block, for example bytes 12288..16383, repeats one constant word; that is
    // the part deflate can shrink, while the other blocks stay random.
    uint64_t word = (i / 4096) % 4 == 3 ? 0x2020656e696c2041ull : state;
    // The last copy is cut short when size is not a multiple of 8, so nothing is written past the
    // buffer.
    std::memcpy(out + i, &word, std::min<size_t>(8, size - i));
  }
}

// Retries partial writes; a write that returns zero or an error (EINTR included) ends the loop
// with false.
bool writeAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// containerData is the file offset where the compressed files payload starts, and containerLength
// is its compressed size. generate fills both, and the floor's inflate step uses them.
struct Generated {
  uint64_t inflatedBytes = 0;
  uint64_t fileBytes = 0;
  off_t containerData = 0;
  uint32_t containerLength = 0;
};

// Writes a package of about packageBytes whose file container holds 8 MiB files, deflating
// as it goes, then patches the container's and the file's length fields.
bool generate(const std::string& path, uint64_t packageBytes, Generated& g) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644));
  if (!fd.isOpen()) return false;
  std::string head = pkgwriter::part(package::partHeader, pkgwriter::headerData("bench", 0x07106600, 1, 0));
  // The files part is written with an empty payload; its length field is patched once the
  // compressed size is known.
  head = pkgwriter::fileHeader(package::packageMagic, 0) + head + pkgwriter::part(package::partFiles, "");
  if (!writeAll(fd.get(), head.data(), head.size())) return false;
  g.containerData = static_cast<off_t>(head.size());

  // Level 1 is zlib's fastest compression level, which keeps generating a large package quick.
  z_stream zs = {};
  deflateInit(&zs, 1);
  std::unique_ptr<uint8_t[]> in(new uint8_t[chunk]), out(new uint8_t[chunk]);
  uint64_t compressed = 0, state = 88172645463325252ull;
  // Feeds one buffer to deflate and writes out every full output buffer. With Z_FINISH it keeps
  // going until all input is used.
  auto pump = [&](const uint8_t* data, size_t size, int flush) {
    zs.next_in = const_cast<uint8_t*>(data);
    zs.avail_in = static_cast<uInt>(size);
    do {
      zs.next_out = out.get();
      zs.avail_out = chunk;
      deflate(&zs, flush);
      size_t produced = chunk - zs.avail_out;
      compressed += produced;
      if (!writeAll(fd.get(), out.get(), produced)) return false;
    } while (zs.avail_out == 0 || (flush == Z_FINISH && zs.avail_in > 0));
    return true;
  };
  // Whole 8 MiB entries are appended until the compressed output reaches packageBytes, so the file
  // ends up somewhat larger than asked.
  for (uint64_t index = 0; compressed < packageBytes; ++index) {
    std::string name = "lib/bench/file" + std::to_string(index);
    std::string header =
        pkgwriter::entryHeader(0100644, 0, static_cast<uint32_t>(fileSize), static_cast<uint16_t>(name.size())) + name;
    if (!pump(reinterpret_cast<const uint8_t*>(header.data()), header.size(), Z_NO_FLUSH)) return false;
    for (size_t left = fileSize; left > 0; left -= std::min(left, chunk)) {
      fillData(in.get(), std::min(left, chunk), state);
      if (!pump(in.get(), std::min(left, chunk), Z_NO_FLUSH)) return false;
    }
    g.inflatedBytes += header.size() + fileSize;
  }
  if (!pump(nullptr, 0, Z_FINISH)) return false;
  deflateEnd(&zs);
  // A signature part of the legacy size, filled with zero bytes, follows the files part, because
  // install expects it there.
  std::string signature = pkgwriter::part(package::partSignature, std::string(package::legacySignatureSize, '\0'));
  if (!writeAll(fd.get(), signature.data(), signature.size())) return false;

  g.containerLength = static_cast<uint32_t>(compressed);
  g.fileBytes = static_cast<uint64_t>(g.containerData) + compressed + signature.size();
  uint8_t field[4];
  package::storeU32Le(field, g.containerLength);
  // The files part's header sits just before its payload, so the length field is found by stepping
  // back partHeaderSize bytes.
  off_t containerHeader = g.containerData - static_cast<off_t>(package::partHeaderSize);
  if (::pwrite(fd.get(), field, 4, containerHeader + package::partLengthOffset) != 4) return false;
  package::storeU32Le(field, static_cast<uint32_t>(g.fileBytes - package::fileHeaderSize));
  return ::pwrite(fd.get(), field, 4, package::fileLengthOffset) == 4;
}

// The install path: stream with hashing and a tee, header, extraction into staged files.
bool install(int fd, const std::string& root, const std::string& teePath) {
  // The scoped file system is active only while install runs, and it creates the /flash and /ram
  // directories under root.
  platform::RealFileSystem fs(root);
  platform::ScopedFileSystem scope(fs);
  fs.mkdir("/flash", 0755);
  fs.mkdir("/ram", 0755);
  platform::OutFile tee(platform::UniqueFd(::open(teePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)));
  package::PackageStream stream(fd, true, &tee);
  // Only these three part types are asked for; each nextPart call below must return the expected
  // type, or the install fails.
  for (int t : {package::partHeader, package::partFiles, package::partSignature}) stream.addWantedType(t);
  if (stream.nextPart() != package::partHeader) return false;
  PackageRecord record;
  if (!package::readHeader(record, stream) || stream.currentType() != package::partFiles) return false;
  Manifest manifest;
  platform::StandardOutputSink out;
  Console console(out, true);
  if (!extractFiles(console, record, manifest, stream, 0)) return false;  // its files are for every device
  if (stream.nextPart() != package::partSignature) return false;
  // The digest is finished before the signature is read, and the signature is read unhashed.
  stream.finishDigest();
  uint8_t signature[package::legacySignatureSize];
  if (!stream.readUnhashed(signature, sizeof signature)) return false;
  stream.nextPart();
  // The tee's close result is returned, so a failed write of the copy also fails the install.
  return tee.close();
}

// Floor: each step alone over the same amounts. Returns wall seconds; cpu gets CPU seconds.
double floorSeconds(double& cpu, const std::string& packagePath, const Generated& g, const std::string& dir) {
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[chunk]), window(new uint8_t[chunk]);
  double total = 0;
  // CPU is taken over all five floor steps together, while each step's wall time is printed
  // separately.
  double cpuStart = threadCpuSeconds();

  auto start = Clock::now();
  platform::UniqueFd in(::open(packagePath.c_str(), O_RDONLY));
  while (::read(in.get(), buffer.get(), chunk) > 0) {
  }
  double readTime = seconds(start);
  std::printf("  floor read    %.3f s\n", readTime);
  total += readTime;

  start = Clock::now();
  crypto::Digest sha1(crypto::Digest::Kind::sha1);
  // The same buffer is hashed over and over until fileBytes are counted, so this step measures
  // SHA-1 alone with no reading.
  for (uint64_t done = 0; done < g.fileBytes; done += chunk) sha1.update(buffer.get(), std::min<uint64_t>(chunk, g.fileBytes - done));
  uint8_t digest[32];
  sha1.finish(digest);
  double shaTime = seconds(start);
  std::printf("  floor sha1    %.3f s\n", shaTime);
  total += shaTime;

  auto writeBytes = [&](const std::string& path, uint64_t bytes) {
    platform::UniqueFd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
    for (uint64_t done = 0; done < bytes; done += chunk) writeAll(out.get(), buffer.get(), std::min<uint64_t>(chunk, bytes - done));
    out.close();
  };
  start = Clock::now();
  writeBytes(dir + "/floor-copy", g.fileBytes);
  double copyTime = seconds(start);
  std::printf("  floor copy    %.3f s\n", copyTime);
  total += copyTime;

  // Inflate from memory-resident input (the file is in the page cache after the read).
  start = Clock::now();
  // The file is reopened at the container's offset, so only its compressed bytes are inflated.
  in.reset(::open(packagePath.c_str(), O_RDONLY));
  ::lseek(in.get(), g.containerData, SEEK_SET);
  package::Inflater inflater;
  uint64_t left = g.containerLength;
  // Stops once the input runs out or the inflater leaves the running state.
  while (left > 0 && inflater.state() == package::Inflater::State::running) {
    ssize_t n = ::read(in.get(), buffer.get(), std::min<uint64_t>(chunk, left));
    if (n <= 0) break;
    left -= static_cast<uint64_t>(n);
    inflater.setInput({buffer.get(), static_cast<size_t>(n)});
    while (inflater.inputLeft() > 0 && inflater.state() == package::Inflater::State::running)
      inflater.inflate(window.get(), chunk);
  }
  // The read step's share for the container's bytes is taken off, because the read is timed on its
  // own. For example, with readTime 0.5 s and a container of 90 % of the file, 0.45 s is
  // subtracted.
  double inflateTime = seconds(start) - readTime * g.containerLength / g.fileBytes;
  std::printf("  floor inflate %.3f s\n", inflateTime);
  total += inflateTime;

  start = Clock::now();
  // The files stay until the floor is measured, as staged files do, so write-back costs the same.
  uint64_t files = 0;
  // Writes files of fileSize bytes until their total reaches inflatedBytes, like the staged files
  // of the extraction.
  for (uint64_t done = 0; done < g.inflatedBytes; done += fileSize) writeBytes(dir + "/floor-file" + std::to_string(files++), fileSize);
  double writeTime = seconds(start);
  std::printf("  floor write   %.3f s\n", writeTime);
  total += writeTime;
  // CPU is read before the unlinks, so the cleanup is not counted.
  cpu = threadCpuSeconds() - cpuStart;
  ::unlink((dir + "/floor-copy").c_str());
  for (uint64_t i = 0; i < files; ++i) ::unlink((dir + "/floor-file" + std::to_string(i)).c_str());
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  std::string base = argc > 2 ? argv[2] : "/tmp";
  std::string dir = base + "/stream-benchXXXXXX";
  if (!::mkdtemp(dir.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  std::string packagePath = dir + "/bench.npk";
  Generated g;
  auto start = Clock::now();
  // The size argument in MiB becomes bytes: the default 1024 asks for 1 GiB of compressed
  // container.
  if (!generate(packagePath, mib << 20, g)) {
    std::fprintf(stderr, "cannot generate %s\n", packagePath.c_str());
    return 1;
  }
  std::printf("package: %.1f MiB file, %.1f MiB of files inflated (generated in %.1f s)\n", g.fileBytes / 1048576.0,
              g.inflatedBytes / 1048576.0, seconds(start));
  // Taken after generation and before the floor and both installs, so later growth can be seen in
  // the final line.
  long rssBefore = peakRssKiB();

  double floorCpu = 0;
  double floor = floorSeconds(floorCpu, packagePath, g, dir);
  std::printf("floor total     %.3f s wall, %.3f s CPU\n", floor, floorCpu);

  for (const char* kind : {"file", "pipe"}) {
    std::string root = dir + "/root";
    std::filesystem::create_directories(root);
    platform::UniqueFd fd;
    std::thread feeder;
    // Both runs share the same root path; it is removed after each run, so the pipe run starts
    // empty.
    if (std::strcmp(kind, "file") == 0) {
      fd.reset(::open(packagePath.c_str(), O_RDONLY));
    } else {
      int ends[2];
      if (::pipe(ends) != 0) return 1;
      fd.reset(ends[0]);
      // The feeder closes the pipe's write end when the file is copied, and the reader then sees
      // end of input.
      feeder = std::thread([ends, packagePath] {
        platform::UniqueFd in(::open(packagePath.c_str(), O_RDONLY));
        std::unique_ptr<uint8_t[]> buffer(new uint8_t[chunk]);
        ssize_t n;
        while ((n = ::read(in.get(), buffer.get(), chunk)) > 0) {
          if (!writeAll(ends[1], buffer.get(), static_cast<size_t>(n))) break;
        }
        ::close(ends[1]);
      });
    }
    start = Clock::now();
    double cpuStart = threadCpuSeconds();
    bool ok = install(fd.get(), root, dir + "/copy.npk");
    double took = seconds(start);
    double cpu = threadCpuSeconds() - cpuStart;
    // The feeder is joined only after the timing is taken.
    if (feeder.joinable()) feeder.join();
    std::printf("install from %s: %s in %.3f s wall (%.0f MiB/s of package, %.2fx the floor), %.3f s CPU (%.2fx)\n",
                kind, ok ? "ok" : "FAILED", took, g.fileBytes / 1048576.0 / took, took / floor, cpu, cpu / floorCpu);
    std::filesystem::remove_all(root);
    // A failed run returns at once and leaves the work directory in place.
    if (!ok) return 1;
  }
  std::printf("peak RSS: %ld KiB (%ld KiB before installing)\n", peakRssKiB(), rssBefore);
  std::filesystem::remove_all(dir);
  return 0;
}
