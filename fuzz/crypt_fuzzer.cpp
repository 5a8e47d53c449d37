// RSA keys and ciphertexts as the game's scripts hand them to Crypt (they
// come from the game's data, its servers or the player): key data of any
// bytes and sizes is registered or refused, and every encryption and
// decryption with it appends at most a block's worth or nothing. A message
// encrypted with a real key pair decrypts back to itself, salted or not.
//
// Input: choices (two bytes each). The key: one of two real pairs (512 and
// 1024 bits), public or private, with a few of its bytes changed or not; or
// the input's own bytes as key data of a size it picks (up to 1024 bits, so
// that an input's private operations stay quick). Then messages to encrypt
// and ciphertexts to decrypt, taken from what is left of the input.

#include "foundation/collection/array.h"
#include "foundation/memory/memory_globals.h"
#include "fuzz/fuzz_support.h"
#include "game/rsa_crypt.h"
#include "platform/libsecure/libsecure.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>


#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace kelvaron;

namespace {

// A pair as rsa_crypt_init_key takes a private key: the private blob
// (modulus, private exponent) then the public blob (modulus, public
// exponent), key_size bytes each.
struct KeyPair {
	size_t key_size;
	std::string private_blob;
	std::string public_blob;
	std::string key_pair() const { return private_blob + public_blob; }
};

std::string number(EVP_PKEY* key, const char* name, size_t size)
{
	BIGNUM* n = nullptr;
	std::string out(size, '\0');
	if (EVP_PKEY_get_bn_param(key, name, &n) != 1 ||
	    BN_bn2binpad(n, reinterpret_cast<unsigned char*>(out.data()), int(size)) != int(size))
		abort();
	BN_clear_free(n);
	return out;
}

KeyPair make_pair(unsigned bits)
{
	EVP_PKEY* key = EVP_RSA_gen(bits);
	if (!key)
		abort();
	const size_t size = bits / 8;
	const std::string n = number(key, OSSL_PKEY_PARAM_RSA_N, size);
	KeyPair p{size, n + number(key, OSSL_PKEY_PARAM_RSA_D, size), n + number(key, OSSL_PKEY_PARAM_RSA_E, size)};
	EVP_PKEY_free(key);
	return p;
}

const std::vector<KeyPair>& pairs()
{
	static const std::vector<KeyPair> made = {make_pair(512), make_pair(1024)};
	return made;
}

// Bytes from what is left of the input.
std::vector<char> take(fuzz::ByteChoices& in, size_t n)
{
	std::vector<char> out;
	for (size_t i = 0; i < n && in.left() > 0; ++i)
		out.push_back(char(in.next(256)));
	return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	fuzz::init_returning_once();
	Allocator& a = memory_globals::default_allocator();
	rsa_crypt_init(a);
	fuzz::ByteChoices in(data, size);

	const bool is_public = in.next(2) == 0;
	size_t key_size = 0;
	bool real = false;
	std::vector<char> key;
	if (in.next(3) != 0) {
		const KeyPair& p = pairs()[in.next(2)];
		key_size = p.key_size;
		const std::string data = is_public ? p.public_blob : p.key_pair();
		key.assign(data.begin(), data.end());
		std::vector<uint8_t> edited(key.begin(), key.end());
		fuzz::overwrite_some(edited, in, 3);
		real = std::equal(edited.begin(), edited.end(), key.begin(), [](uint8_t x, char y) { return x == uint8_t(y); });
		key.assign(edited.begin(), edited.end());
	} else {
		static const size_t SIZES[] = {0, 8, 63, 64, 65, 96, 127, 128};
		key_size = SIZES[in.next(8)];
		// Sometimes data of another length than the size calls for.
		const size_t length = (is_public ? 2 : 4) * key_size + 2 * in.next(2);
		key = take(in, length);
		key.resize(length);
	}
	const int handle = rsa_crypt_init_key(key.data(), key.size(), key_size, is_public);
	if (handle >= 0) {
		for (unsigned round = 0, rounds = 1 + in.next(3); round < rounds; ++round) {
			const bool salted = in.next(2) != 0;
			const std::vector<char> message = take(in, in.next(unsigned(key_size) + 2));
			Array<char> sealed(a);
			rsa_crypt_encrypt(salted, handle, message.data(), int(message.size()), sealed);
			if (sealed.size() != 0 && sealed.size() != (salted ? 2 : 1) * key_size)
				abort();
			Array<char> opened(a);
			if (sealed.size() != 0)
				rsa_crypt_decrypt(salted, handle, sealed.begin(), int(sealed.size()), opened);
			const bool fits = message.size() + platform::libsecure::PKCS1_OVERHEAD <= key_size;
			if (real && !is_public && fits &&
			    (sealed.size() == 0 || opened.size() != message.size() ||
			     (message.size() && memcmp(opened.begin(), message.data(), message.size()) != 0)))
				abort();
			// A ciphertext from outside.
			const std::vector<char> cipher = take(in, in.next(unsigned(2 * key_size) + 2));
			Array<char> out(a);
			rsa_crypt_decrypt(salted, handle, cipher.data(), int(cipher.size()), out);
			if (out.size() > key_size)
				abort();
		}
	}
	rsa_crypt_shutdown();
	return 0;
}
