/*
 * Checks how RenderDevice merges the commands of several contexts into one list ordered by sort
 * key, and how it manages contexts and render targets. The sorting tests fill contexts through
 * record, run dispatch or prepare_command_list, and expect what a stable sort of the commands in
 * context order would give. prepare_command_list works with a result list and a scratch list and
 * may exchange their storage, so some tests also check where the result ends up. The remaining
 * tests cover the pool behind new_context and release_context, the registration of targets, the
 * null device and recording from several threads.
 */
#include "engine/renderer/device/null_render_device.h"
#include "engine/renderer/device/render_device.h"

#include "foundation/memory/memory_globals.h"
#include "tests/engine/support/test_render_device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

using namespace kelvaron;

namespace {

using test::TestRenderDevice;
using Command = RenderContext::Command;
using Commands = RenderDevice::Commands;

// Records one command per key into a context; the offset numbers the command
// in recording order so that order can be checked after sorting.
void record(RenderContext& rc, const std::vector<uint64_t>& keys)
{
	// The size is 0, so no package stands behind these commands and the offset is only a number.
	for (uint64_t k : keys)
		rc.commands().push_back(Command{k, &rc.render_package_stream(), rc.commands().size(), 0, 0});
}

// Identifies a command even among equal keys: rps tells the context it came from, and offset its
// position there.
struct Order {
	uint64_t key;
	const RenderPackageStream* rps;
	unsigned offset;
	bool operator==(const Order&) const = default;
};

std::vector<Order> order(const Commands& c)
{
	std::vector<Order> out;
	for (const Command& x : c)
		out.push_back({x.sort_key, x.rps, x.offset});
	return out;
}

// The key mixes the sort must handle exactly as a stable sort does.
std::vector<uint64_t> keys_of(const char* mix, unsigned n, std::mt19937_64& random)
{
	// Any name that is not listed ends in the last branch, so a misspelled mix silently gives the
	// realistic keys.
	std::vector<uint64_t> keys(n);
	for (uint64_t& k : keys) {
		// Drawn for every key, even where the mix ignores it, so each mix advances the generator
		// by the same amount.
		uint64_t r = random();
		if (!strcmp(mix, "random"))
			k = r;
		else if (!strcmp(mix, "one_byte"))
			k = 0x1122334455667700ull | (r & 0x0F) << 8;
		else if (!strcmp(mix, "all_equal"))
			k = 0xABCDull;
		else if (!strcmp(mix, "few_values"))
			k = r % 3;
		else  // layer | depth | pass, as draws record them
			k = ((r % 6 + 1) << 55) | ((r >> 8 & 0xFFFF) << 3) | ((r >> 30 & 1) + 1);
	}
	return keys;
}

}  // namespace

TEST(RenderDevice, equal_keys_keep_context_order_then_recording_order)
{
	TestRenderDevice device;
	RenderContext* c0 = device.new_context();
	RenderContext* c1 = device.new_context();
	RenderContext* c2 = device.new_context();
	// The keys fall inside this context, so the sort has to move its commands while keeping the
	// ties in context order.
	record(*c0, {5, 1});
	record(*c1, {1});
	record(*c2, {5});
	RenderContext* contexts[] = {c0, c1, c2};
	device.dispatch(3, contexts);

	std::vector<std::pair<uint64_t, unsigned>> seen;
	for (const TestRenderDevice::ExecutedCommand& c : device.frame())
		seen.push_back({c.sort_key, c.context});
	EXPECT_EQ((std::vector<std::pair<uint64_t, unsigned>>{{1, 0}, {1, 1}, {5, 0}, {5, 2}}), seen);
	for (RenderContext* c : contexts)
		device.release_context(c);
}

TEST(RenderDevice, the_command_list_equals_a_stable_sort)
{
	// A fixed seed gives the same keys on every run, so a failure can be repeated.
	std::mt19937_64 random(25);
	const char* mixes[] = {"random", "one_byte", "all_equal", "few_values", "realistic"};
	for (const char* mix : mixes) {
		// With n = 1 the second context gets n / 2 = 0 keys, which also covers an empty context at
		// the end of the list.
		for (unsigned n : {1u, 2u, 300u, 5000u}) {
			RenderContext a(memory_globals::default_allocator()), b(memory_globals::default_allocator());
			record(a, keys_of(mix, n, random));
			record(b, keys_of(mix, n / 2, random));
			RenderContext* contexts[] = {&a, &b};
			Commands commands(memory_globals::default_allocator()), scratch(memory_globals::default_allocator());
			RenderDevice::prepare_command_list(commands, scratch, 2, contexts);

			// Joined in context order before sorting, so a stable sort resolves ties by context
			// first and by recording order second.
			std::vector<Command> expected(a.commands().begin(), a.commands().end());
			expected.insert(expected.end(), b.commands().begin(), b.commands().end());
			std::stable_sort(expected.begin(), expected.end(),
			                 [](const Command& x, const Command& y) { return x.sort_key < y.sort_key; });
			Commands expected_list(memory_globals::default_allocator());
			for (const Command& c : expected)
				expected_list.push_back(c);
			ASSERT_EQ(order(expected_list), order(commands)) << mix << " " << n;
		}
	}
}

TEST(RenderDevice, contexts_without_commands_anywhere_in_the_list_leave_the_sort_as_it_was)
{
	std::mt19937_64 random(59);
	for (const char* mix : {"random", "one_byte", "all_equal", "realistic"}) {
		std::vector<std::unique_ptr<RenderContext>> owned;
		RenderContext* contexts[5];
		for (RenderContext*& rc : contexts)
			rc = owned.emplace_back(std::make_unique<RenderContext>(memory_globals::default_allocator())).get();
		RenderContext* c = contexts[0];
		// The first context is empty, so the keys start in the second.
		record(*contexts[1], keys_of(mix, 120, random));
		record(*contexts[3], keys_of(mix, 1, random));
		record(*contexts[4], keys_of(mix, 77, random));
		Commands commands(memory_globals::default_allocator()), scratch(memory_globals::default_allocator());
		// Left over from an earlier frame: the list starts afresh.
		record(*c, {1, 2, 3});
		// A stale command that has to disappear: if it stayed, the list would hold 199 commands
		// and not 120 + 1 + 77 = 198.
		commands.push_back(c->commands()[0]);
		// Emptied again after lending its command, because this is the context that has to be
		// empty at the front.
		c->commands().clear();
		RenderDevice::prepare_command_list(commands, scratch, 5, contexts);

		std::vector<Command> expected;
		for (RenderContext* rc : contexts)
			expected.insert(expected.end(), rc->commands().begin(), rc->commands().end());
		std::stable_sort(expected.begin(), expected.end(),
		                 [](const Command& x, const Command& y) { return x.sort_key < y.sort_key; });
		Commands expected_list(memory_globals::default_allocator());
		for (const Command& x : expected)
			expected_list.push_back(x);
		ASSERT_EQ(198u, commands.size()) << mix;
		EXPECT_EQ(order(expected_list), order(commands)) << mix;
	}
}

// Observes the number of sorting passes from outside. Each pass moves the commands to the other
// storage, so the address of the result tells whether that number was odd.
TEST(RenderDevice, only_key_bytes_that_differ_cost_a_pass)
{
	struct Case {
		std::vector<uint64_t> keys;
		bool exchanged;  // an odd number of passes leaves the result in the scratch storage
	};
	// In the first case, sorting by byte 0 gives the endings 0201, 0101, 0102, and then by byte 1
	// gives 0101, 0102, 0201: two passes, and the result is back in its own storage.
	const Case cases[] = {
	    {{0x1111111111110201ull, 0x1111111111110102ull, 0x1111111111110101ull}, false},  // bytes 0 and 1
	    {{0x0300, 0x0100, 0x0200}, true},                                                // byte 1 only
	    {{7, 7, 7}, false},                                                              // none
	};
	for (const Case& c : cases) {
		RenderContext rc(memory_globals::default_allocator());
		record(rc, c.keys);
		RenderContext* contexts[] = {&rc};
		Commands commands(memory_globals::default_allocator()), scratch(memory_globals::default_allocator());
		// Room for more than the three commands in both lists, so neither has to reallocate and
		// the addresses taken below stay comparable.
		commands.reserve(8);
		scratch.reserve(8);
		const Command* storage = commands.begin();
		const Command* scratch_storage = scratch.begin();
		RenderDevice::prepare_command_list(commands, scratch, 1, contexts);
		EXPECT_EQ(c.exchanged ? scratch_storage : storage, commands.begin());
		std::vector<uint64_t> sorted = c.keys;
		std::stable_sort(sorted.begin(), sorted.end());
		std::vector<uint64_t> keys;
		for (const Command& x : commands)
			keys.push_back(x.sort_key);
		EXPECT_EQ(sorted, keys);
	}
	// Equal keys keep their recording order.
	RenderContext rc(memory_globals::default_allocator());
	record(rc, {7, 7, 7});
	RenderContext* contexts[] = {&rc};
	Commands commands(memory_globals::default_allocator()), scratch(memory_globals::default_allocator());
	RenderDevice::prepare_command_list(commands, scratch, 1, contexts);
	EXPECT_EQ(order(rc.commands()), order(commands));
}

TEST(RenderDevice, contexts_whose_keys_already_rise_end_to_end_cost_no_pass)
{
	struct Case {
		// One inner list of keys for each context, in list order.
		std::vector<std::vector<uint64_t>> contexts;
		bool in_order;  // then copied as recorded, into the list's own storage
	};
	// In the cache and beyond it; ties inside a context and across the join
	// of two; keys that differ in one byte, which sorted would take one pass
	// and end in the scratch storage; and keys that fall only at a join, or
	// only at the very end.
	std::vector<uint64_t> rising(3000), falling_last(3000);
	// Every three neighbours share a key: entries 0 to 2 get 0x101 and entries 3 to 5 get 0x201.
	for (unsigned i = 0; i < rising.size(); ++i)
		rising[i] = falling_last[i] = 1 | uint64_t(i / 3 + 1) << 8;
	// The only fall is at the very end, so a check for order that stops early would miss it.
	falling_last.back() = 0;
	// The cut at 1000 splits a group of equal keys, as entries 999 to 1001 share one, so the join
	// itself is a tie. In the fifth case both contexts rise on their own and the fall is from
	// 0x300 to 0x200 between them.
	const Case cases[] = {
	    {{{0x100, 0x200, 0x200, 0x300}}, true},
	    {{{0x100, 0x200}, {}, {0x200, 0x200, 0x400}}, true},
	    {{rising}, true},
	    {{std::vector<uint64_t>(rising.begin(), rising.begin() + 1000), std::vector<uint64_t>(rising.begin() + 1000, rising.end())}, true},
	    {{{0x100, 0x300}, {0x200, 0x400}}, false},
	    {{falling_last}, false},
	};
	for (const Case& c : cases) {
		std::vector<std::unique_ptr<RenderContext>> owned;
		std::vector<RenderContext*> contexts;
		std::vector<Order> recorded;
		std::vector<Command> all;
		for (const std::vector<uint64_t>& keys : c.contexts) {
			RenderContext* rc = owned.emplace_back(std::make_unique<RenderContext>(memory_globals::default_allocator())).get();
			record(*rc, keys);
			contexts.push_back(rc);
			for (const Order& o : order(rc->commands()))
				recorded.push_back(o);
			all.insert(all.end(), rc->commands().begin(), rc->commands().end());
		}
		Commands commands(memory_globals::default_allocator()), scratch(memory_globals::default_allocator());
		// Reserved for the full count, so a changed address can only come from an exchange with
		// the scratch list and not from growth.
		commands.reserve(all.size());
		scratch.reserve(all.size());
		const Command* storage = commands.begin();
		RenderDevice::prepare_command_list(commands, scratch, contexts.size(), contexts.data());
		std::stable_sort(all.begin(), all.end(), [](const Command& a, const Command& b) { return a.sort_key < b.sort_key; });
		Commands expected(memory_globals::default_allocator());
		for (const Command& x : all)
			expected.push_back(x);
		EXPECT_EQ(order(expected), order(commands)) << all.size();
		if (c.in_order) {
			EXPECT_EQ(recorded, order(commands)) << all.size();
			EXPECT_EQ(storage, commands.begin()) << all.size();
		} else {
			// Makes sure that the case really needed sorting. The storage is not checked here,
			// since it depends on the number of passes.
			EXPECT_NE(recorded, order(commands)) << all.size();
		}
	}
}

TEST(RenderDevice, no_commands_give_an_empty_list_and_leave_the_scratch)
{
	Commands commands(memory_globals::default_allocator()), scratch(memory_globals::default_allocator());
	RenderContext rc(memory_globals::default_allocator());
	record(rc, {1, 2});
	// Both lists start with a leftover command, to show that the result list is emptied while the
	// scratch list is left alone.
	commands.push_back(rc.commands()[0]);
	scratch.push_back(rc.commands()[1]);
	// With a count of 0 the array is null, so it must not be read.
	RenderDevice::prepare_command_list(commands, scratch, 0, nullptr);
	EXPECT_EQ(0u, commands.size());
	EXPECT_EQ(1u, scratch.size());
	RenderContext empty(memory_globals::default_allocator());
	RenderContext* contexts[] = {&empty, &empty};
	RenderDevice::prepare_command_list(commands, scratch, 2, contexts);
	EXPECT_EQ(0u, commands.size());
	EXPECT_EQ(2u, scratch[0].sort_key);
}

TEST(RenderDevice, released_contexts_are_pooled_up_to_twenty_four)
{
	TestRenderDevice device;
	std::vector<RenderContext*> taken;
	for (int i = 0; i < 25; ++i)
		taken.push_back(device.new_context());
	EXPECT_EQ(25u, device.n_render_contexts());
	// Leaves a command in a context that will be handed out again, so that finding it empty later
	// proves the reset.
	taken[3]->generate_mips(device.back_buffer(), 1);
	// Released in the order they were taken. The last release finds 24 in the pool and taken[0] is
	// deleted, so that pointer must not be used afterwards.
	for (RenderContext* rc : taken)
		device.release_context(rc);
	// The 25th release deleted the oldest pooled context.
	EXPECT_EQ(24u, device.n_render_contexts());
	EXPECT_EQ(24u, device.n_unused_render_contexts());
	// Released contexts come back oldest first, and reset.
	EXPECT_EQ(taken[1], device.new_context());
	EXPECT_EQ(taken[2], device.new_context());
	RenderContext* third = device.new_context();
	EXPECT_EQ(taken[3], third);
	EXPECT_EQ(0u, third->commands().size());
	EXPECT_EQ(0u, third->render_package_stream().write_head());
}

TEST(RenderDevice, contexts_of_a_new_parent_allocator_count_there)
{
	TestRenderDevice device;
	TraceAllocator parent("contexts", memory_globals::default_allocator(), true);
	// Has to come before new_context, so that the context takes its memory from this parent.
	device.set_render_context_allocator(&parent);
	RenderContext* rc = device.new_context();
	// The parent counts the block it handed out, which is at least the
	// context's first stream; a reused block can be exactly that size.
	EXPECT_GE(parent.total_allocated(), 10240u);
	// Also destroys contexts that were never released, so rc dangles from here on. The parent is
	// declared after the device and goes first at the end of the test, so the memory has to be
	// returned before that.
	device.destroy_render_contexts();
	EXPECT_EQ(0u, parent.allocations());
	EXPECT_EQ(0u, device.n_render_contexts());
	(void)rc;
}

TEST(RenderDevice, registering_a_dependent_target_sizes_it_first)
{
	TestRenderDevice device;
	ASSERT_TRUE(device.open(nullptr));
	EXPECT_EQ(RenderResource::BACK_BUFFER_WRAPPER, render_resource::handle_type(device.back_buffer()->render_resource_handle));
	// Opening the device has already registered one target, which is why the counts below start
	// from 1.
	EXPECT_EQ(1u, device.render_targets().size());

	RenderTarget base(RenderResource::RENDER_TARGET);
	base.format.width = 1280;
	base.format.height = 720;
	DependentRenderTarget half(&base, vector2(0.5f, 0.5f));
	device.register_render_target(&base);
	device.register_render_target(&half);
	// The size comes from the base and the scale at registration: 1280 * 0.5 = 640 and 720 * 0.5 =
	// 360.
	EXPECT_EQ(640u, half.format.width);
	EXPECT_EQ(360u, half.format.height);
	EXPECT_EQ(3u, device.render_targets().size());
	device.unregister_render_target(&base);
	// With the base gone from entry 1 the gap is closed, and the dependent target now stands
	// there.
	EXPECT_EQ(&half, device.render_targets()[1]);
	// The lookup still returns the base after it has been unregistered, so it does not depend on
	// the list.
	EXPECT_EQ(&base, device.render_target(&base, 0));

	EXPECT_EXIT(device.register_render_target(&half), testing::ExitedWithCode(1),
	            "Assertion failed: rit == _render_targets.end\\(\\)\n\n");
	EXPECT_EXIT(device.unregister_render_target(&base), testing::ExitedWithCode(1),
	            "Assertion failed: rit != _render_targets.end\\(\\)\n\n");
}

TEST(NullRenderDevice, takes_everything_and_makes_no_resource_contexts)
{
	NullRenderDevice device;
	EXPECT_TRUE(device.open(nullptr));
	EXPECT_EQ(nullptr, device.new_resource_context());
	RenderContext* rc = device.new_context();
	rc->generate_mips(device.back_buffer(), 1);
	device.dispatch(1, &rc);
	// The cast chooses the overload for resource contexts, as a bare nullptr would fit either one.
	device.dispatch(0, static_cast<RenderResourceContext**>(nullptr));
	// new_resource_context returns null here, so callers that pass the result back need null to be
	// accepted.
	device.release_resource_context(nullptr);
	device.present(0);
	device.release_context(rc);
	// The null device pools its contexts too: the released one is handed out again.
	EXPECT_EQ(rc, device.new_context());
	device.release_context(rc);
}

// Recording jobs take and return contexts from several workers at once.
TEST(RenderDeviceThreaded, workers_share_the_context_pool)
{
	TestRenderDevice device;
	std::atomic<unsigned> recorded{0};
	std::vector<std::thread> workers;
	for (int w = 0; w < 4; ++w)
		workers.emplace_back([&device, &recorded] {
			for (int frame = 0; frame < 200; ++frame) {
				// Each worker holds one context at a time, so four workers need at most four,
				// however the threads interleave.
				RenderContext* rc = device.new_context();
				rc->begin_state_command(frame);
				rc->clear(RenderContext::CLEAR_DEPTH);
				rc->end_state_command();
				// Counted before the release, after which another worker may take and change the
				// context. Each frame adds exactly 1 only if the context came back empty, which
				// gives 4 * 200 = 800.
				recorded += rc->commands().size();
				device.release_context(rc);
			}
		});
	// All workers have to finish before the counts are read and before the device they use is
	// destroyed.
	for (std::thread& t : workers)
		t.join();
	EXPECT_EQ(800u, recorded.load());
	EXPECT_LE(device.n_render_contexts(), 4u);
	// Equal counts mean that every context has come back to the pool.
	EXPECT_EQ(device.n_render_contexts(), device.n_unused_render_contexts());
}
