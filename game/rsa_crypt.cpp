#include "game/rsa_crypt.h"

#include "foundation/error/error.h"
#include "foundation/error/log.h"
#include "foundation/memory/allocator.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "platform/libsecure/libsecure.h"

#include <cstring>

namespace kelvaron {

namespace rsa_crypt_internal {

namespace ls = platform::libsecure;

constexpr size_t WORK_BLOCK_SIZE = 10240;

struct Module {
	Allocator* allocator = nullptr;
	ls::Block block{nullptr, 0};
	bool initialized = false;
	ls::AsymmetricKey key_store[MAX_NUM_KEYS] = {};
	// Whether the slot's blobs were copied for it (the default pair's are not).
	bool owned[MAX_NUM_KEYS] = {};
	int num_keys = 0;
	// The default pair, copied from the settings.
	char* default_private = nullptr;
	char* default_public = nullptr;
	size_t default_key_size = 0;
};

Module _m;

char* copy_blob(const char* data, size_t n)
{
	char* p = static_cast<char*>(_m.allocator->allocate(n, 4));
	memcpy(p, data, n);
	return p;
}

void free_blob(char*& p, size_t n)
{
	if (!p)
		return;
	// Key material does not linger in freed memory.
	volatile char* v = p;
	for (size_t i = 0; i < n; ++i)
		v[i] = 0;
	_m.allocator->deallocate(p);
	p = nullptr;
}

void clear_default_key()
{
	free_blob(_m.default_private, 2 * _m.default_key_size);
	free_blob(_m.default_public, 2 * _m.default_key_size);
	_m.default_key_size = 0;
}

bool key_size_supported(size_t key_size) { return key_size >= ls::MIN_KEY_SIZE && key_size <= ls::MAX_KEY_SIZE; }

void check_handle(int key_handle)
{
	KV_ASSERT_TEXT(_m.initialized, "initialized", "The RSA service is not running.");
	KV_ASSERT_TEXT(key_handle >= 0 && key_handle < _m.num_keys, "key_handle < num_keys", "No RSA key has handle %d.",
	               key_handle);
}

ls::PaddingOption pkcs1()
{
	ls::PaddingOption padding;
	memset(&padding, 0, sizeof(padding));
	padding.type = ls::PADDING_PKCS1;
	return padding;
}

void wipe(Array<char>& a)
{
	if (a.size())
		memset(a.begin(), 0, a.size());
}

// The context of one operation over a key, deleted when the scope ends.
class ContextScope {
public:
	ContextScope(Allocator& ta, ls::AsymmetricKey& key, ls::Block* salt) : _allocator(ta)
	{
		size_t size = 0;
		_result = ls::cryptography_get_context_size(ls::CIPHER_RSA, 0, &key, nullptr, &size);
		if (_result != ls::OK)
			return;
		// The library keeps a structure of its own in the block: aligned for any.
		_memory = ta.allocate(size, CONTEXT_ALIGNMENT);
		memset(_memory, 0, size);
		context = {_memory, size};
		_result = ls::cryptography_set_context(&context, ls::CIPHER_RSA, 0, &key, nullptr, salt, 0);
		_made = _result == ls::OK;
	}
	~ContextScope()
	{
		if (_made)
			ls::cryptography_delete_context(&context);
		if (_memory)
			_allocator.deallocate(_memory);
	}
	int result() const { return _result; }
	ls::Block context{nullptr, 0};

	ContextScope(const ContextScope&) = delete;
	ContextScope& operator=(const ContextScope&) = delete;

private:
	static constexpr unsigned CONTEXT_ALIGNMENT = 16;
	Allocator& _allocator;
	void* _memory = nullptr;
	int _result = ls::OK;
	bool _made = false;
};

void report(int result) { logging::warning("crypt", "Error while encrypting, error code %u.", static_cast<unsigned>(result)); }

}  // namespace rsa_crypt_internal

using namespace rsa_crypt_internal;

void rsa_crypt_init(Allocator& a)
{
	_m.allocator = &a;
	void* p = a.allocate(WORK_BLOCK_SIZE, 4);
	if (p) {
		memset(p, 0, WORK_BLOCK_SIZE);
		_m.block = {p, WORK_BLOCK_SIZE};
		const int error = ls::init(0x50010, &_m.block);
		KV_ASSERT_TEXT(error == ls::OK, "error == SCE_LIBSECURE_OK", "Failed to initialize LibSecure");
		if (error != ls::OK) {
			a.deallocate(p);
			_m.block = {nullptr, 0};
		} else {
			_m.initialized = true;
		}
	}
	for (int i = 0; i < MAX_NUM_KEYS; ++i) {
		_m.key_store[i] = {};
		_m.owned[i] = false;
	}
	_m.num_keys = 0;
}

void rsa_crypt_shutdown()
{
	if (!_m.initialized)
		return;
	_m.initialized = false;
	ls::destroy();
	_m.allocator->deallocate(_m.block.pointer);
	_m.block = {nullptr, 0};
	for (int i = 0; i < _m.num_keys; ++i) {
		ls::AsymmetricKey& k = _m.key_store[i];
		if (_m.owned[i]) {
			char* priv = static_cast<char*>(k.private_key);
			char* pub = static_cast<char*>(k.public_key);
			free_blob(priv, 2 * k.key_size);
			free_blob(pub, 2 * k.key_size);
		}
		k = {};
		_m.owned[i] = false;
	}
	_m.num_keys = 0;
	clear_default_key();
}

bool rsa_crypt_initialized() { return _m.initialized; }
int rsa_crypt_num_keys() { return _m.num_keys; }

bool rsa_crypt_set_default_key(const char* private_blob, const char* public_blob, size_t key_size)
{
	KV_ASSERT_TEXT(_m.initialized, "initialized", "The RSA service is not running.");
	clear_default_key();
	if (!private_blob || !public_blob || !key_size_supported(key_size)) {
		logging::warning("crypt", "The default RSA key of the settings is no key of a size from %u to %u bytes.",
		                 static_cast<unsigned>(ls::MIN_KEY_SIZE), static_cast<unsigned>(ls::MAX_KEY_SIZE));
		return false;
	}
	// Checked once here rather than at the first use.
	ls::AsymmetricKey probe{key_size, const_cast<char*>(private_blob), const_cast<char*>(public_blob)};
	{
		TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
		ContextScope c(ta, probe, nullptr);
		if (c.result() != ls::OK) {
			logging::warning("crypt", "The default RSA key of the settings is refused, error code %u.",
			                 static_cast<unsigned>(c.result()));
			return false;
		}
	}
	_m.default_private = copy_blob(private_blob, 2 * key_size);
	_m.default_public = copy_blob(public_blob, 2 * key_size);
	_m.default_key_size = key_size;
	return true;
}

bool rsa_crypt_has_default_key() { return _m.default_key_size != 0; }

int rsa_init_default_key(bool public_only)
{
	KV_ASSERT_TEXT(_m.initialized, "initialized", "The RSA service is not running.");
	KV_ASSERT_TEXT(_m.num_keys < MAX_NUM_KEYS, "num_keys < MAX_NUM_KEYS", "All %d RSA key slots are in use.",
	               MAX_NUM_KEYS);
	KV_ASSERT_TEXT(_m.default_key_size != 0, "default key", "The settings give no default RSA key.");
	if (!_m.initialized || _m.num_keys >= MAX_NUM_KEYS || _m.default_key_size == 0)
		return -1;
	const int slot = _m.num_keys++;
	_m.key_store[slot] = {_m.default_key_size, public_only ? nullptr : _m.default_private, _m.default_public};
	_m.owned[slot] = false;
	return slot;
}

int rsa_crypt_init_key(const char* rsa_key, size_t rsa_key_length, size_t rsa_key_size, bool is_public)
{
	KV_ASSERT_TEXT(_m.initialized, "initialized", "The RSA service is not running.");
	KV_ASSERT_TEXT(_m.num_keys < MAX_NUM_KEYS, "num_keys < MAX_NUM_KEYS", "All %d RSA key slots are in use.",
	               MAX_NUM_KEYS);
	KV_ASSERT_TEXT(rsa_key_length % 2 == 0, "rsa_key_length % 2 == 0", "RSA key data of %u bytes is not even.",
	               static_cast<unsigned>(rsa_key_length));
	if (!_m.initialized || _m.num_keys >= MAX_NUM_KEYS || rsa_key_length % 2 != 0)
		return -1;
	if (!rsa_key || !rsa_crypt_key_data_fits(rsa_key_length, rsa_key_size, is_public)) {
		logging::warning("crypt", "RSA key data of %u bytes is no %s key of %u bytes.",
		                 static_cast<unsigned>(rsa_key_length), is_public ? "public" : "private",
		                 static_cast<unsigned>(rsa_key_size));
		return -1;
	}
	const int slot = _m.num_keys++;
	ls::AsymmetricKey& k = _m.key_store[slot];
	k.key_size = rsa_key_size;
	if (is_public) {
		k.private_key = nullptr;
		k.public_key = copy_blob(rsa_key, rsa_key_length);
	} else {
		const size_t half = rsa_key_length / 2;
		k.private_key = copy_blob(rsa_key, half);
		k.public_key = copy_blob(rsa_key + half, half);
	}
	_m.owned[slot] = true;
	return slot;
}

bool rsa_crypt_key_data_fits(size_t rsa_key_length, size_t rsa_key_size, bool is_public)
{
	// The library reads key_size bytes of modulus and of exponent from each blob.
	return key_size_supported(rsa_key_size) && rsa_key_length == (is_public ? 2 : 4) * rsa_key_size;
}

size_t rsa_crypt_key_size(int key_handle)
{
	return rsa_crypt_valid_handle(key_handle) ? _m.key_store[key_handle].key_size : 0;
}

bool rsa_crypt_valid_handle(int key_handle) { return _m.initialized && key_handle >= 0 && key_handle < _m.num_keys; }

void rsa_crypt_encrypt(bool use_salt, int key_handle, const char* msg, int msg_length, Array<char>& out_stream)
{
	check_handle(key_handle);
	if (!rsa_crypt_valid_handle(key_handle) || msg_length < 0 || (!msg && msg_length > 0))
		return;
	ls::AsymmetricKey& key = _m.key_store[key_handle];
	const size_t key_size = key.key_size;
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	ls::PaddingOption padding = pkcs1();
	Array<char> salt(ta);
	ls::Block salt_block{nullptr, 0};
	int result = ls::OK;
	if (use_salt) {
		salt.resize(static_cast<unsigned>(key_size));
		salt_block = {salt.begin(), key_size};
		result = ls::random(&salt_block);
	}
	if (result != ls::OK) {
		report(result);
		return;
	}
	ContextScope c(ta, key, use_salt ? &salt_block : nullptr);
	if ((result = c.result()) != ls::OK) {
		report(result);
		return;
	}
	ls::Block message{const_cast<char*>(msg), static_cast<size_t>(msg_length)};
	size_t padding_size = 0;
	if ((result = ls::cryptography_message_padding_size(&c.context, &message, &padding, &padding_size)) != ls::OK) {
		report(result);
		return;
	}
	Array<char> buffer(ta);
	buffer.resize(static_cast<unsigned>(msg_length + padding_size));
	memset(buffer.begin(), 0, buffer.size());
	if (msg_length)
		memcpy(buffer.begin(), msg, msg_length);
	ls::Block b{buffer.begin(), buffer.size()};
	result = ls::cryptography_message_padding(&c.context, &b, &padding, static_cast<size_t>(msg_length));
	if (result == ls::OK)
		result = ls::cryptography_encrypt(&c.context, &b, &padding);
	if (result != ls::OK) {
		wipe(buffer);
		report(result);
		return;
	}
	const unsigned start = out_stream.size();
	out_stream.resize(start + salt.size() + buffer.size());
	if (salt.size())
		memcpy(out_stream.begin() + start, salt.begin(), salt.size());
	memcpy(out_stream.begin() + start + salt.size(), buffer.begin(), buffer.size());
}

void rsa_crypt_decrypt(bool use_salt, int key_handle, const char* msg, int msg_length, Array<char>& out_stream)
{
	check_handle(key_handle);
	if (!rsa_crypt_valid_handle(key_handle) || msg_length < 0 || (!msg && msg_length > 0))
		return;
	ls::AsymmetricKey& key = _m.key_store[key_handle];
	const size_t key_size = key.key_size;
	if (use_salt && static_cast<size_t>(msg_length) < key_size)
		return;
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	ls::PaddingOption padding = pkcs1();
	Array<char> salt(ta);
	ls::Block salt_block{nullptr, 0};
	if (use_salt) {
		salt.resize(static_cast<unsigned>(key_size));
		memcpy(salt.begin(), msg, key_size);
		salt_block = {salt.begin(), key_size};
	}
	ContextScope c(ta, key, use_salt ? &salt_block : nullptr);
	int result = c.result();
	if (result != ls::OK) {
		report(result);
		return;
	}
	const size_t skip = use_salt ? key_size : 0;
	Array<char> buffer(ta);
	buffer.resize(static_cast<unsigned>(msg_length - skip));
	if (buffer.size())
		memcpy(buffer.begin(), msg + skip, buffer.size());
	ls::Block b{buffer.begin(), buffer.size()};
	size_t message_size = 0;
	result = ls::cryptography_decrypt(&c.context, &b, &padding);
	if (result == ls::OK)
		result = ls::cryptography_message_unpadding(&c.context, &b, &padding, &message_size);
	if (result != ls::OK) {
		wipe(buffer);
		report(result);
		return;
	}
	const unsigned start = out_stream.size();
	out_stream.resize(start + static_cast<unsigned>(message_size));
	if (message_size)
		memcpy(out_stream.begin() + start, buffer.begin(), message_size);
	wipe(buffer);
}

void rsa_crypt_encrypt_with_salt(int key_handle, const char* msg, int msg_length, Array<char>& out_stream)
{
	check_handle(key_handle);
	rsa_crypt_encrypt(true, key_handle, msg, msg_length, out_stream);
}

void rsa_crypt_encrypt_without_salt(int key_handle, const char* msg, int msg_length, Array<char>& out_stream)
{
	check_handle(key_handle);
	rsa_crypt_encrypt(false, key_handle, msg, msg_length, out_stream);
}

void rsa_crypt_decrypt_with_salt(int key_handle, const char* msg, int msg_length, Array<char>& out_stream)
{
	check_handle(key_handle);
	rsa_crypt_decrypt(true, key_handle, msg, msg_length, out_stream);
}

void rsa_crypt_decrypt_without_salt(int key_handle, const char* msg, int msg_length, Array<char>& out_stream)
{
	check_handle(key_handle);
	rsa_crypt_decrypt(false, key_handle, msg, msg_length, out_stream);
}

}  // namespace kelvaron
