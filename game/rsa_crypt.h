#pragma once
// The game's RSA string encryption: a store of up to eight keys, and
// encryption of short strings with PKCS #1 padding, optionally preceded by
// key_size random bytes of salt. Key blobs are the modulus followed by the
// exponent, key_size bytes each, big-endian. The default key pair is set from
// the game's settings, never built in. Main thread only.

#include "foundation/collection/array.h"

#include <cstddef>

namespace kelvaron {

class Allocator;

constexpr int MAX_NUM_KEYS = 8;

void rsa_crypt_init(Allocator& a);
void rsa_crypt_shutdown();
bool rsa_crypt_initialized();
int rsa_crypt_num_keys();

// The pair rsa_init_default_key registers: two blobs of 2 × key_size bytes,
// copied. False, with a warning, when they are not RSA keys of that size.
bool rsa_crypt_set_default_key(const char* private_blob, const char* public_blob, size_t key_size);
bool rsa_crypt_has_default_key();

// Key handles are slot indices, 0 to MAX_NUM_KEYS - 1. Registering asserts a
// running service and a free slot; data of another length than a key of
// rsa_key_size takes (4 × key size for a private key, the private blob then
// the public one; 2 × key size for a public key) is refused with a warning and -1.
int rsa_init_default_key(bool public_only);
int rsa_crypt_init_key(const char* rsa_key, size_t rsa_key_length, size_t rsa_key_size, bool is_public);
// The key size of a handle in use, 0 for any other handle.
size_t rsa_crypt_key_size(int key_handle);
// Whether rsa_crypt_init_key takes data of that length for that key size.
bool rsa_crypt_key_data_fits(size_t rsa_key_length, size_t rsa_key_size, bool is_public);
bool rsa_crypt_valid_handle(int key_handle);

// Append the result to out_stream; a failure appends nothing and logs a
// warning in system "crypt".
void rsa_crypt_encrypt(bool use_salt, int key_handle, const char* msg, int msg_length, Array<char>& out_stream);
void rsa_crypt_decrypt(bool use_salt, int key_handle, const char* msg, int msg_length, Array<char>& out_stream);
void rsa_crypt_encrypt_with_salt(int key_handle, const char* msg, int msg_length, Array<char>& out_stream);
void rsa_crypt_encrypt_without_salt(int key_handle, const char* msg, int msg_length, Array<char>& out_stream);
void rsa_crypt_decrypt_with_salt(int key_handle, const char* msg, int msg_length, Array<char>& out_stream);
void rsa_crypt_decrypt_without_salt(int key_handle, const char* msg, int msg_length, Array<char>& out_stream);

}  // namespace kelvaron
