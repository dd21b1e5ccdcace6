// SHA-1 and SHA-256 through OpenSSL's digest interface.
#include "crypto/digest.h"

#include <openssl/evp.h>

#include <cstdlib>

namespace crypto {

struct Digest::Context {
  EVP_MD_CTX* ctx = nullptr;
  const EVP_MD* md = nullptr;
  ~Context() { EVP_MD_CTX_free(ctx); }
};

Digest::Digest(Kind kind) : kind(kind), context(new Context) {
  context->md = kind == Kind::sha1 ? EVP_sha1() : EVP_sha256();
  context->ctx = EVP_MD_CTX_new();
  // Without a digest context nothing can be verified; there is no sound way to go on.
  if (!context->ctx || EVP_DigestInit_ex(context->ctx, context->md, nullptr) != 1) std::abort();
}

Digest::~Digest() = default;

void Digest::update(const void* data, size_t size) {
  if (size) EVP_DigestUpdate(context->ctx, data, size);
}

void Digest::finish(uint8_t* out) {
  unsigned int length = 0;
  EVP_DigestFinal_ex(context->ctx, out, &length);
  EVP_DigestInit_ex(context->ctx, context->md, nullptr);
}

void sha256(const void* data, size_t size, uint8_t out[32]) {
  Digest digest(Digest::Kind::sha256);
  digest.update(data, size);
  digest.finish(out);
}

}  // namespace crypto
