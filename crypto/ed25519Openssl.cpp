// Ed25519 verification through OpenSSL (host builds).
#include "crypto/ed25519.h"

#include <openssl/evp.h>

#include <memory>

namespace crypto {
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

}  // namespace

bool detail::libraryEd25519Verify(const uint8_t key[32], const uint8_t* message, size_t length,
                                  const uint8_t signature[64]) {
  std::unique_ptr<EVP_PKEY, PkeyFree> publicKey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key, 32));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!publicKey || !ctx) return false;
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, publicKey.get()) != 1) return false;
  // 1 is valid; 0 is a bad signature and a negative value an error: neither verifies.
  return EVP_DigestVerify(ctx.get(), signature, 64, message, length) == 1;
}

}  // namespace crypto
