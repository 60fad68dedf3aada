/*
 * Hashes the text through OpenSSL's EVP interface and writes each digest byte as two hex digits,
 * high half first, so 0x0A gives "0a".
 */
#include "orv/md5.h"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

namespace velmora::orv {

std::string get_md5(std::string_view text) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // A null context stops the chain before any call uses it; the unique_ptr frees the context on
  // the throwing path too.
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), text.data(), text.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) {
    throw std::runtime_error("get_md5: the MD5 digest failed");
  }
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0xF];
  }
  return out;
}

}  // namespace velmora::orv
