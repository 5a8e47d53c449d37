// The generator's exact sequence, its ranges, the shared instance and seeds.

#include "foundation/math/random.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace kelvaron {
namespace {

// Fixes the generator's output bit for bit, then checks its ranges and its use from several
// threads. A draw moves the 32-bit state on by one step and derives its result from the new state,
// and seed() reads that state back. The tests use this to rewind with set_seed, to predict the
// state after a draw, and to count steps in the shared instance.
TEST(Random, ExactSequenceForASeed)
{
	Random zero;
	EXPECT_EQ(zero.seed(), 0u);
	const unsigned from_zero[] = {0x3c6ef35f, 0x47502932, 0xd1ccf6e9, 0xaaf95334, 0x6252e503, 0x9f2ec686};
	for (unsigned expected : from_zero)
		EXPECT_EQ(zero.rand_u32(), expected);

	Random r(12345);
	const unsigned states[] = {87628868u, 71072467u, 2332836374u, 2726892157u};
	const float floats[] = {0.020402684807777405f, 0.016547847539186478f, 0.5431557893753052f, 0.6349040269851685f};
	for (int i = 0; i < 4; ++i) {
		// Draw first, then read the state: the float is the new state over 2^32, here 87628868 /
		// 4294967296 = 0.0204.
		EXPECT_EQ(r.rand_float(), floats[i]);
		EXPECT_EQ(r.seed(), states[i]);
	}
	r.set_seed(12345);
	EXPECT_EQ(r.rand_double(), 87628868.0 / 4294967296.0);
	// The seed is truncated to 32 bits.
	EXPECT_EQ(Random(0x100000005ull).seed(), 5u);
}

TEST(Random, RandFloatReachesOneForTheHighestStates)
{
	// The state before 0xFFFFFFFF: the float conversion rounds it up to 2^32.
	Random r(0x26f5b720);
	// A float keeps 24 significant bits, so 4294967295 becomes 2^32 and the quotient is 1. A
	// double holds the value exactly and stays below 1.
	EXPECT_EQ(r.rand_float(), 1.0f);
	r.set_seed(0x26f5b720);
	EXPECT_LT(r.rand_double(), 1.0);
	r.set_seed(0x26f5b720);
	EXPECT_EQ(r.seed(), 0x26f5b720u);
	EXPECT_EQ(r.next(), 0xFFFFFFFFu);
}

TEST(Random, RangesAndOneStepPerDraw)
{
	Random r(99);
	for (int i = 0; i < 10000; ++i) {
		// A second generator starts from the state before the draw and takes one step, giving the
		// state that the draw must leave behind.
		Random step(r.seed());
		step.next();
		const unsigned after = step.seed();
		// The argument types pick the overload, so the u and f suffixes matter. Integer pairs
		// include both ends, a single integer bound is excluded, and floats may reach their upper
		// bound while doubles may not.
		switch (i % 9) {
		case 0: {
			int v = r(-3, 3);
			EXPECT_GE(v, -3);
			EXPECT_LE(v, 3);
			break;
		}
		case 1: {
			unsigned v = r(5u, 7u);
			EXPECT_GE(v, 5u);
			EXPECT_LE(v, 7u);
			break;
		}
		case 2: EXPECT_LT(r(10u), 10u); break;
		case 3: {
			float v = r(2.0f, 4.0f);
			EXPECT_GE(v, 2.0f);
			EXPECT_LE(v, 4.0f);
			break;
		}
		case 4: {
			float v = r();
			EXPECT_GE(v, 0.0f);
			EXPECT_LE(v, 1.0f);
			break;
		}
		case 5: {
			double v = r(1.0, 2.0);
			EXPECT_GE(v, 1.0);
			EXPECT_LT(v, 2.0);
			break;
		}
		case 6: {
			int v = r(4);
			EXPECT_GE(v, 0);
			EXPECT_LT(v, 4);
			break;
		}
		case 7: r.heads(); break;
		case 8: {
			float v = r(3.0f);
			EXPECT_GE(v, 0.0f);
			EXPECT_LE(v, 3.0f);
			break;
		}
		}
		ASSERT_EQ(r.seed(), after) << i;
	}
	// Exact values from known states.
	r.set_seed(12345);
	EXPECT_EQ(r(1, 100), 3);  // floor(1 + 100 * 0.0204...)
	r.set_seed(12345);
	// This range has 2^32 values, a count that does not fit in 32 bits; the draw must still return
	// the state itself.
	EXPECT_EQ(r(0u, 0xFFFFFFFFu), 87628868u);
	r.set_seed(12345);
	EXPECT_EQ(r(1000u), 20u);
}

TEST(Random, IntegerRangesAreUniformEnough)
{
	Random r(1);
	int counts[6] = {};
	for (int i = 0; i < 60000; ++i)
		counts[r(1, 6) - 1]++;
	// Each face is expected 10000 times, and the limits allow 5 percent either way. The fixed seed
	// makes the counts repeatable.
	for (int c : counts) {
		EXPECT_GT(c, 9500);
		EXPECT_LT(c, 10500);
	}
}

TEST(RandomThreaded, GlobalInstanceIsSharedAndSafeToDrawFromManyThreads)
{
	Random& g = global_random();
	EXPECT_EQ(&g, &global_random());
	std::vector<std::thread> threads;
	for (int t = 0; t < 4; ++t)
		threads.emplace_back([] {
			for (int i = 0; i < 10000; ++i)
				global_random().rand_float();
		});
	for (std::thread& t : threads)
		t.join();
}

// Draws on several threads at once each advance the shared state by one step:
// none is lost, so the state ends exactly as many steps on as there were draws.
TEST(RandomThreaded, GlobalInstanceLosesNoDrawsBetweenThreads)
{
	// Being constexpr, DRAWS can be read inside the lambda without a capture.
	constexpr unsigned THREADS = 4;
	constexpr unsigned DRAWS = 200000;
	Random& g = global_random();
	unsigned start = g.seed();
	std::vector<std::thread> threads;
	for (unsigned t = 0; t < THREADS; ++t)
		threads.emplace_back([] {
			for (unsigned i = 0; i < DRAWS; ++i)
				global_random().rand_u32();
		});
	for (std::thread& t : threads)
		t.join();
	// The order in which threads interleave does not matter, as the state depends just on the
	// number of steps, 4 * 200000 = 800000.
	Random model(start);
	for (unsigned i = 0; i < THREADS * DRAWS; ++i)
		model.next();
	EXPECT_EQ(model.seed(), g.seed());
}

TEST(Random, SeedsDifferFromCallToCall)
{
	std::set<unsigned long long> seeds;
	for (int i = 0; i < 8; ++i)
		seeds.insert(random_seed_64());
	// Some repeats are tolerated; the test fails if all eight seeds are equal.
	EXPECT_GT(seeds.size(), 1u);
	std::set<unsigned> small;
	for (int i = 0; i < 8; ++i)
		small.insert(random_seed());
	EXPECT_GT(small.size(), 1u);
}

}  // namespace
}  // namespace kelvaron
