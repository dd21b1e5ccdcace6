// SHA-256 through libsodium and SHA-1 of our own (the device).
#include <sodium.h>

#include <optional>

#include "crypto/digest.h"
#include "crypto/sha1.h"

namespace crypto {

// The optional is engaged only for the SHA-1 kind. update and finish pick their engine by whether
// it holds a value, so the SHA-256 state is used only when it does not.
struct Digest::Context {
  std::optional<Sha1> sha1;
  crypto_hash_sha256_state sha256;
};

Digest::Digest(Kind kind) : kind(kind), context(new Context) {
  if (kind == Kind::sha1) {
    context->sha1.emplace();
  } else {
    // The SHA-256 state is initialised only for that kind; the SHA-1 object is built by emplace
    // instead.
    crypto_hash_sha256_init(&context->sha256);
  }
}

Digest::~Digest() = default;

void Digest::update(const void* data, size_t size) {
  // An empty piece changes neither digest, so it returns before touching either engine.
  if (!size) return;
  if (context->sha1) {
    context->sha1->update(static_cast<const uint8_t*>(data), size);
  } else {
    crypto_hash_sha256_update(&context->sha256, static_cast<const unsigned char*>(data), size);
  }
}

void Digest::finish(uint8_t* out) {
  if (context->sha1) {
    context->sha1->finish(out);
  } else {
    crypto_hash_sha256_final(&context->sha256, out);
    // Re-initialising after the final step starts an empty message, as finish promises. A second
    // update then begins a new digest.
    crypto_hash_sha256_init(&context->sha256);
  }
}

void sha256(const void* data, size_t size, uint8_t out[32]) {
  // The one-shot call goes straight to libsodium and never builds a Digest.
  crypto_hash_sha256(out, static_cast<const unsigned char*>(data), size);
}

}  // namespace crypto
