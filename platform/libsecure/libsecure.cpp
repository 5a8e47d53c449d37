/*
 * Runs RSA on key blobs the caller supplies, using OpenSSL, and also gives random bytes and
 * SHA-256 digests. Setting a context finds the blobs' keys in a process-wide cache, or makes them,
 * and stores counted references in the caller's block, where later calls find them. Padding and
 * RSA are separate steps, both in place on one key-sized buffer: pad then encrypt, decrypt then
 * unpad. Random bytes, size queries and new contexts need init first; work on an existing context
 * checks only its block. A mutex guards the cache; destroy empties it, but contexts keep their own
 * references.
 */
#include "platform/libsecure/libsecure.h"

#include "platform/kernel/system_allocator.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <cstring>
#include <new>

namespace platform::libsecure {

namespace libsecure_internal {

std::atomic<bool> _initialized{false};
// A code for the next init to fail with. init swaps it back to OK, so one injection fails one
// call.
std::atomic<int> _init_failure{OK};

// Tells a block filled by cryptography_set_context from other memory; context_of refuses a block
// without it.
constexpr uint32_t CONTEXT_MAGIC = 0x52534131u;

// Lives in the caller's memory and owns one reference to each key it names. A bytewise copy adds
// no reference, so only one of the copies may be deleted. private_key is null when the key came
// without a private blob.
struct Context {
	uint32_t magic;
	size_t key_size;
	EVP_PKEY* public_key;
	EVP_PKEY* private_key;
};

// The private key may be absent: such a key still encrypts, and cryptography_decrypt answers
// ERROR_INVALID_KEY for it.
bool valid_key(const AsymmetricKey* key)
{
	return key && key->public_key && key->key_size >= MIN_KEY_SIZE && key->key_size <= MAX_KEY_SIZE;
}

// A block the caller gives for a context: large enough and aligned for one.
bool context_block(const Block* context)
{
	return context && context->pointer && context->length >= sizeof(Context) &&
	       reinterpret_cast<uintptr_t>(context->pointer) % alignof(Context) == 0;
}

Context* context_of(Block* context)
{
	if (!context_block(context))
		return nullptr;
	Context* c = static_cast<Context*>(context->pointer);
	return c->magic == CONTEXT_MAGIC ? c : nullptr;
}

bool pkcs1(const PaddingOption* padding) { return padding && padding->type == PADDING_PKCS1; }

// The primes of n from the exponents: with k = d·e − 1 = 2^t·r (r odd), some
// g^(r·2^i) is a square root of 1 other than ±1, and gcd(it − 1, n) is a
// prime. Blobs carry no primes; with them, private operations run by the
// Chinese remainder theorem, several times faster. False when none is found
// (the exponents do not belong together).
bool find_primes(const BIGNUM* n, const BIGNUM* e, const BIGNUM* d, BIGNUM* p, BIGNUM* q, BN_CTX* bn)
{
	BN_CTX_start(bn);
	BIGNUM* k = BN_CTX_get(bn);
	BIGNUM* r = BN_CTX_get(bn);
	BIGNUM* g = BN_CTX_get(bn);
	BIGNUM* y = BN_CTX_get(bn);
	BIGNUM* x = BN_CTX_get(bn);
	BIGNUM* n1 = BN_CTX_get(bn);
	BIGNUM* rem = BN_CTX_get(bn);
	bool found = false;
	if (x && BN_mul(k, d, e, bn) && BN_sub_word(k, 1) && !BN_is_zero(k) && BN_copy(n1, n) && BN_sub_word(n1, 1)) {
		int t = 0;
		// Example: n = 33, e = 3, d = 7 give k = 20, so t = 2 and r = 5. Base 2 gives 32, which is
		// n − 1, and base 3 stays at 12; neither helps. Base 5 gives 23, whose square is 1, and
		// gcd(22, 33) = 11 is a prime, leaving q = 3.
		while (!BN_is_odd(k) && t < 8192 && BN_rshift1(k, k))
			++t;
		BN_copy(r, k);
		static const unsigned long bases[] = {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37, 41, 43, 47, 53};
		// For matching exponents and a modulus of two odd primes at least half of all g succeed,
		// so these sixteen rarely all fail.
		for (unsigned long base : bases) {
			if (found || !BN_set_word(g, base) || !BN_mod_exp(y, g, r, n, bn))
				break;
			// Once y is 1 or n − 1, further squaring yields no useful root, so the next base is
			// tried. With exponents that do not match, y may never reach 1; t bounds the
			// squarings.
			for (int i = 0; i < t && !BN_is_one(y) && BN_cmp(y, n1) != 0; ++i) {
				if (!BN_mod_sqr(x, y, n, bn))
					break;
				if (BN_is_one(x)) {
					// The exact division confirms that p and q multiply to n before they are used.
					found = BN_sub_word(y, 1) && BN_gcd(p, y, n, bn) && !BN_is_one(p) && BN_cmp(p, n) != 0 &&
					        BN_div(q, rem, n, p, bn) && BN_is_zero(rem);
					break;
				}
				BN_copy(y, x);
			}
		}
	}
	BN_CTX_end(bn);
	return found;
}

// The CRT parameters of a private key, added to the build; false leaves the key without them.
bool push_crt(OSSL_PARAM_BLD* build, const BIGNUM* n, const BIGNUM* e, const BIGNUM* d, BN_CTX* bn)
{
	BN_CTX_start(bn);
	BIGNUM* p = BN_CTX_get(bn);
	BIGNUM* q = BN_CTX_get(bn);
	BIGNUM* p1 = BN_CTX_get(bn);
	BIGNUM* q1 = BN_CTX_get(bn);
	BIGNUM* dp = BN_CTX_get(bn);
	BIGNUM* dq = BN_CTX_get(bn);
	BIGNUM* qinv = BN_CTX_get(bn);
	// After one failed BN_CTX_get the later ones return null too, so testing the last covers all
	// seven.
	bool ok = qinv && find_primes(n, e, d, p, q, bn);
	// The coefficient is the inverse of q modulo p, so the order is settled before anything is
	// derived. With p = 11, q = 3 and d = 7: dp = 7 mod 10 = 7, dq = 7 mod 2 = 1, and qinv = 4,
	// since 3·4 = 12 is 1 modulo 11.
	if (ok && BN_cmp(p, q) < 0)
		BN_swap(p, q);
	ok = ok && BN_sub(p1, p, BN_value_one()) && BN_sub(q1, q, BN_value_one()) && BN_mod(dp, d, p1, bn) &&
	     BN_mod(dq, d, q1, bn) && BN_mod_inverse(qinv, q, p, bn);
	ok = ok && OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_FACTOR1, p) &&
	     OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_FACTOR2, q) &&
	     OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_EXPONENT1, dp) &&
	     OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_EXPONENT2, dq) &&
	     OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, qinv);
	BN_CTX_end(bn);
	return ok;
}

// An RSA key from n, e and, for a private key, d; null when OpenSSL refuses them.
EVP_PKEY* key_from_numbers(const BIGNUM* n, const BIGNUM* e, const BIGNUM* d, bool with_crt, BN_CTX* bn)
{
	OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
	bool ok = build && OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_N, n) &&
	          OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_E, e);
	if (ok && d) {
		ok = OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_D, d);
		if (ok && with_crt)
			ok = push_crt(build, n, e, d, bn);
	}
	OSSL_PARAM* params = ok ? OSSL_PARAM_BLD_to_param(build) : nullptr;
	EVP_PKEY_CTX* ctx = params ? EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr) : nullptr;
	EVP_PKEY* key = nullptr;
	if (!ctx || EVP_PKEY_fromdata_init(ctx) <= 0 ||
	    EVP_PKEY_fromdata(ctx, &key, d ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params) <= 0)
		key = nullptr;
	// These free functions accept null, so every failure above can fall through to here.
	EVP_PKEY_CTX_free(ctx);
	OSSL_PARAM_free(params);
	OSSL_PARAM_BLD_free(build);
	return key;
}

// An RSA key from the modulus and the exponents; null when OpenSSL refuses them.
EVP_PKEY* make_key(const uint8_t* modulus, const uint8_t* public_exponent, const uint8_t* private_exponent,
                   size_t key_size)
{
	// A modulus with a leading zero byte is shorter than the blocks it is meant for.
	if (modulus[0] == 0)
		return nullptr;
	BN_CTX* bn = BN_CTX_new();
	BIGNUM* n = BN_bin2bn(modulus, static_cast<int>(key_size), nullptr);
	BIGNUM* e = BN_bin2bn(public_exponent, static_cast<int>(key_size), nullptr);
	BIGNUM* d = private_exponent ? BN_bin2bn(private_exponent, static_cast<int>(key_size), nullptr) : nullptr;
	if (d)
		BN_set_flags(d, BN_FLG_CONSTTIME);
	EVP_PKEY* key = nullptr;
	if (bn && n && e && (!private_exponent || d) && !BN_is_zero(e)) {
		key = key_from_numbers(n, e, d, true, bn);
		// Exponents whose primes cannot be found still make a key, without them.
		if (!key && d)
			key = key_from_numbers(n, e, d, false, bn);
	}
	// transform works on blocks of exactly key_size bytes, so a key with another block size is
	// refused here.
	if (key && static_cast<size_t>(EVP_PKEY_get_size(key)) != key_size) {
		EVP_PKEY_free(key);
		key = nullptr;
	}
	// d is the secret number, so its memory is wiped as well as freed.
	BN_clear_free(d);
	BN_free(e);
	BN_free(n);
	BN_CTX_free(bn);
	return key;
}

// Keys made from blobs, kept for the next contexts over the same blobs: making
// one (and finding its primes) costs more than the operation. An entry keeps
// a copy of the blobs it was made from and matches only the same bytes.
struct CachedKey {
	size_t key_size = 0;
	SystemVector<uint8_t> public_blob;
	SystemVector<uint8_t> private_blob;
	EVP_PKEY* public_key = nullptr;
	EVP_PKEY* private_key = nullptr;
};

constexpr unsigned CACHE_SIZE = 16;

std::mutex _cache_mutex;
CachedKey _cache[CACHE_SIZE];
// The slot the next new key replaces, in turn; a hit does not move it. After sixteen different
// keys the seventeenth takes slot 0 again.
unsigned _cache_next = 0;

// Drops only the cache's references: a context still using these keys keeps them alive. The
// private blob is wiped before its memory returns to the heap.
void forget(CachedKey& c)
{
	EVP_PKEY_free(c.public_key);
	EVP_PKEY_free(c.private_key);
	if (!c.private_blob.empty())
		OPENSSL_cleanse(c.private_blob.data(), c.private_blob.size());
	c = CachedKey();
}

void clear_cache()
{
	std::lock_guard<std::mutex> lock(_cache_mutex);
	for (CachedKey& c : _cache)
		forget(c);
	_cache_next = 0;
}

// A null blob matches only an empty copy, so a public-only key and a full key over the same
// modulus are separate entries.
bool same(const SystemVector<uint8_t>& kept, const void* blob, size_t n)
{
	return blob ? kept.size() == n && memcmp(kept.data(), blob, n) == 0 : kept.empty();
}

// The two keys of an asymmetric key, each with a reference for the caller;
// false when the blobs are refused.
bool keys_for(const AsymmetricKey& k, EVP_PKEY** public_key, EVP_PKEY** private_key)
{
	// Each blob is two numbers of key_size bytes: the modulus, then the public or private
	// exponent. With key_size 256 a blob is 512 bytes and its exponent starts at byte 256.
	const size_t n = k.key_size, blob = 2 * n;
	// Held while keys are made too, so threads asking for the same new key make it once; the
	// others wait, then find it.
	std::lock_guard<std::mutex> lock(_cache_mutex);
	for (CachedKey& c : _cache) {
		if (c.public_key && c.key_size == n && same(c.public_blob, k.public_key, blob) &&
		    same(c.private_blob, k.private_key, blob)) {
			// Counted under the lock: otherwise another thread could replace the entry and free
			// the key first.
			EVP_PKEY_up_ref(c.public_key);
			*public_key = c.public_key;
			if (c.private_key)
				EVP_PKEY_up_ref(c.private_key);
			*private_key = c.private_key;
			return true;
		}
	}
	const uint8_t* pub = static_cast<const uint8_t*>(k.public_key);
	EVP_PKEY* made_public = make_key(pub, pub + n, nullptr, n);
	if (!made_public)
		return false;
	EVP_PKEY* made_private = nullptr;
	if (k.private_key) {
		// The private blob's modulus must be the public one's.
		const uint8_t* priv = static_cast<const uint8_t*>(k.private_key);
		// The private blob holds no public exponent, so that is taken from the public blob.
		if (memcmp(priv, pub, n) != 0 || !(made_private = make_key(priv, pub + n, priv + n, n))) {
			EVP_PKEY_free(made_public);
			return false;
		}
	}
	// A slot is given up only once both keys exist, so refused blobs leave the cache as it was.
	CachedKey& c = _cache[_cache_next];
	_cache_next = (_cache_next + 1) % CACHE_SIZE;
	forget(c);
	c.key_size = n;
	c.public_blob.assign(pub, pub + blob);
	if (k.private_key)
		c.private_blob.assign(static_cast<const uint8_t*>(k.private_key), static_cast<const uint8_t*>(k.private_key) + blob);
	c.public_key = made_public;
	c.private_key = made_private;
	// The reference a key is made with stays with the cache; this second one is the caller's.
	EVP_PKEY_up_ref(made_public);
	if (made_private)
		EVP_PKEY_up_ref(made_private);
	*public_key = made_public;
	*private_key = made_private;
	return true;
}

// Raw RSA over one block, in place.
int transform(EVP_PKEY* key, bool encrypt, Block* buffer, size_t key_size)
{
	if (!buffer || !buffer->pointer || buffer->length != key_size)
		return ERROR_INVALID_PARAMETER;
	EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
	int result = ERROR_CRYPTOGRAPHY;
	// The result is built apart and copied back only on success, so a failed operation leaves the
	// caller's block unchanged.
	uint8_t* out = static_cast<uint8_t*>(OPENSSL_malloc(key_size));
	size_t out_length = key_size;
	const uint8_t* in = static_cast<const uint8_t*>(buffer->pointer);
	if (ctx && out) {
		const bool ready = encrypt ? EVP_PKEY_encrypt_init(ctx) > 0 : EVP_PKEY_decrypt_init(ctx) > 0;
		// OpenSSL adds and checks no padding here; the message padding functions do that. Their
		// leading 00 byte keeps the block's value below the modulus, whose first byte is not zero.
		if (ready && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING) > 0) {
			const int done = encrypt ? EVP_PKEY_encrypt(ctx, out, &out_length, in, key_size)
			                         : EVP_PKEY_decrypt(ctx, out, &out_length, in, key_size);
			if (done > 0 && out_length == key_size) {
				memcpy(buffer->pointer, out, key_size);
				result = OK;
			}
		}
	}
	// After a decryption this holds the padded message, so it is wiped before it is freed.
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
	// The exchange lets just one of several simultaneous callers succeed.
	if (!_initialized.compare_exchange_strong(expected, true))
		return ERROR_ALREADY_INITIALIZED;
	return OK;
}

int destroy()
{
	clear_cache();
	bool expected = true;
	return _initialized.compare_exchange_strong(expected, false) ? OK : ERROR_NOT_INITIALIZED;
}

bool initialized() { return _initialized.load(); }

void inject_init_failure(int code) { _init_failure.store(code); }

int random(Block* block)
{
	if (!_initialized.load())
		return ERROR_NOT_INITIALIZED;
	// RAND_bytes takes its length as an int, hence the upper limit. A null pointer is accepted
	// when the length is 0.
	if (!block || (!block->pointer && block->length > 0) || block->length > 0x7FFFFFFF)
		return ERROR_INVALID_PARAMETER;
	if (block->length == 0)
		return OK;
	return RAND_bytes(static_cast<unsigned char*>(block->pointer), static_cast<int>(block->length)) == 1 ? OK
	                                                                                                    : ERROR_RANDOM;
}

// The size is the same for every valid key, since a context holds pointers to keys rather than
// their numbers.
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

// Delete a live context before reusing its block: this writes over it without releasing its
// references. The key blobs need not outlive the call, as their bytes are copied.
int cryptography_set_context(Block* context, unsigned cipher, unsigned, const AsymmetricKey* key, const void*,
                             const Block*, unsigned)
{
	if (!_initialized.load())
		return ERROR_NOT_INITIALIZED;
	if (cipher != CIPHER_RSA || !context_block(context))
		return ERROR_INVALID_PARAMETER;
	if (!valid_key(key))
		return ERROR_INVALID_KEY;
	const size_t n = key->key_size;
	EVP_PKEY* public_key = nullptr;
	EVP_PKEY* private_key = nullptr;
	if (!keys_for(*key, &public_key, &private_key))
		return ERROR_INVALID_KEY;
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
	// Clears the magic too, so a second delete of the block is refused instead of releasing the
	// keys twice.
	memset(c, 0, sizeof(Context));
	return OK;
}

int cryptography_message_padding_size(Block* context, const Block* message, const PaddingOption* padding,
                                      size_t* padding_size)
{
	Context* c = context_of(context);
	if (!c || !message || !padding_size || !pkcs1(padding))
		return ERROR_INVALID_PARAMETER;
	// Message and padding fill one block together: a 32-byte message under a 256-byte key reports
	// 224.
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
	// The message comes in at the start of the buffer and must move to the end before the header
	// and padding overwrite it. For 32 bytes in 256, fill is 221 and the message lands at byte
	// 224.
	memmove(b + n - message_size, b, message_size);
	b[0] = 0;
	b[1] = 2;
	if (RAND_bytes(b + 2, static_cast<int>(fill)) != 1)
		return ERROR_RANDOM;
	// Unpadding takes the first zero as the end of the padding, so each zero drawn here is drawn
	// again.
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
	// Example: in a 256-byte block with the zero at byte 223, the message is 256 − 223 − 1 = 32
	// bytes. A zero in the last byte gives an empty message.
	const size_t size = n - zero - 1;
	// Only the first message_size bytes are the message afterwards; the rest of the buffer keeps
	// old contents.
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
	// Empty input may come with null data; the digest call then gets a valid pointer and a size of
	// 0.
	return EVP_Digest(size ? data : &nothing, size, digest, &length, EVP_sha256(), nullptr) == 1 &&
	               length == SHA256_DIGEST_SIZE
	           ? OK
	           : ERROR_CRYPTOGRAPHY;
}

}  // namespace platform::libsecure
