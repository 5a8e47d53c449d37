// The title user storage stand-in's bounds: what it refuses to store is what
// it could not read back, so that no request leaves a player's storage
// unreadable.

#include "platform/np/np.h"
#include "platform/np_tus/np_tus.h"
#include "tests/support/temp_directory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace tus = platform::np_tus;

namespace {

class TusStorage : public testing::Test {
protected:
	void SetUp() override
	{
		tus::set_root(dir.c_str());
		snprintf(player.handle.data, sizeof(player.handle.data), "player");
		const int ctx = tus::create_np_title_ctx(1, &player);
		ASSERT_GT(ctx, 0);
		request = tus::create_request(ctx);
		ASSERT_GT(request, 0);
	}
	void TearDown() override
	{
		tus::reset();
		tus::set_root(nullptr);
	}

	// Sets `count` slots from `first` on, all to `value`.
	int set(tus::SlotId first, int count, int64_t value)
	{
		std::vector<tus::SlotId> slots;
		for (int i = 0; i < count; ++i)
			slots.push_back(first + i);
		std::vector<int64_t> values(static_cast<size_t>(count), value);
		return tus::set_multi_slot_variable(request, &player, slots.data(), values.data(), count, nullptr);
	}
	int64_t get(tus::SlotId slot)
	{
		tus::Variable v{};
		const int r = tus::get_multi_slot_variable(request, &player, &slot, &v, sizeof(v), 1, nullptr);
		EXPECT_EQ(1, r) << "slot " << slot;
		return r == 1 && v.has_data ? v.variable : -1;
	}
	int set_data(tus::SlotId slot, size_t size)
	{
		const std::string bytes(size, static_cast<char>('a' + slot % 26));
		return tus::set_data(request, &player, slot, size, size, bytes.data(), nullptr, 0, nullptr, nullptr, nullptr);
	}
	// The block's size, or -1 when the storage cannot be read.
	long data_size(tus::SlotId slot)
	{
		tus::DataStatus status{};
		const int r = tus::get_data(request, &player, slot, &status, sizeof(status), nullptr, 0, nullptr);
		return r == 0 ? static_cast<long>(status.data_size) : -1;
	}

	kelvaron::io_test::TempDirectory dir;
	platform::np::NpId player{};
	int request = 0;
};

// The bounds are small here, as writing the usual 4096 slots or 64 MB again
// and again takes minutes; reads and writes share them.
TEST_F(TusStorage, a_full_storage_refuses_new_slots_and_stays_readable)
{
	tus::set_storage_bounds(64, 0);
	ASSERT_EQ(0, set(1, 64, 3));
	EXPECT_EQ(3, get(64));
	// A request naming one slot too many writes none of its slots; the slots
	// there take new values.
	EXPECT_EQ(tus::ERROR_TOO_MANY_SLOTID, set(61, 5, 7));
	EXPECT_EQ(3, get(61));
	EXPECT_EQ(tus::ERROR_TOO_MANY_SLOTID, set_data(65, 1));
	EXPECT_EQ(0, set(1, 64, 7));
	EXPECT_EQ(7, get(64));
	EXPECT_EQ(0, set_data(64, 1));
	// A slot emptied makes room for another.
	tus::SlotId first = 1;
	ASSERT_EQ(0, tus::delete_multi_slot_variable(request, &player, &first, 1, nullptr));
	EXPECT_EQ(0, set(65, 1, 5));
	EXPECT_EQ(5, get(65));
	EXPECT_EQ(1, data_size(64));
}

TEST_F(TusStorage, a_storage_refuses_data_past_its_bytes_and_stays_readable)
{
	tus::set_storage_bounds(0, 4096);
	ASSERT_EQ(0, set_data(1, 3000));
	ASSERT_EQ(0, set_data(2, 1096));
	EXPECT_EQ(tus::SERVER_ERROR_TOO_LARGE_DATA, set_data(3, 1));
	// A block replaced counts by its new size.
	EXPECT_EQ(tus::SERVER_ERROR_TOO_LARGE_DATA, set_data(1, 3001));
	EXPECT_EQ(3000, data_size(1));
	EXPECT_EQ(0, data_size(3));
	EXPECT_EQ(0, set_data(1, 2999));
	EXPECT_EQ(0, set_data(3, 1));
	EXPECT_EQ(1, data_size(3));
	// Variables cost no data.
	EXPECT_EQ(0, set(10, 64, 1));
	EXPECT_EQ(1, get(73));
}

// A file past the bounds is none the writer made: it reads as unreadable.
TEST_F(TusStorage, a_file_past_the_bounds_is_refused)
{
	ASSERT_EQ(0, set(1, 64, 1));
	ASSERT_EQ(0, set_data(1, 100));
	tus::set_storage_bounds(63, 0);
	EXPECT_EQ(-1, data_size(1));
	tus::set_storage_bounds(0, 99);
	EXPECT_EQ(-1, data_size(1));
	tus::set_storage_bounds(0, 100);
	EXPECT_EQ(100, data_size(1));
}

}  // namespace
