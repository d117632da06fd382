/*
 * Computes SHA-256 digests and HMAC-SHA-256 tags with OpenSSL and returns them as lowercase hex; a
 * library failure yields nullopt.
 */
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "sys/crypto.h"

namespace {

// Two digits per byte, high nibble first: byte 0x3A becomes "3a".
std::string hex(const unsigned char* p, unsigned n) {
  static const char digits[] = "0123456789abcdef";
  std::string out(2 * n, '0');
  for (unsigned i = 0; i < n; ++i) {
    out[2 * i] = digits[p[i] >> 4];
    out[2 * i + 1] = digits[p[i] & 15];
  }
  return out;
}

}  // namespace

bool sys_crypto_available() { return true; }

std::optional<std::string> sys_sha256_hex(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  if (!EVP_Digest(data.data(), data.size(), md, &n, EVP_sha256(), nullptr)) return std::nullopt;
  return hex(md, n);
}

std::optional<std::string> sys_hmac_sha256_hex(std::string_view key, std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  // HMAC takes the key length as an int, so the size is narrowed here; a null return means
  // failure.
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
            data.size(), md, &n))
    return std::nullopt;
  return hex(md, n);
}
