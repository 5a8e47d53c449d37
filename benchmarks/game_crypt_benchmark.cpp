// The game's string encryption and hashing per call, beside the same work in
// raw OpenSSL EVP calls on the same key and text: the wrapper's overhead
// (goal: 1.1 times the peer at most).

#include "benchmarks/benchmark_support.h"
#include "foundation/collection/array.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/trace_allocator.h"
#include "game/hash_sha256.h"
#include "game/rsa_crypt.h"
#include "tests/support/rsa_test_key.h"

#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace kelvaron;

namespace {

// The text has 36 characters and the salt 32, so the hash rows digest 68 bytes, which is more than
// one 64-byte SHA-256 block. PKCS #1 padding takes at least 11 bytes, so the RSA rows need a
// modulus of 47 bytes or more for this text.
const std::string TEXT = "a short string the game keeps secret";
const char* const SALT = "00112233445566778899AABBCCDDEEFF";

// State shared by the rows. The allocator is declared first, so it exists before the constructor
// body hands it to rsa_crypt_init. The key, the salt and one ciphertext are prepared here, outside
// the timed loops.
struct Service {
	TraceAllocator allocator{"mygame", memory_globals::default_allocator(), true};
	const test::RsaTestKey& key = test::shared_rsa_test_key();
	int handle = -1;
	std::string sealed;
	Service()
	{
		rsa_crypt_init(allocator);
		const std::string pair = key.key_pair();
		handle = rsa_crypt_init_key(pair.data(), pair.size(), key.key_size, false);
		hash_sha256_set_salt(SALT);
		Array<char> out(memory_globals::default_allocator());
		rsa_crypt_encrypt(false, handle, TEXT.data(), static_cast<int>(TEXT.size()), out);
		// Copied by length, since ciphertext may contain zero bytes and the array ends with the
		// constructor.
		sealed.assign(out.begin(), out.size());
	}
};

Service& service()
{
	// Built on the first call rather than at load time, because the members take the default
	// allocator, which main sets up first.
	static Service s;
	return s;
}

void engine_encrypt(benchmark::State& state)
{
	Service& s = service();
	Array<char> out(memory_globals::default_allocator());
	for (auto _ : state) {
		out.clear();
		rsa_crypt_encrypt(false, s.handle, TEXT.data(), static_cast<int>(TEXT.size()), out);
		benchmark::DoNotOptimize(out.begin());
	}
}

void evp_encrypt(benchmark::State& state)
{
	Service& s = service();
	std::vector<unsigned char> out(s.key.key_size);
	for (auto _ : state) {
		EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(s.key.key, nullptr);
		EVP_PKEY_encrypt_init(ctx);
		EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
		// In and out: the capacity goes in and the written length comes back, so it is set again
		// on each pass.
		size_t n = out.size();
		EVP_PKEY_encrypt(ctx, out.data(), &n, reinterpret_cast<const unsigned char*>(TEXT.data()), TEXT.size());
		EVP_PKEY_CTX_free(ctx);
		benchmark::DoNotOptimize(out.data());
	}
}

void engine_decrypt(benchmark::State& state)
{
	Service& s = service();
	Array<char> out(memory_globals::default_allocator());
	for (auto _ : state) {
		out.clear();
		// Opens the ciphertext stored in the service, so this row works even when a filter leaves
		// the encrypt rows out.
		rsa_crypt_decrypt(false, s.handle, s.sealed.data(), static_cast<int>(s.sealed.size()), out);
		benchmark::DoNotOptimize(out.begin());
	}
}

void evp_decrypt(benchmark::State& state)
{
	Service& s = service();
	std::vector<unsigned char> out(s.key.key_size);
	for (auto _ : state) {
		EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(s.key.key, nullptr);
		EVP_PKEY_decrypt_init(ctx);
		EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
		// Decryption leaves the length of the plain text here, 36. Without the reset the next pass
		// would offer 36 bytes as the capacity instead of key_size.
		size_t n = out.size();
		EVP_PKEY_decrypt(ctx, out.data(), &n, reinterpret_cast<const unsigned char*>(s.sealed.data()), s.sealed.size());
		EVP_PKEY_CTX_free(ctx);
		benchmark::DoNotOptimize(out.data());
	}
}

void engine_hash(benchmark::State& state)
{
	// Called for its side effect: building the service sets the salt that the engine's hash uses.
	service();
	char result[HASH_SHA256_RESULT_SIZE];
	for (auto _ : state) {
		hash_sha256_string_salted(result, TEXT.c_str());
		benchmark::DoNotOptimize(result);
	}
}

void evp_hash(benchmark::State& state)
{
	const std::string salted = TEXT + SALT;
	static const char digits[] = "0123456789abcdef";
	char result[HASH_SHA256_RESULT_SIZE];
	for (auto _ : state) {
		unsigned char d[32];
		unsigned n = 0;
		// The same work: the text and the salt together, then hexadecimal.
		std::string text = TEXT;
		text += SALT;
		EVP_Digest(text.data(), text.size(), d, &n, EVP_sha256(), nullptr);
		// The high four bits give the first digit, so a byte of 0xa7 becomes "a7". The 32 bytes
		// fill result[0] to result[63] and the terminator takes result[64], so the buffer needs at
		// least 65 characters.
		for (unsigned i = 0; i < 32; ++i) {
			result[2 * i] = digits[d[i] >> 4];
			result[2 * i + 1] = digits[d[i] & 15];
		}
		result[64] = 0;
		benchmark::DoNotOptimize(result);
	}
	benchmark::DoNotOptimize(salted);
}

BENCHMARK(engine_encrypt)->Repetitions(3)->Unit(benchmark::kMicrosecond);
BENCHMARK(evp_encrypt)->Repetitions(3)->Unit(benchmark::kMicrosecond);
BENCHMARK(engine_decrypt)->Repetitions(3)->Unit(benchmark::kMicrosecond);
BENCHMARK(evp_decrypt)->Repetitions(3)->Unit(benchmark::kMicrosecond);
BENCHMARK(engine_hash)->Repetitions(3)->Unit(benchmark::kNanosecond);
BENCHMARK(evp_hash)->Repetitions(3)->Unit(benchmark::kNanosecond);

}  // namespace

int main(int argc, char** argv)
{
	memory_globals::init();
	const int rc = bench::run_with_ratios(argc, argv, [](const bench::RatioReporter& reporter) {
		// Repetitions(3) adds this suffix to the registered names, so a changed count must be
		// changed here too. A full name is "engine_hash/repeats:3".
		const std::string runs = "/repeats:3";
		printf("\nThe game's crypt and hash per call against raw EVP on the same key and text, time, ours / EVP (below 1:\n"
		       "ours faster; goal <= 1.1)\n");
		for (const char* what : {"encrypt", "decrypt", "hash"}) {
			const std::string ours = std::string("engine_") + what + runs, theirs = std::string("evp_") + what + runs;
			printf("  %-8s ours %10.3f  EVP %10.3f  ratio %5.2f\n", what, reporter.time(ours), reporter.time(theirs),
			       reporter.ratio(ours, theirs));
		}
	});
	// The service gives its allocator back before the statics go.
	rsa_crypt_shutdown();
	return rc;
}
