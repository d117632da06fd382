/*
 * Computes SHA-256 and HMAC-SHA-256 through Windows CNG and returns them as lowercase hex. Each
 * call opens its own provider, makes a hash object, feeds the data once, finishes into 32 bytes
 * and frees both, so calls share no state. Any failing step gives nullopt.
 */
#include <windows.h>

#include <bcrypt.h>

#include "sys/crypto.h"

namespace {

// An algorithm provider (plain SHA-256, or its HMAC form) that closes itself.
class Provider {
 public:
  explicit Provider(bool hmac) {
    // CNG calls return an NTSTATUS where negative means failure; a failed open leaves h_ null,
    // which digest tests through get().
    if (BCryptOpenAlgorithmProvider(&h_, BCRYPT_SHA256_ALGORITHM, nullptr, hmac ? BCRYPT_ALG_HANDLE_HMAC_FLAG : 0) < 0)
      h_ = nullptr;
  }
  ~Provider() {
    if (h_) BCryptCloseAlgorithmProvider(h_, 0);
  }
  Provider(const Provider&) = delete;
  Provider& operator=(const Provider&) = delete;
  BCRYPT_ALG_HANDLE get() const { return h_; }

 private:
  BCRYPT_ALG_HANDLE h_ = nullptr;
};

std::optional<std::string> digest(std::string_view key, std::string_view data, bool hmac) {
  Provider alg(hmac);
  if (!alg.get()) return std::nullopt;
  BCRYPT_HASH_HANDLE hash = nullptr;
  auto* secret = reinterpret_cast<PUCHAR>(const_cast<char*>(key.data()));
  // The key reaches CNG only in the HMAC form; the plain hash passes no secret.
  if (BCryptCreateHash(alg.get(), &hash, nullptr, 0, hmac ? secret : nullptr, hmac ? static_cast<ULONG>(key.size()) : 0,
                       0) < 0)
    return std::nullopt;
  unsigned char md[32];
  const bool ok = BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())),
                                 static_cast<ULONG>(data.size()), 0) >= 0 &&
                  BCryptFinishHash(hash, md, sizeof md, 0) >= 0;
  BCryptDestroyHash(hash);
  if (!ok) return std::nullopt;
  static const char digits[] = "0123456789abcdef";
  std::string out(64, '0');
  // Each byte becomes two hex digits, high nibble first: 0xA7 gives 10, so 'a', then 7, so '7'.
  for (int i = 0; i < 32; ++i) {
    out[2 * i] = digits[md[i] >> 4];
    out[2 * i + 1] = digits[md[i] & 15];
  }
  return out;
}

}  // namespace

bool sys_crypto_available() { return true; }
std::optional<std::string> sys_sha256_hex(std::string_view data) { return digest({}, data, false); }
std::optional<std::string> sys_hmac_sha256_hex(std::string_view key, std::string_view data) {
  return digest(key, data, true);
}
