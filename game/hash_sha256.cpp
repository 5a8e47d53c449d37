/*
 * Turns strings into hex SHA-256 text through one helper that both public hash functions call. The
 * salted one first joins string and salt in a temporary array. The salt sits in a single global
 * buffer whose empty state means no salt, so hash_sha256_set_salt must have accepted one before a
 * salted hash is asked for.
 */
#include "game/hash_sha256.h"

#include "foundation/collection/array.h"
#include "foundation/error/error.h"
#include "foundation/error/log.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "platform/libsecure/libsecure.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace kelvaron {

namespace hash_sha256_internal {

namespace ls = platform::libsecure;

char _salt[HASH_SALT_LENGTH + 1] = {};

void digest_to_hex(char* result, const void* data, size_t size)
{
	uint8_t digest[ls::SHA256_DIGEST_SIZE] = {};
	const int error = ls::sha256_digest(data, size, digest);
	KV_ASSERT_TEXT(error == ls::OK, "error == SCE_OK", "SHA-256 failed, error code %u.", static_cast<unsigned>(error));
	static const char digits[] = "0123456789abcdef";
	for (size_t i = 0; i < ls::SHA256_DIGEST_SIZE; ++i) {
		// The high four bits come first: byte 0xa7 gives digits[10] and then digits[7], the text
		// a7.
		result[2 * i] = digits[digest[i] >> 4];
		result[2 * i + 1] = digits[digest[i] & 15];
	}
	result[2 * ls::SHA256_DIGEST_SIZE] = 0;
}

}  // namespace hash_sha256_internal

using namespace hash_sha256_internal;

void hash_sha256_string(char* result, const char* str) { digest_to_hex(result, str, strlen(str)); }

void hash_sha256_string_salted(char* result, const char* str)
{
	KV_ASSERT_TEXT(_salt[0] != 0, "salt", "The settings give no hash salt.");
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	const size_t n = strlen(str);
	Array<char> text(ta);
	// No terminator is hashed: a 3-character string makes 35 bytes with the 32 salt characters,
	// which go in as text and are not decoded from hex.
	text.resize(static_cast<unsigned>(n + HASH_SALT_LENGTH));
	memcpy(text.begin(), str, n);
	memcpy(text.begin() + n, _salt, HASH_SALT_LENGTH);
	digest_to_hex(result, text.begin(), text.size());
}

bool hash_sha256_set_salt(const char* salt)
{
	// Cleared before the checks, so a refused salt also drops the one set earlier.
	_salt[0] = 0;
	if (!salt)
		return true;
	bool ok = strlen(salt) == HASH_SALT_LENGTH;
	for (unsigned i = 0; ok && i < HASH_SALT_LENGTH; ++i)
		ok = isxdigit(static_cast<unsigned char>(salt[i])) != 0;
	if (!ok) {
		logging::warning("crypt", "The hash salt of the settings is not %u hexadecimal characters.", HASH_SALT_LENGTH);
		return false;
	}
	memcpy(_salt, salt, HASH_SALT_LENGTH + 1);
	return true;
}

bool hash_sha256_has_salt() { return _salt[0] != 0; }

}  // namespace kelvaron
