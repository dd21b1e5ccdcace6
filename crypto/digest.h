// Incremental SHA-1 and SHA-256: start empty, take bytes, finish into the caller's buffer
// and start afresh. The package stream hashes every package through these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace crypto {

class Digest {
 public:
  enum class Kind { sha1, sha256 };

  explicit Digest(Kind kind);
  ~Digest();
  Digest(const Digest&) = delete;
  Digest& operator=(const Digest&) = delete;

  void update(const void* data, size_t size);
  // Writes size() bytes to out and restarts with an empty message.
  void finish(uint8_t* out);
  size_t size() const { return kind == Kind::sha1 ? 20 : 32; }

 private:
  Kind kind;
  struct Context;
  std::unique_ptr<Context> context;
};

// One-shot SHA-256 of a buffer.
void sha256(const void* data, size_t size, uint8_t out[32]);

}  // namespace crypto
