#pragma once
// An RSA key pair made at test time, as the blobs the cryptography library
// reads (modulus then exponent, key_size bytes each, big-endian), with an
// independent OpenSSL decryption to check ciphertexts against.

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <string>
#include <vector>

namespace kelvaron::test {

struct RsaTestKey {
	size_t key_size = 0;
	std::string public_blob;   // n || e
	std::string private_blob;  // n || d
	EVP_PKEY* key = nullptr;

	explicit RsaTestKey(unsigned bits = 2048)
	{
		key = EVP_RSA_gen(bits);
		key_size = bits / 8;
		std::string n = number(OSSL_PKEY_PARAM_RSA_N), e = number(OSSL_PKEY_PARAM_RSA_E),
		            d = number(OSSL_PKEY_PARAM_RSA_D);
		public_blob = n + e;
		private_blob = n + d;
	}
	~RsaTestKey() { EVP_PKEY_free(key); }
	RsaTestKey(const RsaTestKey&) = delete;
	RsaTestKey& operator=(const RsaTestKey&) = delete;

	// What rsa_crypt_init_key takes for a private key: both blobs.
	std::string key_pair() const { return private_blob + public_blob; }

	// OpenSSL's own PKCS #1 v1.5 decryption of one block; false when it refuses.
	bool decrypt(const std::string& block, std::string& out) const
	{
		EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
		std::vector<unsigned char> buffer(key_size);
		size_t length = buffer.size();
		bool ok = ctx && EVP_PKEY_decrypt_init(ctx) > 0 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) > 0 &&
		          EVP_PKEY_decrypt(ctx, buffer.data(), &length, reinterpret_cast<const unsigned char*>(block.data()),
		                           block.size()) > 0;
		EVP_PKEY_CTX_free(ctx);
		if (ok)
			out.assign(reinterpret_cast<const char*>(buffer.data()), length);
		return ok;
	}

	// OpenSSL's own PKCS #1 v1.5 encryption with the public key.
	std::string encrypt(const std::string& message) const
	{
		EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
		std::vector<unsigned char> buffer(key_size);
		size_t length = buffer.size();
		bool ok = ctx && EVP_PKEY_encrypt_init(ctx) > 0 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) > 0 &&
		          EVP_PKEY_encrypt(ctx, buffer.data(), &length, reinterpret_cast<const unsigned char*>(message.data()),
		                           message.size()) > 0;
		EVP_PKEY_CTX_free(ctx);
		return ok ? std::string(reinterpret_cast<const char*>(buffer.data()), length) : std::string();
	}

private:
	std::string number(const char* name) const
	{
		BIGNUM* bn = nullptr;
		EVP_PKEY_get_bn_param(key, name, &bn);
		std::string out(key_size, '\0');
		BN_bn2binpad(bn, reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(key_size));
		BN_clear_free(bn);
		return out;
	}
};

// One key for a whole test program: a 2048-bit key takes a while to make.
inline const RsaTestKey& shared_rsa_test_key()
{
	static RsaTestKey key;
	return key;
}

}  // namespace kelvaron::test
