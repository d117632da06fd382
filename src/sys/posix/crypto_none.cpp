// Builds without a cryptography library.
#include "sys/crypto.h"

// Availability is reported false and both hashes always return nullopt, so a caller can tell up
// front.
bool sys_crypto_available() { return false; }
std::optional<std::string> sys_sha256_hex(std::string_view) { return std::nullopt; }
std::optional<std::string> sys_hmac_sha256_hex(std::string_view, std::string_view) { return std::nullopt; }
