#pragma once
// Stand-in for the console SDK's static cryptography library: SHA-256, secure
// random bytes and RSA with PKCS #1 v1.5 padding, over OpenSSL's libcrypto.
// Keys are blobs of the modulus followed by the exponent, `key_size` bytes
// each, big-endian. A message is padded in place into one block of key_size
// bytes, then encrypted with the public key; a block is decrypted with the
// private key, then unpadded in place. Every call answers OK or an error code.

#include <cstddef>
#include <cstdint>

namespace platform::libsecure {

constexpr int OK = 0;
constexpr int ERROR_NOT_INITIALIZED = static_cast<int>(0x80A70001u);
constexpr int ERROR_ALREADY_INITIALIZED = static_cast<int>(0x80A70002u);
constexpr int ERROR_INVALID_PARAMETER = static_cast<int>(0x80A70003u);
constexpr int ERROR_INVALID_KEY = static_cast<int>(0x80A70004u);
constexpr int ERROR_MESSAGE_TOO_LONG = static_cast<int>(0x80A70005u);
constexpr int ERROR_PADDING = static_cast<int>(0x80A70006u);
constexpr int ERROR_CRYPTOGRAPHY = static_cast<int>(0x80A70007u);
constexpr int ERROR_RANDOM = static_cast<int>(0x80A70008u);

constexpr unsigned CIPHER_RSA = 4096;
constexpr int PADDING_PKCS1 = 10;
// The bytes PKCS #1 v1.5 adds at the least: two marker bytes, eight of
// padding and the zero before the message.
constexpr size_t PKCS1_OVERHEAD = 11;
constexpr size_t MIN_KEY_SIZE = 64;
constexpr size_t MAX_KEY_SIZE = 1024;
constexpr size_t SHA256_DIGEST_SIZE = 32;

struct Block {
	void* pointer;
	size_t length;
};

// The blobs are borrowed: they must outlive every context made from the key.
// A key without a private blob encrypts only.
struct AsymmetricKey {
	size_t key_size;
	void* private_key;
	void* public_key;
};

struct PaddingOption {
	int type;
	char reserved[36];
};

// The working block must be given and non-empty; the library keeps nothing in it here.
int init(unsigned flags, Block* block);
int destroy();
bool initialized();

int random(Block* block);

// A context lives in a zero-filled block of the size reported, aligned to 16
// bytes, set up for one key; it must be deleted once done with.
int cryptography_get_context_size(unsigned cipher, unsigned mode, const AsymmetricKey* key, const void* reserved,
                                  size_t* size);
// The salt block is accepted and not used: salting is the caller's layout.
int cryptography_set_context(Block* context, unsigned cipher, unsigned mode, const AsymmetricKey* key,
                             const void* reserved, const Block* salt, unsigned flags);
int cryptography_delete_context(Block* context);

// The bytes to add to `message` for it to fill one block; a message longer
// than key_size - PKCS1_OVERHEAD does not fit.
int cryptography_message_padding_size(Block* context, const Block* message, const PaddingOption* padding,
                                      size_t* padding_size);
// `buffer` holds message_size bytes of message at its start and is one block long.
int cryptography_message_padding(Block* context, Block* buffer, const PaddingOption* padding, size_t message_size);
int cryptography_encrypt(Block* context, Block* buffer, const PaddingOption* padding);
int cryptography_decrypt(Block* context, Block* buffer, const PaddingOption* padding);
// Leaves the message at the start of `buffer` and its size in message_size.
int cryptography_message_unpadding(Block* context, Block* buffer, const PaddingOption* padding,
                                   size_t* message_size);

int sha256_digest(const void* data, size_t size, uint8_t digest[SHA256_DIGEST_SIZE]);

// Test hook: the next init answers `code`.
void inject_init_failure(int code);

}  // namespace platform::libsecure
