// The frame's command list merged from contexts in key order on a job
// manager's threads: the same list as the sort on one thread, for every mix of
// keys, run lengths and contexts sorted before or not.

#include "engine/renderer/device/command_sort.h"
#include "engine/renderer/device/render_device.h"

#include "foundation/memory/memory_globals.h"
#include "foundation/thread/job_manager.h"
#include "tests/foundation/thread/job_setup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

using namespace kelvaron;

namespace {

using Command = RenderContext::Command;
using Commands = RenderDevice::Commands;

using test::Jobs;

// A command's identity: its context's stream and its place in the recording.
struct Identity {
	uint64_t key;
	const RenderPackageStream* rps;
	unsigned offset;
	bool operator==(const Identity&) const = default;
};

std::vector<Identity> identities(const Command* c, unsigned n)
{
	std::vector<Identity> out;
	for (unsigned i = 0; i < n; ++i)
		out.push_back({c[i].sort_key, c[i].rps, c[i].offset});
	return out;
}

// Keys with many ties: a handful of values, one value, a draw's layer, depth
// and pass, or a few layers over a narrow band of depths.
uint64_t key_of(const std::string& mix, std::mt19937_64& random)
{
	const uint64_t r = random();
	if (mix == "few_values")
		return r % 5;
	if (mix == "all_equal")
		return 0x0180000000000000ull;
	if (mix == "narrow")
		return ((r % 3 + 1) << 55) | ((r >> 8 & 0x7) << 3);
	return ((r % 6 + 1) << 55) | ((r >> 8 & 0xFFFF) << 3) | ((r >> 30 & 1) + 1);
}

// Contexts of uneven lengths, empty ones among them.
const unsigned LENGTHS[] = {0, 1, 2500, 7, 0, 300, 1, 4100, 33, 900, 0, 2, 1700, 64};

struct Frame {
	Frame(const std::string& mix, std::mt19937_64& random)
	{
		for (unsigned n : LENGTHS) {
			RenderContext* rc = contexts.emplace_back(std::make_unique<RenderContext>(memory_globals::default_allocator())).get();
			for (unsigned i = 0; i < n; ++i)
				rc->commands().push_back(Command{key_of(mix, random), &rc->render_package_stream(), i, 0, 0});
			list.push_back(rc);
		}
		// What a stable sort of the recording gives, before anything sorts a context.
		std::vector<Command> all;
		for (RenderContext* rc : list)
			all.insert(all.end(), rc->commands().begin(), rc->commands().end());
		std::stable_sort(all.begin(), all.end(), [](const Command& a, const Command& b) { return a.sort_key < b.sort_key; });
		expected = identities(all.data(), static_cast<unsigned>(all.size()));
	}
	std::vector<std::unique_ptr<RenderContext>> contexts;
	std::vector<RenderContext*> list;
	std::vector<Identity> expected;
};

}  // namespace

TEST(CommandMergeThreaded, the_merged_list_is_the_stable_sort_of_the_recording)
{
	std::mt19937_64 random(81);
	for (unsigned workers : {0u, 1u, 3u}) {
		Jobs jobs(workers);
		for (const char* mix : {"few_values", "all_equal", "narrow", "draws"}) {
			// None sorted before, every other one, and all of them as their
			// recorders leave them.
			for (unsigned presorted_every : {0u, 2u, 1u}) {
				Frame frame(mix, random);
				if (presorted_every)
					for (unsigned i = 0; i < frame.list.size(); i += presorted_every)
						frame.list[i]->sort_commands();
				Commands commands(memory_globals::default_allocator()), scratch(memory_globals::default_allocator());
				RenderDevice::prepare_command_list(commands, scratch, frame.list.size(), frame.list.data(), &jobs.jobs);
				ASSERT_EQ(frame.expected, identities(commands.begin(), commands.size()))
				    << mix << ", " << workers << " workers, sorted before: every " << presorted_every;
				// The one-thread sort of the contexts as the merge left them.
				Commands serial(memory_globals::default_allocator());
				RenderDevice::prepare_command_list(serial, scratch, frame.list.size(), frame.list.data());
				ASSERT_EQ(frame.expected, identities(serial.begin(), serial.size())) << mix;
			}
		}
	}
}

TEST(CommandMergeThreaded, contexts_listed_twice_changed_after_sorting_or_left_open_merge_as_recorded)
{
	std::mt19937_64 random(7);
	Jobs jobs(3);
	Frame frame("draws", random);
	// Sorted, then given more commands.
	frame.list[2]->sort_commands();
	frame.list[2]->render_inject(nullptr, 1, nullptr, nullptr);
	frame.list[2]->commands().push_back(Command{0, &frame.list[2]->render_package_stream(), 9999, 0, 0});
	// Sorted, then written through the list itself.
	frame.list[7]->sort_commands();
	std::swap(frame.list[7]->commands()[0], frame.list[7]->commands()[1]);
	EXPECT_FALSE(frame.list[7]->commands_sorted());
	std::vector<RenderContext*> list = frame.list;
	list.push_back(frame.list[7]);
	list.push_back(frame.list[5]);

	std::vector<Command> all;
	for (RenderContext* rc : list)
		all.insert(all.end(), rc->commands().begin(), rc->commands().end());
	std::stable_sort(all.begin(), all.end(), [](const Command& a, const Command& b) { return a.sort_key < b.sort_key; });
	Commands commands(memory_globals::default_allocator()), scratch(memory_globals::default_allocator());
	RenderDevice::prepare_command_list(commands, scratch, list.size(), list.data(), &jobs.jobs);
	EXPECT_EQ(identities(all.data(), static_cast<unsigned>(all.size())), identities(commands.begin(), commands.size()));

	// A state command still open keeps its context's order: the one-thread
	// sort runs instead, to the same list.
	RenderContext open(memory_globals::default_allocator());
	for (unsigned i = 0; i < 9000; ++i)
		open.commands().push_back(Command{key_of("draws", random), &open.render_package_stream(), i, 0, 0});
	open.begin_state_command(5);
	open.sort_commands();
	EXPECT_FALSE(open.commands_sorted());
	std::vector<Command> expected(open.commands().begin(), open.commands().end());
	std::stable_sort(expected.begin(), expected.end(),
	                 [](const Command& a, const Command& b) { return a.sort_key < b.sort_key; });
	RenderContext* one[] = {&open};
	RenderDevice::prepare_command_list(commands, scratch, 1, one, &jobs.jobs);
	EXPECT_EQ(identities(expected.data(), static_cast<unsigned>(expected.size())),
	          identities(commands.begin(), commands.size()));
	open.end_state_command();
	EXPECT_EQ(open.render_package_stream().write_head(), open.commands().back().offset + open.commands().back().size);
}

TEST(CommandSort, a_sorted_context_keeps_ties_in_recording_order_until_it_changes)
{
	RenderContext rc(memory_globals::default_allocator());
	EXPECT_TRUE(rc.commands_sorted());
	const uint64_t keys[] = {0x300, 0x100, 0x300, 0x200, 0x100, 0x10300};
	for (unsigned i = 0; i < 6; ++i)
		rc.commands().push_back(Command{keys[i], &rc.render_package_stream(), i, 0, 0});
	EXPECT_FALSE(rc.commands_sorted());
	rc.sort_commands();
	EXPECT_TRUE(rc.commands_sorted());
	std::vector<unsigned> order;
	for (const Command& c : std::as_const(rc).commands())
		order.push_back(c.offset);
	EXPECT_EQ((std::vector<unsigned>{1, 4, 3, 0, 2, 5}), order);
	EXPECT_TRUE(rc.commands_sorted());
	rc.render_inject(nullptr, 0, nullptr, nullptr);
	EXPECT_FALSE(rc.commands_sorted());
	rc.sort_commands();
	EXPECT_EQ(0u, std::as_const(rc).commands()[0].sort_key);
	rc.reset();
	EXPECT_TRUE(rc.commands_sorted());
}

TEST(CommandSort, sorting_runs_into_a_place_of_their_own_matches_a_stable_sort)
{
	std::mt19937_64 random(3);
	for (const char* mix : {"few_values", "all_equal", "narrow", "draws"}) {
		std::vector<std::vector<Command>> runs(5);
		std::vector<Command> all;
		unsigned n = 0;
		for (unsigned r = 0; r < runs.size(); ++r)
			for (unsigned i = 0; i < r * r * 40; ++i) {
				runs[r].push_back(Command{key_of(mix, random), nullptr, n++, 0, 0});
				all.push_back(runs[r].back());
			}
		std::vector<command_sort::Run> list;
		for (const std::vector<Command>& r : runs)
			list.push_back({r.data(), static_cast<unsigned>(r.size())});
		std::vector<Command> out(n), tmp(n);
		command_sort::sort_runs(list.data(), list.size(), n, out.data(), tmp.data());
		std::stable_sort(all.begin(), all.end(), [](const Command& a, const Command& b) { return a.sort_key < b.sort_key; });
		EXPECT_EQ(identities(all.data(), n), identities(out.data(), n)) << mix;
	}
}
