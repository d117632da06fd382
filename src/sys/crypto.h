// SHA-256 and HMAC-SHA256 (RFC 2104) as lower-case hexadecimal: CNG on
// Windows, OpenSSL's libcrypto on Linux; unavailable on 32-bit Linux (no
// i386 libcrypto on the build machines). Re-entrant; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// Whether this build can hash at all.
bool sys_crypto_available();
// 64 hex digits, or nullopt when hashing is unavailable or fails.
std::optional<std::string> sys_sha256_hex(std::string_view data);
std::optional<std::string> sys_hmac_sha256_hex(std::string_view key, std::string_view data);
