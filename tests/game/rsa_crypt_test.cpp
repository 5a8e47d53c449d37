/*
 * Checks the SHA-256 text hashes and the RSA key slots by comparing them with OpenSSL results,
 * known digests and round trips through a shared test key. The fixture starts the RSA module
 * before each test and shuts it down after, so handles count from 0 in every fixture test and
 * memory that was not returned shows up. Keys are registered first, and the handle is then passed
 * to encryption or decryption, which append to an array and leave it empty on failure. Warnings
 * are read from captured standard output. The death tests start the module themselves inside the
 * statement that is meant to die.
 */
#include "game/hash_sha256.h"
#include "game/rsa_crypt.h"

#include "foundation/collection/array.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/trace_allocator.h"
#include "tests/support/rsa_test_key.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <set>
#include <string>

using namespace kelvaron;
using test::shared_rsa_test_key;

namespace {

// Takes the digest straight from OpenSSL, so the expected value of the salted tests does not come
// from the code under test.
std::string independent_sha256(const std::string& bytes)
{
	unsigned char digest[32];
	unsigned int n = 0;
	EVP_Digest(bytes.data(), bytes.size(), digest, &n, EVP_sha256(), nullptr);
	static const char digits[] = "0123456789abcdef";
	std::string s;
	for (unsigned i = 0; i < n; ++i) {
		// The high half of the byte goes first: 0xba gives digits[11], 'b', then digits[10], 'a'.
		s += digits[digest[i] >> 4];
		s += digits[digest[i] & 15];
	}
	return s;
}

// The result buffer is turned into a string up to its zero byte, so the hash functions have to
// terminate what they write.
std::string hash(const char* text, bool salted = false)
{
	char result[HASH_SHA256_RESULT_SIZE];
	(salted ? hash_sha256_string_salted : hash_sha256_string)(result, text);
	return result;
}

// 32 hexadecimal characters, the one form that hash_sha256_set_salt accepts in these tests.
const char* SALT = "0123456789ABCDEF0123456789ABCDEF";

class RsaCrypt : public testing::Test {
protected:
	void SetUp() override { rsa_crypt_init(allocator); }
	void TearDown() override
	{
		// The module has to give its memory back before the count is read; any key still held
		// would make the total non-zero.
		rsa_crypt_shutdown();
		EXPECT_EQ(0u, allocator.total_allocated()) << "key material left behind";
	}

	// An empty array may have a null begin(), which must not reach the string constructor, so an
	// empty literal takes its place.
	static std::string text(const Array<char>& a) { return std::string(a.begin() ? a.begin() : "", a.size()); }

	std::string encrypt(int key, const std::string& message, bool salt)
	{
		// The output uses the default allocator and not the traced one, so the count in TearDown
		// covers the module's memory alone.
		Array<char> out(memory_globals::default_allocator());
		rsa_crypt_encrypt(salt, key, message.data(), static_cast<int>(message.size()), out);
		return text(out);
	}
	std::string decrypt(int key, const std::string& data, bool salt)
	{
		Array<char> out(memory_globals::default_allocator());
		rsa_crypt_decrypt(salt, key, data.data(), static_cast<int>(data.size()), out);
		return text(out);
	}
	int private_key()
	{
		const std::string pair = shared_rsa_test_key().key_pair();
		// The size is in bytes, so 256 means a 2048-bit key. The last argument tells whether the
		// data is a public key only; here it is the full pair.
		return rsa_crypt_init_key(pair.data(), pair.size(), 256, false);
	}

	TraceAllocator allocator{"mygame", memory_globals::default_allocator(), true};
};

}  // namespace

TEST(HashSha256, digests_are_the_published_ones_and_stop_at_the_first_zero_byte)
{
	EXPECT_EQ("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", hash(""));
	EXPECT_EQ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", hash("abc"));
	// The explicit length keeps the zero byte and "def" in the string, yet the hash sees a C
	// string and ends after "abc".
	EXPECT_EQ(hash("abc"), hash(std::string("abc\0def", 7).c_str()));
}

TEST(HashSha256, the_salted_form_hashes_the_text_then_the_salt)
{
	ASSERT_TRUE(hash_sha256_set_salt(SALT));
	EXPECT_EQ(independent_sha256(std::string("abc") + SALT), hash("abc", true));
	EXPECT_EQ(independent_sha256(SALT), hash("", true)) << "the salt alone";
	// A salt of another form is refused and leaves none.
	testing::internal::CaptureStdout();
	// The first text is too short with 16 characters. The next has the right length but ends in G,
	// which is no hexadecimal digit.
	EXPECT_FALSE(hash_sha256_set_salt("0123456789ABCDEF"));
	EXPECT_FALSE(hash_sha256_set_salt("0123456789ABCDEF0123456789ABCDEG"));
	const std::string log = testing::internal::GetCapturedStdout();
	EXPECT_NE(std::string::npos, log.find("The hash salt of the settings is not 32 hexadecimal characters.")) << log;
	EXPECT_EQ(std::string::npos, log.find("0123456789ABCDEF")) << "the salt is never logged";
	EXPECT_FALSE(hash_sha256_has_salt());
	EXPECT_TRUE(hash_sha256_set_salt(nullptr));
}

TEST_F(RsaCrypt, a_salted_encryption_is_salt_then_one_block_and_decrypts_to_the_text)
{
	const int key = private_key();
	ASSERT_EQ(0, key);
	// The length of 14 counts the zero byte in the middle. The round trip then fails if any step
	// measures the message by its terminator.
	const std::string message("secret \0 bytes", 14);
	const std::string a = encrypt(key, message, true), b = encrypt(key, message, true);
	// 256 bytes of salt and one 256-byte block.
	ASSERT_EQ(512u, a.size());
	EXPECT_NE(a.substr(0, 256), b.substr(0, 256)) << "a fresh salt each time";
	EXPECT_EQ(message, decrypt(key, a, true));
	EXPECT_EQ(message, decrypt(key, b, true));
	std::string theirs;
	// Without its first 256 bytes the data is an ordinary block that the test key's own decryption
	// can open, so the salt is put in front and not mixed into the block.
	ASSERT_TRUE(shared_rsa_test_key().decrypt(a.substr(256), theirs));
	EXPECT_EQ(message, theirs);

	const std::string plain = encrypt(key, message, false);
	ASSERT_EQ(256u, plain.size());
	EXPECT_EQ(message, decrypt(key, plain, false));
	EXPECT_EQ("", decrypt(key, plain.substr(0, 100), true)) << "shorter than the salt";
}

// A key of any size in bytes, whose salt leaves the library's context
// somewhere other than a multiple of eight into the scratch memory.
TEST_F(RsaCrypt, keys_of_sizes_that_are_no_multiple_of_eight_encrypt_and_decrypt)
{
	// 65 bytes make a 520-bit key. Its sealed message is 65 bytes long without salt and 130 with
	// it.
	for (unsigned bytes : {65u, 67u, 70u}) {
		const test::RsaTestKey pair(8 * bytes);
		const std::string data = pair.key_pair();
		const int key = rsa_crypt_init_key(data.data(), data.size(), bytes, false);
		// The keys of earlier rounds keep their slots, so the handle grows from round to round and
		// only its sign is checked.
		ASSERT_LE(0, key) << bytes;
		for (bool salt : {true, false}) {
			const std::string sealed = encrypt(key, "message", salt);
			EXPECT_EQ((salt ? 2 : 1) * bytes, sealed.size()) << bytes;
			EXPECT_EQ("message", decrypt(key, sealed, salt)) << bytes;
		}
	}
}

TEST_F(RsaCrypt, failures_warn_and_append_nothing)
{
	const int key = private_key();
	testing::internal::CaptureStdout();
	// 245 bytes is the longest message for a 256-byte block, since 11 bytes go to padding; 246 is
	// refused. A failed call would return no bytes, and the unsigned subtraction would wrap to a
	// huge number and fail the check.
	EXPECT_EQ(256u, encrypt(key, std::string(245, 'x'), true).size() - 256);
	EXPECT_EQ("", encrypt(key, std::string(246, 'x'), true));
	EXPECT_EQ("", decrypt(key, std::string(256, 'x'), false));
	// A public key encrypts and cannot decrypt.
	const std::string& pub = shared_rsa_test_key().public_blob;
	const int public_key = rsa_crypt_init_key(pub.data(), pub.size(), 256, true);
	ASSERT_EQ(1, public_key);
	const std::string sealed = encrypt(public_key, "for the private key", false);
	EXPECT_EQ("", decrypt(public_key, sealed, false));
	EXPECT_EQ("for the private key", decrypt(key, sealed, false));
	const std::string log = testing::internal::GetCapturedStdout();
	// One warning for each failure, each with its library's code (every log line shows twice on standard output).
	std::set<std::string> codes;
	const std::string lead = "[crypt] Error while encrypting, error code ";
	// Cuts out the text between the lead and the next full stop. The set drops the repeated copy
	// of each line, so three different failures leave three codes.
	for (size_t at = log.find(lead); at != std::string::npos; at = log.find(lead, at + 1))
		codes.insert(log.substr(at + lead.size(), log.find('.', at + lead.size()) - at - lead.size()));
	EXPECT_EQ(3u, codes.size()) << log;
	EXPECT_NE(std::string::npos, log.find("[crypt]")) << log;
}

TEST_F(RsaCrypt, key_data_of_the_wrong_length_for_its_key_size_is_refused)
{
	const std::string pair = shared_rsa_test_key().key_pair();
	testing::internal::CaptureStdout();
	// A pair takes four times the key size and a public key twice. The 1024 bytes here fit a
	// 256-byte pair, but not a 512-byte one (2048) or a 256-byte public key (512).
	EXPECT_EQ(-1, rsa_crypt_init_key(pair.data(), pair.size(), 512, false));
	EXPECT_EQ(-1, rsa_crypt_init_key(pair.data(), pair.size(), 256, true));
	EXPECT_EQ(-1, rsa_crypt_init_key(pair.data(), 512, 256, false));
	EXPECT_EQ(-1, rsa_crypt_init_key(pair.data(), 16, 4, true)) << "too small a key";
	const std::string log = testing::internal::GetCapturedStdout();
	EXPECT_NE(std::string::npos, log.find("RSA key data of 1024 bytes is no private key of 512 bytes.")) << log;
	// A refused key takes no slot, so even handle 0 is not valid afterwards.
	EXPECT_EQ(0, rsa_crypt_num_keys());
	EXPECT_FALSE(rsa_crypt_valid_handle(-1));
	EXPECT_FALSE(rsa_crypt_valid_handle(0));
}

TEST_F(RsaCrypt, the_default_pair_is_the_one_configured_and_handles_start_again_after_a_restart)
{
	const auto& k = shared_rsa_test_key();
	EXPECT_FALSE(rsa_crypt_has_default_key());
	ASSERT_TRUE(rsa_crypt_set_default_key(k.private_blob.data(), k.public_blob.data(), 256));
	const int pair = rsa_init_default_key(false), public_only = rsa_init_default_key(true);
	EXPECT_EQ(0, pair);
	EXPECT_EQ(1, public_only);
	const std::string sealed = encrypt(public_only, "hello", true);
	EXPECT_EQ("hello", decrypt(pair, sealed, true));
	testing::internal::CaptureStdout();
	EXPECT_EQ("", decrypt(public_only, sealed, true));
	std::string other = k.public_blob;
	// Flips one bit of the public half, so that it no longer matches the private half. The refusal
	// also drops the default pair set earlier, as the last check of this part shows.
	other[0] ^= 0x40;
	EXPECT_FALSE(rsa_crypt_set_default_key(k.private_blob.data(), other.data(), 256)) << "moduli differ";
	testing::internal::GetCapturedStdout();
	EXPECT_FALSE(rsa_crypt_has_default_key());

	// Two handles were given out above. After the restart the next key gets 0 again and not 2.
	rsa_crypt_shutdown();
	rsa_crypt_init(allocator);
	EXPECT_EQ(0, private_key());
}

TEST_F(RsaCrypt, handles_for_all_eight_slots_then_nothing)
{
	// Twice the key size of 64, as a public key needs. Registration accepts these bytes although
	// they come from no generated key.
	const std::string blob(128, '\x5a');
	for (int i = 0; i < MAX_NUM_KEYS; ++i)
		EXPECT_EQ(i, rsa_crypt_init_key(blob.data(), blob.size(), 64, true));
	EXPECT_EQ(MAX_NUM_KEYS, rsa_crypt_num_keys());
}

TEST(RsaCryptDeathTest, a_ninth_key_and_a_handle_not_in_use_are_assertions)
{
	// In this style each death test runs in a freshly started process that repeats the test up to
	// its statement. The module state that fill() builds there never reaches this process.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	TraceAllocator allocator("mygame", memory_globals::default_allocator(), true);
	const std::string blob(128, '\x5a');
	auto fill = [&] {
		rsa_crypt_init(allocator);
		for (int i = 0; i < MAX_NUM_KEYS; ++i)
			rsa_crypt_init_key(blob.data(), blob.size(), 64, true);
	};
	EXPECT_DEATH(
	    {
		    fill();
		    rsa_crypt_init_key(blob.data(), blob.size(), 64, true);
	    },
	    "Assertion failed: num_keys < MAX_NUM_KEYS");
	Array<char> out(memory_globals::default_allocator());
	EXPECT_DEATH(
	    {
		    fill();
		    rsa_crypt_encrypt_with_salt(-1, "x", 1, out);
	    },
	    "Assertion failed: key_handle < num_keys");
	// 127 is odd, so the data cannot be split into two equal parts. This ends in an assertion,
	// while an even but wrong length is refused with -1.
	EXPECT_DEATH(
	    {
		    rsa_crypt_init(allocator);
		    rsa_crypt_init_key(blob.data(), 127, 64, true);
	    },
	    "Assertion failed: rsa_key_length % 2 == 0");
}
