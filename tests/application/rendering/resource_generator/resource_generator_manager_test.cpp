// Generator trees from configuration text: which commands a run records and
// with which modifier index, static branches resolved at load, dynamic
// branches chosen per run, and the reports of broken configurations.

#include "application/rendering/resource_generator/branch_modifier.h"
#include "application/rendering/resource_generator/resource_generator_manager.h"
#include "engine/renderer/render_globals.h"
#include "engine/renderer/render_settings.h"
#include "foundation/error/error.h"
#include "tests/application/rendering/resource_generator/resource_generator_support.h"

#include <gtest/gtest.h>

#include <functional>

using namespace kelvaron;
using test::RunCommand;
using test::generator;

namespace resource_generator_manager_test {

// Loads generator trees from configuration text, runs them on a recording device and compares the
// commands and the returned counter with values counted by hand. The counter starts at 1 and a run
// returns the first index it did not use. A plain modifier takes one index, a profiling scope adds
// one before and one after, and a dynamic branch takes one of its own after the children it ran,
// while a static branch takes none because load replaces it by its chosen children. The index lies
// in six bits of the sort key, below the layer bits. Settings and caps are global, so the tests
// that depend on them write them first.
const std::string MIPS = "{ type = \"generate_mips\" target = \"hdr\" }";
// Takes three indices where MIPS takes one: the marker that opens the scope, the mips, and the
// marker that closes it.
const std::string SCOPED_MIPS = "{ type = \"generate_mips\" target = \"hdr\" profiling_scope = \"bloom\" }";

using Generators = test::GeneratorFixture;
using GeneratorsDeathTest = test::GeneratorFixture;

}  // namespace resource_generator_manager_test

using namespace resource_generator_manager_test;

TEST_F(Generators, command_streams_carry_the_index_each_node_ran_at)
{
	const std::vector<std::string> M = {"GENERATE_MIPS"};
	const std::vector<std::string> PUSH = {"MARKER"};
	struct Row {
		const char* what;
		std::string modifiers;
		// The counter after the run, one past the last index used, which also counts nodes that
		// recorded nothing.
		uint32_t returned;
		std::vector<RunCommand> commands;
	};
	// In the row whose caps hold, the children run at 1 and 2, the branch itself takes 3, the
	// modifier after it runs at 4 and the run returns 5. In the static row above, the children sit
	// at 2 and 3 and the next modifier follows directly at 4. "ps4x" fails although "ps4" passes,
	// so a platform has to match as a whole name.
	const Row rows[] = {
	    {"two modifiers", MIPS + MIPS, 3, {{1, M}, {2, M}}},
	    {"a scope on the second", MIPS + SCOPED_MIPS, 5, {{1, M}, {2, PUSH}, {3, M}, {4, PUSH}}},
	    {"a static branch's children in its place",
	     MIPS + "{ type = \"static_branch\" platform = \"ps4 pc\" pass = [" + MIPS + MIPS + "] fail = [" + MIPS +
	         "] }" + MIPS,
	     5, {{1, M}, {2, M}, {3, M}, {4, M}}},
	    {"a static branch that fails takes the fail list",
	     "{ type = \"static_branch\" platforms = [\"ps4x\"] pass = [" + MIPS + "] fail = [" + SCOPED_MIPS + "] }", 4,
	     {{1, PUSH}, {2, M}, {3, PUSH}}},
	    {"pass_modifiers wins over pass",
	     "{ type = \"static_branch\" platform = \"ps4\" pass_modifiers = [" + MIPS + "] pass = [" + MIPS + MIPS + "] }",
	     2, {{1, M}}},
	    {"a dynamic branch whose caps hold",
	     "{ type = \"dynamic_branch\" render_caps = { development = true } pass = [" + MIPS + MIPS + "] fail = [" +
	         MIPS + "] }" + MIPS,
	     5, {{1, M}, {2, M}, {4, M}}},
	    {"a dynamic branch whose settings fail runs the fail list",
	     "{ type = \"dynamic_branch\" render_settings = { x = false } pass = [" + MIPS + "] fail = [" + MIPS + "] }",
	     3, {{1, M}}},
	    {"a passing branch with no pass list runs nothing",
	     "{ type = \"dynamic_branch\" render_settings = { x = true } fail = [" + MIPS + "] }" + MIPS, 3, {{2, M}}},
	};
	// The row with render_caps tests this cap, so it is set before the generators run.
	render_globals::render_caps()->set("development", true);
	for (const Row& r : rows) {
		load(generator(r.modifiers));
		EXPECT_EQ(r.returned, run("g", io())) << r.what;
		EXPECT_EQ(r.commands, commands()) << r.what;
	}
}

// Branches testing the same setting each follow its value in every run, and a
// setting of another type than the test is reported by every branch that
// reaches it, in every run.
TEST_F(Generators, branches_sharing_a_test_follow_the_setting_and_each_report_a_mistyped_one)
{
	const std::vector<std::string> M = {"GENERATE_MIPS"};
	const std::vector<std::string> PUSH = {"MARKER"};
	const std::string branch = "{ type = \"dynamic_branch\" render_settings = { bloom = true } pass = [" + MIPS +
	                           "] fail = [" + SCOPED_MIPS + "] }";
	load(generator(branch + branch + branch));
	RenderSettings& settings = *render_globals::render_settings();
	// The setting is created when it is missing, and the lines below then change its value in
	// place.
	if (!settings.has("bloom"))
		settings.set("bloom", true);
	settings["bloom"] = true;
	// A passing branch uses two indices, one for its child and one for itself, so the three
	// children run at 1, 3 and 5 and the counter ends at 7.
	EXPECT_EQ(7u, run("g", io()));
	EXPECT_EQ((std::vector<RunCommand>{{1, M}, {3, M}, {5, M}}), commands());
	// A failing branch uses four indices: opening marker, mips, closing marker and the branch
	// itself. The second one therefore starts at 5, the third at 9, and the run returns 13.
	const std::vector<RunCommand> failed = {{1, PUSH}, {2, M},  {3, PUSH},  {5, PUSH}, {6, M},
	                                        {7, PUSH}, {9, PUSH}, {10, M}, {11, PUSH}};
	settings["bloom"] = false;
	EXPECT_EQ(13u, run("g", io()));
	EXPECT_EQ(failed, commands());
	settings["bloom"] = true;
	EXPECT_EQ(7u, run("g", io())) << "the next run reads the setting again";

	// A float where the test expects a bool. With reports that return, the run goes on and the
	// branch counts as failed, so the commands are those of a false setting.
	settings["bloom"] = 1.0f;
	error_internal::ReturningReportsScope reports;
	// The second pass shows that the report is not dropped once it has been made.
	for (int pass = 0; pass < 2; ++pass) {
		testing::internal::CaptureStdout();
		EXPECT_EQ(13u, run("g", io()));
		const std::string out = testing::internal::GetCapturedStdout();
		EXPECT_EQ(failed, commands());
		size_t reported = 0;
		// The search resumes one character after the last hit, so repeated reports are counted
		// separately.
		for (size_t at = out.find("Assertion failed: is_bool()"); at != std::string::npos;
		     at = out.find("Assertion failed: is_bool()", at + 1))
			++reported;
		EXPECT_EQ(3u, reported) << "once per branch: " << out;
	}
}

// A tree whose only choices are settings and caps tests runs what it ran
// before while nothing changed; every writer of the tables, a table filled
// again and a test answered with a report make the next run walk the tree.
// The last node's target is a texture, reported by every run.
TEST_F(Generators, runs_follow_every_change_of_settings_and_caps_between_them)
{
	using test::mips;
	// The inner branch sits in the outer one's pass list, so it is reached only while bloom holds.
	// Its second condition, on hdr, chooses between one child and two, which shifts the indices
	// that come after it.
	load(generator(mips("hdr") +
	               "{ type = \"dynamic_branch\" profiling_scope = \"b\" render_settings = { bloom = true } pass = [" +
	               mips("half") +
	               "{ type = \"dynamic_branch\" render_settings = { bloom = true hdr = false } pass = [" + mips("hdr") +
	               "] fail = [" + mips("half") + mips("hdr") + "] }] fail = [" + mips("depth") +
	               "] }"
	               "{ type = \"dynamic_branch\" render_caps = { development = true } fail = [" +
	               mips("half") + "] }" + mips("depth") + mips("lut")));
	RenderSettings& settings = *render_globals::render_settings();
	RenderSettings& caps = *render_globals::render_caps();
	// Filling the table drops what it held before, so it ends up with just these two settings.
	render_settings::parse(settings, test::Config("s = { bloom = true hdr = false }")["s"]);
	caps.set("development", true);
	// The gaps are nodes that record no command: 5 and 6 are the inner and the outer branch, 8 is
	// the caps branch, and 10 is the modifier on the texture. The run therefore returns 11.
	const std::string bloom_only = "1:hdr 2:MARKER 3:half 4:hdr 7:MARKER 9:depth";
	const std::string bloom_hdr = "1:hdr 2:MARKER 3:half 4:half 5:hdr 8:MARKER 10:depth";
	const std::string no_bloom = "1:hdr 2:MARKER 3:depth 5:MARKER 7:depth";
	const std::string no_caps = "1:hdr 2:MARKER 3:depth 5:MARKER 6:half 8:depth";
	struct Row {
		const char* change;
		std::function<void()> write;
		uint32_t returned;
		std::string recorded;
		// How many is_bool() reports one run makes. The report about the texture target is counted
		// separately and comes in each run.
		unsigned reports;
	};
	// Rows build on one another: each change is applied to the tables as the row before left them,
	// so they cannot be reordered. After the row with bloom = 1 the table no longer has hdr, which
	// is why setting bloom back to true gives the inner branch's fail list. In that mistyped row
	// the outer branch fails before the inner one is reached, hence one report and not two.
	const Row rows[] = {
	    {"as loaded", [] {}, 11, bloom_only, 0},
	    {"a value through its name", [&] { settings["hdr"] = true; }, 12, bloom_hdr, 0},
	    {"a value through find", [&] { *settings.find(IdString32("bloom")) = false; }, 9, no_bloom, 0},
	    {"the table filled again",
	     [&] { render_settings::parse(settings, test::Config("s = { bloom = true hdr = false }")["s"]); }, 11,
	     bloom_only, 0},
	    {"a cap", [&] { caps["development"] = false; }, 12, "1:hdr 2:MARKER 3:half 4:hdr 7:MARKER 8:half 10:depth", 0},
	    {"the setting gone", [&] { render_settings::parse(settings, test::Config("s = { hdr = false }")["s"]); }, 10,
	     no_caps, 0},
	    {"a setting of another type", [&] { render_settings::parse(settings, test::Config("s = { bloom = 1 }")["s"]); },
	     10, no_caps, 1},
	    {"its type again", [&] { settings["bloom"] = true; }, 13,
	     "1:hdr 2:MARKER 3:half 4:half 5:hdr 8:MARKER 9:half 11:depth", 0},
	    {"the caps back", [&] { caps["development"] = true; }, 12, bloom_hdr, 0},
	};
	const auto count = [](const std::string& out, const char* line) {
		size_t n = 0;
		for (size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + 1))
			++n;
		return n;
	};
	// The mistyped setting is reported by an assertion that would otherwise end the process in the
	// middle of the table.
	error_internal::ReturningReportsScope reports;
	for (const Row& r : rows) {
		r.write();
		// The first pass follows the change and the other two repeat it with nothing written in
		// between. A repeated run has to return, record and report the same.
		for (int pass = 0; pass < 3; ++pass) {
			testing::internal::CaptureStdout();
			EXPECT_EQ(r.returned, run("g", io())) << r.change << ", run " << pass;
			const std::string out = testing::internal::GetCapturedStdout();
			EXPECT_EQ(r.recorded, trace()) << r.change << ", run " << pass;
			EXPECT_EQ(r.reports, count(out, "Assertion failed: is_bool()")) << r.change << ", run " << pass << ": " << out;
			EXPECT_EQ(1u, count(out, "is not a render target")) << r.change << ", run " << pass << ": " << out;
		}
	}
}

TEST_F(Generators, every_command_keeps_the_layer_key_and_the_base_key)
{
	load(generator(SCOPED_MIPS));
	// Bits 55 and 56 stand for the layer and bit 62 for a further base key, so that a loss on
	// either side of the index bits would show.
	run("g", io(), (3ull << 55) | (1ull << 62));
	ASSERT_EQ(3u, device.frame().size());
	// Clears the six index bits from 46 upwards; what is left has to be the key that was passed
	// in, unchanged.
	for (const auto& c : device.frame())
		EXPECT_EQ((3ull << 55) | (1ull << 62), c.sort_key & ~(63ull << 46));
	const auto markers = packages(RenderContext::MARKER);
	ASSERT_EQ(2u, markers.size());
	EXPECT_EQ(unsigned(RenderContext::MarkerMessage::PUSH), markers[0].as<RenderContext::MarkerMessage>().operation);
	EXPECT_EQ(unsigned(RenderContext::MarkerMessage::POP), markers[1].as<RenderContext::MarkerMessage>().operation);
	EXPECT_STREQ("bloom", markers[0].as<RenderContext::MarkerMessage>().name);
}

// Six bits hold at most 63, so the index written to the key stops there while the counter runs on:
// 70 modifiers return 71.
TEST_F(Generators, a_counter_past_63_keeps_index_63_and_is_reported_once_per_run)
{
	std::string many;
	for (int i = 0; i < 70; ++i)
		many += MIPS;
	load(generator(many));
	for (int pass = 0; pass < 3; ++pass) {
		testing::internal::CaptureStdout();
		EXPECT_EQ(71u, run("g", io()));
		const std::string out = testing::internal::GetCapturedStdout();
		const auto c = commands();
		ASSERT_EQ(70u, c.size());
		// The 63rd command is the first at index 63, and the 70th still has it.
		EXPECT_EQ(63u, c[62].modifier_index);
		EXPECT_EQ(63u, c[69].modifier_index);
		// An index of 64 shifted by 46 would set bit 52, outside the index field; the comparison
		// shows that no such bit appears.
		for (const auto& command : device.frame())
			EXPECT_EQ(1ull << 55, command.sort_key & ~(63ull << 46)) << "nothing spills into the layer bits";
		const std::string line = "runs more than 63 modifiers";
		ASSERT_NE(std::string::npos, out.find(line)) << out;
		EXPECT_EQ(std::string::npos, out.find(line, out.find(line) + 1)) << "once per run: " << out;
	}

	// The 63 mips use the whole range without a report. The branch fails and has no fail list, so
	// it records nothing, yet it takes index 64, which is enough for the report and for a return
	// value of 65.
	std::string full;
	for (int i = 0; i < 63; ++i)
		full += MIPS;
	load(generator(full + "{ type = \"dynamic_branch\" render_settings = { x = false } pass = [" + MIPS + "] }"));
	for (int pass = 0; pass < 3; ++pass) {
		testing::internal::CaptureStdout();
		EXPECT_EQ(65u, run("g", io()));
		const std::string out = testing::internal::GetCapturedStdout();
		EXPECT_EQ(63u, commands().size());
		EXPECT_NE(std::string::npos, out.find("runs more than 63 modifiers"))
		    << "a 64th node that records nothing, run " << pass << ": " << out;
	}
}

// A modifier keeps the target it found while its run's set stays as it was:
// a set changed between runs, or another set, is looked up again.
TEST_F(Generators, a_target_is_found_again_in_a_changed_or_another_set)
{
	load(generator(MIPS));
	// Gives 0 unless there is exactly one mips command, so a missing or doubled command fails the
	// comparison as well.
	const auto recorded = [this] {
		const auto gm = packages(RenderContext::GENERATE_MIPS);
		return gm.size() == 1 ? gm[0].as<RenderContext::GenerateMips>().target : 0u;
	};
	// Each state for a few runs, so that runs that repeat one keep what they ran.
	const auto runs = [&](ResourceGeneratorIO r, unsigned expected, const char* what) {
		for (int pass = 0; pass < 3; ++pass) {
			run("g", r);
			EXPECT_EQ(expected, recorded()) << what << ", run " << pass;
		}
	};
	runs(io(), targets[0]->render_resource_handle, "as registered");

	// Registers a new target under the name the modifier has already resolved; a kept pointer
	// would still give the old handle.
	RenderTarget& other = target("hdr", 640, 360, 2, 1);
	runs(io(), other.render_resource_handle, "the name registered again");

	RenderResourceSet second(test::heap());
	RenderTarget& elsewhere = target("spare", 32, 32, 1, 1);
	// Puts another target under the same name into the second set. The name alone therefore does
	// not identify the target; the set in use matters too.
	second.register_external(IdString32("hdr"), &elsewhere);
	ResourceGeneratorIO r = io();
	r.resource_set = &second;
	runs(r, elsewhere.render_resource_handle, "another set");
	runs(io(), other.render_resource_handle, "the first set again");
	// A single run with each set, so that a switch is also tested when no repeated run comes
	// before it.
	run("g", r);
	EXPECT_EQ(elsewhere.render_resource_handle, recorded()) << "the other set for one run";
	run("g", io());
	EXPECT_EQ(other.render_resource_handle, recorded()) << "and the first again";
}

TEST_F(Generators, layers_run_the_generators_they_name_with_their_own_key)
{
	load("resource_generators = { a = { modifiers = [ " + MIPS + " ] } b = { modifiers = [ " + MIPS + MIPS + " ] } }");
	EXPECT_EQ(2u, generators->size());
	Layer second{};
	second.sort_key = 2ull << 55;
	second.resource_generator = IdString32("b");
	Layer unnamed{};
	unnamed.sort_key = 3ull << 55;
	// The fixture's own layer is the first one, with the key 1 << 55 that the expected list starts
	// from.
	lc.layers[0].resource_generator = IdString32("a");
	lc.layers.push_back(second);
	// This layer names no generator and must be passed over: no key with 3 << 55 appears below.
	lc.layers.push_back(unnamed);
	ResourceGeneratorIO r = io();
	resource_generator::run_resource_generators(lc, *generators, r);
	dispatch();
	std::vector<uint64_t> keys;
	for (const auto& c : device.frame())
		keys.push_back(c.sort_key);
	// The counter starts again for each layer, so the first command of "b" has index 1 under its
	// own layer key and the second has index 2.
	EXPECT_EQ((std::vector<uint64_t>{(1ull << 55) | (1ull << 46), (2ull << 55) | (1ull << 46),
	                                 (2ull << 55) | (2ull << 46)}),
	          keys);
}

TEST_F(Generators, loading_replaces_every_generator_and_unknown_types_are_skipped)
{
	testing::internal::CaptureStdout();
	// An unknown type costs a line on the console and its own place in the list; the modifier
	// after it is still loaded.
	load(generator("{ type = \"blur_everything\" }" + MIPS));
	const std::string out = testing::internal::GetCapturedStdout();
	EXPECT_NE(std::string::npos, out.find("[ResourceGenerator] Unknown modifier type blur_everything")) << out;
	ASSERT_NE(nullptr, generators->resource_generator(IdString32("g")));
	EXPECT_EQ(1u, generators->resource_generator(IdString32("g"))->modifiers().size());
	load(generator(MIPS + MIPS));
	// Loading the same text twice still leaves one generator with two modifiers, so nothing is
	// added to the earlier set.
	load(generator(MIPS + MIPS));
	EXPECT_EQ(1u, generators->size());
	EXPECT_EQ(2u, generators->resource_generator(IdString32("g"))->modifiers().size());
	// An empty object is a valid configuration and clears the set.
	load("resource_generators = {}");
	EXPECT_EQ(0u, generators->size());
	EXPECT_EQ(nullptr, generators->resource_generator(IdString32("g")));
}

TEST_F(Generators, reloads_reach_every_child_of_branches_and_loops)
{
	// Counting modifiers are not part of the program; the walk is seen through
	// the tree's shape: every node is visited without a crash, and a reload of
	// an unrelated resource changes nothing that runs.
	load(generator("{ type = \"dynamic_branch\" render_settings = { x = true } pass = [" + MIPS + "] fail = [" + MIPS +
	               "] }{ type = \"loop\" count_variable = \"n\" modifiers = [" + MIPS + "] }"));
	// Null is passed for both the old and the new resource, which is fine here because no node in
	// this tree uses that unit.
	generators->reload_resource(IdString64("unit"), IdString64("units/x"), nullptr, nullptr);
	// The passing child runs at 1, the branch takes 2 and the loop takes 3 without running its
	// child, so the run returns 4.
	EXPECT_EQ(4u, run("g", io())) << "the loop without an environment runs nothing and counts once";
	EXPECT_EQ((std::vector<RunCommand>{{1, {"GENERATE_MIPS"}}}), commands());
}

TEST_F(GeneratorsDeathTest, broken_configurations_are_reported_with_their_text)
{
	// EXPECT_EXIT runs its statement in a child process, so a failed load there does not disturb
	// the generators of this one.
	EXPECT_EXIT(load(generator("{ type = \"static_branch\" pass = [" + MIPS + "] }")), testing::ExitedWithCode(1),
	            "\n\nstatic_branch without proper condition found in resource generator");
	EXPECT_EXIT(load(generator("{ type = \"dynamic_branch\" pass = [" + MIPS + "] }")), testing::ExitedWithCode(1),
	            "\n\ndynamic_branch without proper condition found in resource generator");
	// A generator without a `modifiers` list is refused, whereas an empty set of generators is
	// accepted.
	EXPECT_EXIT(load("resource_generators = { g = { } }"), testing::ExitedWithCode(1),
	            "Assertion failed: is_array\\(\\)");
	// The list a static branch chooses is a list, as a dynamic branch's is.
	for (const char* branch : {"static_branch", "dynamic_branch"})
		EXPECT_EXIT(load(generator(std::string("{ type = \"") + branch +
		                           "\" render_settings = { } pass = 3 }")),
		            testing::ExitedWithCode(1), "Assertion failed: is_array\\(\\)")
		    << branch;
	EXPECT_EXIT(load("resource_generators = 3"), testing::ExitedWithCode(1), "Assertion failed: is_object\\(\\)");
	// A loop has to name its count variable; the missing key fails as a value that is not a
	// string.
	EXPECT_EXIT(load(generator("{ type = \"loop\" modifiers = [" + MIPS + "] }")), testing::ExitedWithCode(1),
	            "Assertion failed: is_string\\(\\)");
	// Three numbers where a rectangle needs four.
	EXPECT_EXIT(load(generator("{ type = \"fullscreen_pass\" shader = \"fill\" dest_rect = [0 0 0.5] }")),
	            testing::ExitedWithCode(1),
	            "\n\nDestination rect must be specified as a four element float array, i.e. 'dest_rect = \\[0 0 0.5 "
	            "0.5\\]'");
	EXPECT_EXIT(load(generator("{ type = \"fullscreen_pass\" shader = \"fill\" clear_flags = \"SURFACE|COLOR\" }")),
	            testing::ExitedWithCode(1), "Assertion failed: clear_flag_lookup.has\\(temp\\[i\\].c_str\\(\\)\\)");
	EXPECT_EXIT(load(generator("{ type = \"fullscreen_pass\" shader = \"fill\" output = \"a b c d e f g h\" }")),
	            testing::ExitedWithCode(1), "Assertion failed: n_rts < MAX_RENDER_TARGETS");
	// A zero in the divider is refused at load, before a thread count could be divided by it.
	EXPECT_EXIT(load(generator("{ type = \"compute_kernel\" shader = \"fill\" thread_count_divider = [16 0 1] }")),
	            testing::ExitedWithCode(1), "thread_count_divider 0 must be at least 1");
	EXPECT_EXIT(
	    {
		    ResourceGeneratorIO r = io();
		    run("nothing", r);
	    },
	    testing::ExitedWithCode(1), "Assertion failed: g\n\nMissing resource generator #ID\\[[0-9a-f]{8}\\]");
	// The configuration loads; it is the run that reports, since io() brings no shading
	// environment. The settings condition in the same branch does not hold either, and the missing
	// environment is still reported.
	EXPECT_EXIT(
	    {
		    load(generator("{ type = \"dynamic_branch\" shading_environment = { on = true } render_settings = { x = "
		                   "false } pass = [" +
		                   MIPS + "] }"));
		    run("g", io());
	    },
	    testing::ExitedWithCode(1),
	    "\n\nBranch modifier uses shading environment condition but no shading environment provided");
	// A run needs the shader manager even when its modifier, like this one, names no shader.
	EXPECT_EXIT(
	    {
		    load(generator(MIPS));
		    ResourceGeneratorIO r = io();
		    r.shader_manager = nullptr;
		    run("g", r);
	    },
	    testing::ExitedWithCode(1), "Assertion failed: io.shader_manager != nullptr");
}
