#pragma once
// SHA-256 digests of zero-terminated strings as 64 lowercase hexadecimal
// characters, plain or with the game's salt appended. The salt comes from the
// game's settings, never built in.

namespace kelvaron {

constexpr unsigned HASH_SHA256_RESULT_SIZE = 65;
constexpr unsigned HASH_SALT_LENGTH = 32;

// result holds at least HASH_SHA256_RESULT_SIZE bytes.
void hash_sha256_string(char* result, const char* str);
void hash_sha256_string_salted(char* result, const char* str);

// The salt: HASH_SALT_LENGTH hexadecimal characters. Anything else is refused
// with a warning and leaves no salt; null clears it.
bool hash_sha256_set_salt(const char* salt);
bool hash_sha256_has_salt();

}  // namespace kelvaron
