/*
 * Tests libsecure's digests, its life cycle, its random bytes and its RSA encryption with PKCS#1
 * padding. The LibSecure fixture initialises the library before each of its tests and destroys it
 * afterwards, while the plain tests work without that. RSA tests build a Context from key blobs,
 * check its status, and pass it to encrypt and decrypt, which chain the padding and cipher calls
 * on one buffer. A separate test key object does the same work independently, so a mistake that
 * cancels itself out in a round trip still shows.
 */
#include "platform/libsecure/libsecure.h"
#include "tests/support/rsa_test_key.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace platform;
using kelvaron::test::shared_rsa_test_key;

namespace {

// Gives two lowercase digits per byte; the three-character buffer holds them and the terminator.
std::string hex(const uint8_t* p, size_t n)
{
	std::string s;
	char b[3];
	for (size_t i = 0; i < n; ++i) {
		snprintf(b, sizeof(b), "%02x", p[i]);
		s += b;
	}
	return s;
}

class LibSecure : public testing::Test {
protected:
	void SetUp() override
	{
		// The block is a member's memory, so it stays in place until TearDown has destroyed the
		// library.
		libsecure::Block b{work.data(), work.size()};
		ASSERT_EQ(libsecure::OK, libsecure::init(0x50010, &b));
	}
	void TearDown() override { libsecure::destroy(); }

	// A context over the test key, or over blobs of its own.
	struct Context {
		libsecure::AsymmetricKey key;
		std::vector<char> block;
		libsecure::Block context{};
		int status = libsecure::ERROR_INVALID_PARAMETER;
		Context(std::string* private_blob, std::string* public_blob, size_t key_size)
		{
			// The key only points into the caller's strings, so they must stay alive and unmoved
			// while it is in use. A null private_blob makes a public-only key; public_blob must
			// not be null.
			key = {key_size, private_blob ? private_blob->data() : nullptr, public_blob->data()};
			size_t size = 0;
			// The library first says how much room a context for this key needs, then builds it in
			// a block of that size. A bad key may be refused at either step, and status keeps the
			// first failure.
			status = libsecure::cryptography_get_context_size(libsecure::CIPHER_RSA, 0, &key, nullptr, &size);
			if (status != libsecure::OK)
				return;
			// A vector's memory is aligned for ordinary types, which matters because a misaligned
			// context block is refused.
			block.assign(size, 0);
			context = {block.data(), block.size()};
			status = libsecure::cryptography_set_context(&context, libsecure::CIPHER_RSA, 0, &key, nullptr, nullptr, 0);
		}
		~Context()
		{
			// After a failure no context was set up, so there is nothing to delete.
			if (status == libsecure::OK)
				libsecure::cryptography_delete_context(&context);
		}
	};

	static libsecure::PaddingOption pkcs1()
	{
		libsecure::PaddingOption p{};
		p.type = libsecure::PADDING_PKCS1;
		return p;
	}

	// Pads and encrypts; the block, or "" and the failing status.
	static std::string encrypt(Context& c, const std::string& message, int* status = nullptr)
	{
		libsecure::PaddingOption p = pkcs1();
		// Block takes a non-const pointer, hence the cast. This block only serves to ask for the
		// padding size.
		libsecure::Block m{const_cast<char*>(message.data()), message.size()};
		size_t padding = 0;
		int s = libsecure::cryptography_message_padding_size(&c.context, &m, &p, &padding);
		// Padding and encryption both work in place, so the buffer needs its final size now. With
		// a 128-byte key, "hello" gets 123 bytes of padding. If the size query failed, the buffer
		// is never used.
		std::string buffer(message.size() + padding, '\0');
		buffer.replace(0, message.size(), message);
		libsecure::Block b{buffer.data(), buffer.size()};
		if (s == libsecure::OK)
			s = libsecure::cryptography_message_padding(&c.context, &b, &p, message.size());
		if (s == libsecure::OK)
			s = libsecure::cryptography_encrypt(&c.context, &b, &p);
		if (status)
			*status = s;
		return s == libsecure::OK ? buffer : std::string();
	}

	static int decrypt(Context& c, std::string block, std::string& out)
	{
		// The block came in by value because decryption overwrites it; the caller's copy stays as
		// it was.
		libsecure::PaddingOption p = pkcs1();
		libsecure::Block b{block.data(), block.size()};
		int s = libsecure::cryptography_decrypt(&c.context, &b, &p);
		size_t size = 0;
		if (s == libsecure::OK)
			s = libsecure::cryptography_message_unpadding(&c.context, &b, &p, &size);
		// The message now stands at the front of the block and size is its length. On failure out
		// keeps its old value.
		if (s == libsecure::OK)
			out = block.substr(0, size);
		return s;
	}

	std::vector<char> work = std::vector<char>(10240, 0);
};

}  // namespace

TEST(LibSecureDigest, sha256_gives_the_published_digests)
{
	// The 56-letter text needs a second 64-byte SHA-256 block, since the end mark and the 8-byte
	// length bring it to 65 bytes. The last text is built with an explicit length so that its zero
	// byte is hashed too.
	struct Case {
		std::string text;
		const char* digest;
	} cases[] = {
	    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
	    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
	    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
	     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
	    {std::string("a\0b", 3), "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138"},
	};
	for (const Case& c : cases) {
		uint8_t digest[libsecure::SHA256_DIGEST_SIZE];
		ASSERT_EQ(libsecure::OK, libsecure::sha256_digest(c.text.data(), c.text.size(), digest));
		EXPECT_EQ(c.digest, hex(digest, sizeof(digest))) << c.text.size();
	}
	EXPECT_EQ(libsecure::ERROR_INVALID_PARAMETER, libsecure::sha256_digest(nullptr, 3, nullptr));
}

// A plain test, not one of the fixture's, because SetUp would already have called init.
TEST(LibSecureLife, init_wants_a_block_and_happens_once)
{
	std::vector<char> work(16);
	libsecure::Block empty{nullptr, 0}, block{work.data(), work.size()};
	EXPECT_EQ(libsecure::ERROR_INVALID_PARAMETER, libsecure::init(0, &empty));
	EXPECT_EQ(libsecure::ERROR_INVALID_PARAMETER, libsecure::init(0, nullptr));
	// The injected failure is used up by one init: the next call with the same block succeeds.
	libsecure::inject_init_failure(libsecure::ERROR_CRYPTOGRAPHY);
	EXPECT_EQ(libsecure::ERROR_CRYPTOGRAPHY, libsecure::init(0, &block));
	EXPECT_FALSE(libsecure::initialized());
	ASSERT_EQ(libsecure::OK, libsecure::init(0, &block));
	EXPECT_EQ(libsecure::ERROR_ALREADY_INITIALIZED, libsecure::init(0, &block));
	EXPECT_EQ(libsecure::OK, libsecure::destroy());
	EXPECT_EQ(libsecure::ERROR_NOT_INITIALIZED, libsecure::destroy());
	char byte = 0;
	libsecure::Block one{&byte, 1};
	EXPECT_EQ(libsecure::ERROR_NOT_INITIALIZED, libsecure::random(&one));
}

TEST_F(LibSecure, random_fills_the_block_with_fresh_bytes)
{
	std::string a(64, '\0'), b(64, '\0');
	libsecure::Block ba{a.data(), a.size()}, bb{b.data(), b.size()};
	ASSERT_EQ(libsecure::OK, libsecure::random(&ba));
	ASSERT_EQ(libsecure::OK, libsecure::random(&bb));
	EXPECT_NE(a, b);
	// Catches a call that reports success but leaves the block untouched.
	EXPECT_NE(std::string(64, '\0'), a);
}

TEST_F(LibSecure, a_block_round_trips_and_openssl_reads_it_both_ways)
{
	const auto& key = shared_rsa_test_key();
	std::string priv = key.private_blob, pub = key.public_blob;
	Context c(&priv, &pub, key.key_size);
	ASSERT_EQ(libsecure::OK, c.status);
	// The lengths cover the edges: empty, a zero byte inside, and the longest message that still
	// leaves room for the padding.
	for (std::string message : {std::string(), std::string("hello"), std::string("a\0b", 3),
	                            std::string(key.key_size - libsecure::PKCS1_OVERHEAD, 'x')}) {
		std::string block = encrypt(c, message);
		ASSERT_EQ(key.key_size, block.size());
		std::string theirs, ours;
		ASSERT_TRUE(key.decrypt(block, theirs));
		EXPECT_EQ(message, theirs);
		ASSERT_EQ(libsecure::OK, decrypt(c, block, ours));
		EXPECT_EQ(message, ours);
		// And what OpenSSL encrypts, we decrypt.
		ASSERT_EQ(libsecure::OK, decrypt(c, key.encrypt(message), ours));
		EXPECT_EQ(message, ours);
	}
	// Padding is random: the same message encrypts differently.
	EXPECT_NE(encrypt(c, "same"), encrypt(c, "same"));
}

TEST_F(LibSecure, refuses_what_does_not_fit_or_does_not_decrypt)
{
	const auto& key = shared_rsa_test_key();
	std::string priv = key.private_blob, pub = key.public_blob;
	Context c(&priv, &pub, key.key_size);
	ASSERT_EQ(libsecure::OK, c.status);
	int status = 0;
	// One byte more than the longest message that fits.
	EXPECT_EQ("", encrypt(c, std::string(key.key_size - libsecure::PKCS1_OVERHEAD + 1, 'x'), &status));
	EXPECT_EQ(libsecure::ERROR_MESSAGE_TOO_LONG, status);

	std::string out;
	std::string block = encrypt(c, "text");
	// The block keeps its length, so RSA itself still runs, and it is the unpadding that finds the
	// damage.
	block[5] ^= 1;
	EXPECT_EQ(libsecure::ERROR_PADDING, decrypt(c, block, out));
	// Ten bytes are not a whole block for this key, which is refused as a bad parameter. A block
	// of all 0xff has the right length, but as a number it is not below the modulus, so the RSA
	// step fails.
	EXPECT_EQ(libsecure::ERROR_INVALID_PARAMETER, decrypt(c, std::string(10, 'x'), out));
	EXPECT_EQ(libsecure::ERROR_CRYPTOGRAPHY, decrypt(c, std::string(key.key_size, '\xff'), out));

	// A public key alone encrypts, and cannot decrypt.
	Context public_only(nullptr, &pub, key.key_size);
	ASSERT_EQ(libsecure::OK, public_only.status);
	std::string b = encrypt(public_only, "text");
	EXPECT_EQ(libsecure::ERROR_INVALID_KEY, decrypt(public_only, b, out));
	// The same block opens with the private key, so the refusal above came from the key and not
	// from the data.
	EXPECT_EQ(libsecure::OK, decrypt(c, b, out));
	EXPECT_EQ("text", out);

	// A context's block must be aligned for the context.
	size_t size = 0;
	ASSERT_EQ(libsecure::OK, libsecure::cryptography_get_context_size(libsecure::CIPHER_RSA, 0, &c.key, nullptr, &size));
	std::vector<char> room(size + 8, 0);
	// Four bytes into aligned memory is off an 8-byte boundary. The spare 8 bytes keep the block
	// inside room at its full size, so only its alignment can be the reason for the refusal.
	libsecure::Block off{room.data() + 4, size};
	EXPECT_EQ(libsecure::ERROR_INVALID_PARAMETER,
	          libsecure::cryptography_set_context(&off, libsecure::CIPHER_RSA, 0, &c.key, nullptr, nullptr, 0));
	EXPECT_EQ(libsecure::ERROR_INVALID_PARAMETER, libsecure::cryptography_delete_context(&off));
}

TEST_F(LibSecure, keys_that_do_not_make_sense_are_refused)
{
	const auto& key = shared_rsa_test_key();
	const size_t n = key.key_size;
	std::string pub = key.public_blob, priv = key.private_blob;
	std::string zero_top = pub;
	// The modulus comes first, highest byte first, so a zero here makes it shorter than the key
	// size claims.
	zero_top[0] = 0;
	std::string other_modulus = priv;
	// Changes a low bit but keeps the number odd, so what is wrong is that the two blobs no longer
	// agree on the modulus.
	other_modulus[n - 1] ^= 2;
	std::string zero_exponent = pub;
	// The second n bytes of the public blob are the exponent.
	zero_exponent.replace(n, n, std::string(n, '\0'));
	EXPECT_EQ(libsecure::ERROR_INVALID_KEY, Context(nullptr, &zero_top, n).status);
	EXPECT_EQ(libsecure::ERROR_INVALID_KEY, Context(&other_modulus, &pub, n).status);
	EXPECT_EQ(libsecure::ERROR_INVALID_KEY, Context(nullptr, &zero_exponent, n).status);
	// Key sizes outside what the library takes.
	EXPECT_EQ(libsecure::ERROR_INVALID_KEY, Context(nullptr, &pub, 16).status);
	EXPECT_EQ(libsecure::ERROR_INVALID_KEY, Context(nullptr, &pub, libsecure::MAX_KEY_SIZE + 1).status);
	size_t size = 0;
	// A missing key counts as an invalid key, not as an invalid parameter.
	EXPECT_EQ(libsecure::ERROR_INVALID_KEY,
	          libsecure::cryptography_get_context_size(libsecure::CIPHER_RSA, 0, nullptr, nullptr, &size));
}

TEST_F(LibSecure, keys_are_made_again_when_the_bytes_of_their_blobs_change)
{
	// Two keys in turn in the same buffers: a kept key matches its bytes, not its address.
	const kelvaron::test::RsaTestKey a(1024), b(1024);
	std::string priv = a.private_blob, pub = a.public_blob;
	{
		Context c(&priv, &pub, a.key_size);
		ASSERT_EQ(libsecure::OK, c.status);
		std::string out;
		ASSERT_TRUE(a.decrypt(encrypt(c, "for a"), out));
		EXPECT_EQ("for a", out);
	}
	// Both keys have 1024 bits, so the new blobs fit the old buffers and the addresses stay the
	// same. The first context is already gone, as its scope has ended.
	priv.replace(0, priv.size(), b.private_blob);
	pub.replace(0, pub.size(), b.public_blob);
	Context c(&priv, &pub, b.key_size);
	ASSERT_EQ(libsecure::OK, c.status);
	std::string out;
	ASSERT_TRUE(b.decrypt(encrypt(c, "for b"), out));
	EXPECT_EQ("for b", out);
	// The check above proves only that the public half was renewed; this one needs the new private
	// half.
	ASSERT_EQ(libsecure::OK, decrypt(c, b.encrypt("from b"), out));
	EXPECT_EQ("from b", out);
}
