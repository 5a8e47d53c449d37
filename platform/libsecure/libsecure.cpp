#include "platform/libsecure/libsecure.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <atomic>
#include <cstring>
#include <new>

namespace platform::libsecure {

namespace libsecure_internal {

std::atomic<bool> _initialized{false};
std::atomic<int> _init_failure{OK};

constexpr uint32_t CONTEXT_MAGIC = 0x52534131u;

struct Context {
	uint32_t magic;
	size_t key_size;
	EVP_PKEY* public_key;
	EVP_PKEY* private_key;
};

bool valid_key(const AsymmetricKey* key)
{
	return key && key->public_key && key->key_size >= MIN_KEY_SIZE && key->key_size <= MAX_KEY_SIZE;
}

Context* context_of(Block* context)
{
	if (!context || !context->pointer || context->length < sizeof(Context))
		return nullptr;
	Context* c = static_cast<Context*>(context->pointer);
	return c->magic == CONTEXT_MAGIC ? c : nullptr;
}

bool pkcs1(const PaddingOption* padding) { return padding && padding->type == PADDING_PKCS1; }

// An RSA key from the modulus and the exponents; null when OpenSSL refuses them.
EVP_PKEY* make_key(const uint8_t* modulus, const uint8_t* public_exponent, const uint8_t* private_exponent,
                   size_t key_size)
{
	// A modulus with a leading zero byte is shorter than the blocks it is meant for.
	if (modulus[0] == 0)
		return nullptr;
	BIGNUM* n = BN_bin2bn(modulus, static_cast<int>(key_size), nullptr);
	BIGNUM* e = BN_bin2bn(public_exponent, static_cast<int>(key_size), nullptr);
	BIGNUM* d = private_exponent ? BN_bin2bn(private_exponent, static_cast<int>(key_size), nullptr) : nullptr;
	EVP_PKEY* key = nullptr;
	OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
	OSSL_PARAM* params = nullptr;
	EVP_PKEY_CTX* ctx = nullptr;
	if (!n || !e || (private_exponent && !d) || !build || BN_is_zero(e))
		goto done;
	if (!OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_N, n) || !OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_E, e))
		goto done;
	if (d && !OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_D, d))
		goto done;
	params = OSSL_PARAM_BLD_to_param(build);
	ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
	if (!params || !ctx || EVP_PKEY_fromdata_init(ctx) <= 0 ||
	    EVP_PKEY_fromdata(ctx, &key, d ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params) <= 0)
		key = nullptr;
	else if (static_cast<size_t>(EVP_PKEY_get_size(key)) != key_size) {
		EVP_PKEY_free(key);
		key = nullptr;
	}
done:
	EVP_PKEY_CTX_free(ctx);
	OSSL_PARAM_free(params);
	OSSL_PARAM_BLD_free(build);
	BN_clear_free(d);
	BN_free(e);
	BN_free(n);
	return key;
}

// Raw RSA over one block, in place.
int transform(EVP_PKEY* key, bool encrypt, Block* buffer, size_t key_size)
{
	if (!buffer || !buffer->pointer || buffer->length != key_size)
		return ERROR_INVALID_PARAMETER;
	EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
	int result = ERROR_CRYPTOGRAPHY;
	uint8_t* out = static_cast<uint8_t*>(OPENSSL_malloc(key_size));
	size_t out_length = key_size;
	const uint8_t* in = static_cast<const uint8_t*>(buffer->pointer);
	if (ctx && out) {
		const bool ready = encrypt ? EVP_PKEY_encrypt_init(ctx) > 0 : EVP_PKEY_decrypt_init(ctx) > 0;
		if (ready && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING) > 0) {
			const int done = encrypt ? EVP_PKEY_encrypt(ctx, out, &out_length, in, key_size)
			                         : EVP_PKEY_decrypt(ctx, out, &out_length, in, key_size);
			if (done > 0 && out_length == key_size) {
				memcpy(buffer->pointer, out, key_size);
				result = OK;
			}
		}
	}
	if (out)
		OPENSSL_clear_free(out, key_size);
	EVP_PKEY_CTX_free(ctx);
	return result;
}

}  // namespace libsecure_internal

using namespace libsecure_internal;

int init(unsigned, Block* block)
{
	const int injected = _init_failure.exchange(OK);
	if (injected != OK)
		return injected;
	if (!block || !block->pointer || block->length == 0)
		return ERROR_INVALID_PARAMETER;
	bool expected = false;
	if (!_initialized.compare_exchange_strong(expected, true))
		return ERROR_ALREADY_INITIALIZED;
	return OK;
}

int destroy()
{
	bool expected = true;
	return _initialized.compare_exchange_strong(expected, false) ? OK : ERROR_NOT_INITIALIZED;
}

bool initialized() { return _initialized.load(); }

void inject_init_failure(int code) { _init_failure.store(code); }

int random(Block* block)
{
	if (!_initialized.load())
		return ERROR_NOT_INITIALIZED;
	if (!block || (!block->pointer && block->length > 0) || block->length > 0x7FFFFFFF)
		return ERROR_INVALID_PARAMETER;
	if (block->length == 0)
		return OK;
	return RAND_bytes(static_cast<unsigned char*>(block->pointer), static_cast<int>(block->length)) == 1 ? OK
	                                                                                                    : ERROR_RANDOM;
}

int cryptography_get_context_size(unsigned cipher, unsigned, const AsymmetricKey* key, const void*, size_t* size)
{
	if (!_initialized.load())
		return ERROR_NOT_INITIALIZED;
	if (cipher != CIPHER_RSA || !size)
		return ERROR_INVALID_PARAMETER;
	if (!valid_key(key))
		return ERROR_INVALID_KEY;
	*size = sizeof(Context);
	return OK;
}

int cryptography_set_context(Block* context, unsigned cipher, unsigned, const AsymmetricKey* key, const void*,
                             const Block*, unsigned)
{
	if (!_initialized.load())
		return ERROR_NOT_INITIALIZED;
	if (cipher != CIPHER_RSA || !context || !context->pointer || context->length < sizeof(Context))
		return ERROR_INVALID_PARAMETER;
	if (!valid_key(key))
		return ERROR_INVALID_KEY;
	const size_t n = key->key_size;
	const uint8_t* pub = static_cast<const uint8_t*>(key->public_key);
	EVP_PKEY* public_key = make_key(pub, pub + n, nullptr, n);
	if (!public_key)
		return ERROR_INVALID_KEY;
	EVP_PKEY* private_key = nullptr;
	if (key->private_key) {
		// The private blob's modulus must be the public one's.
		const uint8_t* priv = static_cast<const uint8_t*>(key->private_key);
		if (memcmp(priv, pub, n) != 0 || !(private_key = make_key(priv, pub + n, priv + n, n))) {
			EVP_PKEY_free(public_key);
			return ERROR_INVALID_KEY;
		}
	}
	Context* c = new (context->pointer) Context{CONTEXT_MAGIC, n, public_key, private_key};
	(void)c;
	return OK;
}

int cryptography_delete_context(Block* context)
{
	Context* c = context_of(context);
	if (!c)
		return ERROR_INVALID_PARAMETER;
	EVP_PKEY_free(c->public_key);
	EVP_PKEY_free(c->private_key);
	memset(c, 0, sizeof(Context));
	return OK;
}

int cryptography_message_padding_size(Block* context, const Block* message, const PaddingOption* padding,
                                      size_t* padding_size)
{
	Context* c = context_of(context);
	if (!c || !message || !padding_size || !pkcs1(padding))
		return ERROR_INVALID_PARAMETER;
	if (message->length > c->key_size - PKCS1_OVERHEAD)
		return ERROR_MESSAGE_TOO_LONG;
	*padding_size = c->key_size - message->length;
	return OK;
}

int cryptography_message_padding(Block* context, Block* buffer, const PaddingOption* padding, size_t message_size)
{
	Context* c = context_of(context);
	if (!c || !buffer || !buffer->pointer || !pkcs1(padding) || buffer->length != c->key_size)
		return ERROR_INVALID_PARAMETER;
	if (message_size > c->key_size - PKCS1_OVERHEAD)
		return ERROR_MESSAGE_TOO_LONG;
	// 00 02, nonzero random bytes, 00, the message.
	uint8_t* b = static_cast<uint8_t*>(buffer->pointer);
	const size_t n = c->key_size;
	const size_t fill = n - 3 - message_size;
	memmove(b + n - message_size, b, message_size);
	b[0] = 0;
	b[1] = 2;
	if (RAND_bytes(b + 2, static_cast<int>(fill)) != 1)
		return ERROR_RANDOM;
	for (size_t i = 0; i < fill; ++i) {
		while (b[2 + i] == 0) {
			if (RAND_bytes(b + 2 + i, 1) != 1)
				return ERROR_RANDOM;
		}
	}
	b[2 + fill] = 0;
	return OK;
}

int cryptography_encrypt(Block* context, Block* buffer, const PaddingOption* padding)
{
	Context* c = context_of(context);
	if (!c || !pkcs1(padding))
		return ERROR_INVALID_PARAMETER;
	return transform(c->public_key, true, buffer, c->key_size);
}

int cryptography_decrypt(Block* context, Block* buffer, const PaddingOption* padding)
{
	Context* c = context_of(context);
	if (!c || !pkcs1(padding))
		return ERROR_INVALID_PARAMETER;
	if (!c->private_key)
		return ERROR_INVALID_KEY;
	return transform(c->private_key, false, buffer, c->key_size);
}

int cryptography_message_unpadding(Block* context, Block* buffer, const PaddingOption* padding, size_t* message_size)
{
	Context* c = context_of(context);
	if (!c || !buffer || !buffer->pointer || !message_size || !pkcs1(padding) || buffer->length != c->key_size)
		return ERROR_INVALID_PARAMETER;
	uint8_t* b = static_cast<uint8_t*>(buffer->pointer);
	const size_t n = c->key_size;
	if (b[0] != 0 || b[1] != 2)
		return ERROR_PADDING;
	size_t zero = 2;
	while (zero < n && b[zero] != 0)
		++zero;
	// At least eight bytes of padding, and the zero that ends them.
	if (zero == n || zero < 10)
		return ERROR_PADDING;
	const size_t size = n - zero - 1;
	memmove(b, b + zero + 1, size);
	*message_size = size;
	return OK;
}

int sha256_digest(const void* data, size_t size, uint8_t digest[SHA256_DIGEST_SIZE])
{
	if ((!data && size > 0) || !digest)
		return ERROR_INVALID_PARAMETER;
	unsigned int length = 0;
	static const char nothing = 0;
	return EVP_Digest(size ? data : &nothing, size, digest, &length, EVP_sha256(), nullptr) == 1 &&
	               length == SHA256_DIGEST_SIZE
	           ? OK
	           : ERROR_CRYPTOGRAPHY;
}

}  // namespace platform::libsecure
