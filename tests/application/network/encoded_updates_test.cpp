// The UPDATE bytes kept for the transmits of a round: written once, by a
// transmit that needs them or one that writes them ahead for the others,
// copied by every later one with the same object and fields, and never read
// again once the round ends.

#include "application/network/encoded_updates.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/network/network_bit_stream.h"
#include "foundation/network/network_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace kelvaron {

namespace encoded_updates_test_file {

// An UPDATE of eleven bytes that names its object and fields, and counts
// the times it was packed.
struct Packer {
	unsigned id;
	uint64_t mask;
	unsigned* packs;
	void operator()(NetworkBitStream& out) const
	{
		++*packs;
		pack<unsigned char>(out, 7);
		pack<unsigned>(out, id);
		pack<unsigned>(out, static_cast<unsigned>(mask));
		pack<unsigned short>(out, 0xBEEF);
	}
};

std::string written(unsigned slot, unsigned id, uint64_t mask, EncodedUpdates& updates, unsigned& packs)
{
	char buffer[64] = {};
	NetworkBitStream nbs(buffer, sizeof(buffer));
	updates.write(slot, id, mask, nbs, Packer{id, mask, &packs});
	return std::string(buffer, size(nbs));
}

std::string packed(unsigned id, uint64_t mask)
{
	unsigned packs = 0;
	char buffer[64] = {};
	NetworkBitStream nbs(buffer, sizeof(buffer));
	Packer{id, mask, &packs}(nbs);
	return std::string(buffer, size(nbs));
}

TEST(EncodedUpdates, bytes_written_ahead_are_copied_by_every_transmit_of_the_round)
{
	EncodedUpdates updates(memory_globals::default_allocator(), 4);
	unsigned packs = 0;
	EXPECT_TRUE(updates.prepare(2, 1026, 0b011, Packer{1026, 0b011, &packs}));
	EXPECT_EQ(1u, packs);
	// Once written, the slot is nobody's to write this round.
	EXPECT_FALSE(updates.prepare(2, 1026, 0b011, Packer{1026, 0b011, &packs}));
	EXPECT_FALSE(updates.being_written(2));
	EXPECT_EQ(packed(1026, 0b011), written(2, 1026, 0b011, updates, packs));
	EXPECT_EQ(packed(1026, 0b011), written(2, 1026, 0b011, updates, packs));
	EXPECT_EQ(1u, packs);
	// Other fields, or another object in the slot, are packed each time.
	EXPECT_EQ(packed(1026, 0b001), written(2, 1026, 0b001, updates, packs));
	EXPECT_EQ(packed(1027, 0b011), written(2, 1027, 0b011, updates, packs));
	EXPECT_EQ(3u, packs);
	// A new round writes the slot anew.
	updates.end_round();
	EXPECT_TRUE(updates.prepare(2, 1026, 0b001, Packer{1026, 0b001, &packs}));
	EXPECT_EQ(packed(1026, 0b001), written(2, 1026, 0b001, updates, packs));
	EXPECT_EQ(4u, packs);
	// A slot past the table is never kept.
	EXPECT_FALSE(updates.prepare(4, 1026, 0b001, Packer{1026, 0b001, &packs}));
	EXPECT_FALSE(updates.being_written(4));
}

// What another transmit sees while one writes a slot's bytes: the slot is
// being written, it cannot be taken, and a write packs its own bytes.
TEST(EncodedUpdates, a_slot_being_written_is_packed_by_the_others)
{
	EncodedUpdates updates(memory_globals::default_allocator(), 2);
	unsigned packs = 0;
	std::string meanwhile;
	bool busy = false, taken = true;
	const bool prepared = updates.prepare(0, 1024, 0b1, [&](NetworkBitStream& out) {
		busy = updates.being_written(0);
		taken = updates.prepare(0, 1024, 0b1, Packer{1024, 0b1, &packs});
		meanwhile = written(0, 1024, 0b1, updates, packs);
		Packer{1024, 0b1, &packs}(out);
	});
	EXPECT_TRUE(prepared);
	EXPECT_TRUE(busy);
	EXPECT_FALSE(taken);
	EXPECT_EQ(packed(1024, 0b1), meanwhile);
	EXPECT_EQ(2u, packs);
	EXPECT_FALSE(updates.being_written(0));
	EXPECT_FALSE(updates.being_written(1));
	EXPECT_EQ(packed(1024, 0b1), written(0, 1024, 0b1, updates, packs));
	EXPECT_EQ(2u, packs);
}

// Every transmit of a round takes blocks of list positions until none are
// left below its own list's length: each block goes to one of them, once.
TEST(EncodedUpdates, each_block_of_a_round_is_taken_once)
{
	EncodedUpdates updates(memory_globals::default_allocator(), 4);
	std::vector<unsigned> firsts;
	unsigned first = 0;
	while (updates.take_block(150, first))
		firsts.push_back(first);
	EXPECT_EQ((std::vector<unsigned>{0, EncodedUpdates::BLOCK, 2 * EncodedUpdates::BLOCK}), firsts);
	EXPECT_FALSE(updates.take_block(1000, first) && first < 3 * EncodedUpdates::BLOCK);
	updates.end_round();
	ASSERT_TRUE(updates.take_block(1, first));
	EXPECT_EQ(0u, first);
	EXPECT_FALSE(updates.take_block(1, first));
	EXPECT_FALSE(updates.take_block(0, first));
}

TEST(EncodedUpdatesThreaded, transmits_taking_blocks_at_once_share_them_out)
{
	constexpr unsigned COUNT = 40 * EncodedUpdates::BLOCK + 5;
	for (int round = 0; round < 20; ++round) {
		EncodedUpdates updates(memory_globals::default_allocator(), 4);
		std::vector<unsigned> taken[4];
		std::vector<std::thread> threads;
		for (auto& t : taken)
			threads.emplace_back([&updates, &t] {
				unsigned first = 0;
				while (updates.take_block(COUNT, first))
					t.push_back(first);
			});
		for (std::thread& t : threads)
			t.join();
		std::vector<unsigned> all;
		for (auto& t : taken)
			all.insert(all.end(), t.begin(), t.end());
		std::sort(all.begin(), all.end());
		ASSERT_EQ(41u, all.size());
		for (unsigned b = 0; b < all.size(); ++b)
			EXPECT_EQ(b * EncodedUpdates::BLOCK, all[b]);
	}
}

}  // namespace encoded_updates_test_file

}  // namespace kelvaron
