#include "platform/kernel/kernel.h"

#include <gtest/gtest.h>

#include <thread>

using namespace platform::kernel;

TEST(ManualTsc, the_counter_moves_only_when_advanced_and_only_on_its_thread)
{
	EXPECT_FALSE(manual_tsc());
	advance_manual_tsc(1000);  // off: nothing to move
	set_manual_tsc(true);
	const uint64_t start = read_tsc();
	platform::kernel::usleep(2000);
	EXPECT_EQ(start, read_tsc());
	advance_manual_tsc(1500000000ull);
	EXPECT_EQ(start + 1500000000ull, read_tsc());
	// Turning it on again keeps the counter where it stands.
	set_manual_tsc(true);
	EXPECT_EQ(start + 1500000000ull, read_tsc());

	// Another thread sees the real counter going on.
	uint64_t a = 0, b = 0;
	std::thread other([&] {
		a = read_tsc();
		platform::kernel::usleep(1000);
		b = read_tsc();
	});
	other.join();
	EXPECT_GT(b, a);

	// A step moves the counter on after every reading, until the counter is
	// turned off or on again.
	set_manual_tsc_step(10);
	const uint64_t stepped = read_tsc();
	EXPECT_EQ(stepped + 10, read_tsc());
	EXPECT_EQ(stepped + 20, read_tsc());
	set_manual_tsc(true);
	EXPECT_EQ(stepped + 30, read_tsc());
	EXPECT_EQ(stepped + 30, read_tsc());

	set_manual_tsc(false);
	EXPECT_FALSE(manual_tsc());
	const uint64_t r1 = read_tsc();
	platform::kernel::usleep(1000);
	EXPECT_GT(read_tsc(), r1);
}
