// Loops and dynamic branches against a shading environment's values: the
// iterations and their modifier indices, the element addresses a loop
// publishes, and the conditions a branch tests.

#include "application/rendering/render_shading_environment.h"
#include "application/rendering/resource_generator/branch_modifier.h"
#include "application/rendering/resource_generator/loop_modifier.h"
#include "application/rendering/shading_environment.h"
#include "engine/renderer/render_globals.h"
#include "engine/renderer/render_settings.h"
#include "tests/application/rendering/resource_generator/resource_generator_support.h"
#include "tests/application/rendering/shading_environment_support.h"
#include "tests/application/world/world_test_support.h"

#include <gtest/gtest.h>

using namespace kelvaron;
using test::RunCommand;
using test::generator;
using test::mips;

namespace loop_and_branch_test {

constexpr unsigned SHADING_ENVIRONMENT_TYPE = 10;

// The environment's update call requires an object lookup. This one answers null or 0 for every
// handle, which is enough because these tests put no objects into the environment.
struct NoObjects : RenderObjectLookup {
	void* lookup_object(Handle) override { return nullptr; }
	unsigned lookup_id(Handle) override { return 0; }
};

// Variables 0 "lights" VECTOR3_ARRAY of 3, 1 "short" VECTOR3_ARRAY of 2,
// 2 "grid" VECTOR4_ARRAY of 3, 3 "on" SCALAR = 1, 4 "level" SCALAR = 2,
// 5 "off" SCALAR = 0, 6 "fog" VECTOR3, 7 "weights" SCALAR_ARRAY of 3.
datagen::ShadingEnvironmentRecord loop_environment()
{
	using namespace datagen;
	ShadingEnvironmentRecord r;
	// The order of these calls gives the variables their indices, counted from 0.
	// put_shading_floats below addresses them by index, so inserting a variable in the middle
	// shifts the values onto the wrong ones.
	add_shading_variable(r, SE_VECTOR3_ARRAY, id32("lights"), 3);
	add_shading_variable(r, SE_VECTOR3_ARRAY, id32("short"), 2);
	add_shading_variable(r, SE_VECTOR4_ARRAY, id32("grid"), 3);
	add_shading_variable(r, SE_SCALAR, id32("on"));
	add_shading_variable(r, SE_SCALAR, id32("level"));
	add_shading_variable(r, SE_SCALAR, id32("off"));
	add_shading_variable(r, SE_VECTOR3, id32("fog"));
	add_shading_variable(r, SE_SCALAR_ARRAY, id32("weights"), 3);
	ShadingSettingRecord def = shading_setting(r, id32("default"));
	put_shading_floats(r, def, 3, {1});
	put_shading_floats(r, def, 4, {2});
	put_shading_floats(r, def, 6, {1, 1, 1});
	// The braces copy the setting, so this has to follow the last value put into it.
	r.settings = {def};
	return r;
}

// Connects a world-side ShadingEnvironment with its render-side counterpart, which is the one
// generators read. A changed value reaches a run after se.apply() writes it to the stream and the
// fixture's apply() delivers it.
class EnvironmentGenerators : public test::GeneratorFixture {
protected:
	EnvironmentGenerators() : world(world_services), se(test::heap()), registry(test::heap())
	{
		// A static shared by the whole process, set for the life of the fixture and put back in
		// the destructor so that the next test does not inherit it.
		RenderShadingEnvironment::TYPE = SHADING_ENVIRONMENT_TYPE;
		data = test::load_shading_environment(datagen::shading_environment_file(loop_environment()));
		se.setup(data.get(), *world);
		env = std::make_unique<RenderShadingEnvironment>(se, test::heap());
		apply();
	}
	~EnvironmentGenerators() override
	{
		// Teardown runs against the order of setup: the render side was built from se, so it goes
		// first. se then shuts down while the world, a member destroyed later, still exists.
		env.reset();
		se.shutdown(*world);
		RenderShadingEnvironment::TYPE = RenderObject::NOT_INITIALIZED;
	}
	// Hands what the environment wrote to its render side.
	void apply()
	{
		RenderPackageStream& rps = world.srs.render_package_stream(0);
		RenderPackageStream::MessageHeader* h;
		void* p;
		// Drains the stream, so a later call sees just the messages written since. They are
		// applied in the order written.
		while (rps.get_message(&h, &p))
			env->update(h->type, static_cast<const RenderStatePackageHeader*>(p), lookup);
	}
	ResourceGeneratorIO env_io()
	{
		ResourceGeneratorIO r = io();
		r.shading_environment = env.get();
		r.modifier_registry = &registry;
		return r;
	}
	// The address an indexed variable should hold: start of the data, plus the array's offset,
	// plus i elements of stride bytes. The name has to exist, since the lookup result is
	// dereferenced unchecked.
	const char* element(const char* name, unsigned i, unsigned stride)
	{
		return env->data() + env->lookup_variable(IdString32(name))->offset + i * stride;
	}

	test::WorldServices world_services;
	test::TestWorld world;
	test::LoadedShadingData data;
	ShadingEnvironment se;
	std::unique_ptr<RenderShadingEnvironment> env;
	ModifierRegistry registry;
	NoObjects lookup;
};

using EnvironmentGeneratorsDeathTest = EnvironmentGenerators;

}  // namespace loop_and_branch_test

using namespace loop_and_branch_test;

TEST_F(EnvironmentGenerators, a_loop_runs_its_children_once_per_element_with_one_index_each)
{
	// Children are numbered before their loop: 1 is the first sibling, the three iterations take 2
	// to 7, the loop node itself takes 8, and the last sibling gets 9. The run returns 10, the
	// next free index.
	load(generator(mips("half") + "{ type = \"loop\" count_variable = \"lights\" modifiers = [" + mips("hdr") +
	               mips("half") + "] }" + mips("hdr")));
	EXPECT_EQ(10u, run("g", env_io()));
	std::vector<std::pair<unsigned, unsigned>> got;  // (index, target handle)
	const auto gm = packages(RenderContext::GENERATE_MIPS);
	const auto c = commands();
	// With one GENERATE_MIPS per command, element i of both lists describes the same command and
	// they can be walked together.
	ASSERT_EQ(gm.size(), c.size());
	for (unsigned i = 0; i < c.size(); ++i)
		got.push_back({c[i].modifier_index, gm[i].as<RenderContext::GenerateMips>().target});
	const unsigned hdr = targets[0]->render_resource_handle, half = targets[1]->render_resource_handle;
	EXPECT_EQ((std::vector<std::pair<unsigned, unsigned>>{
	              {1, half}, {2, hdr}, {3, half}, {4, hdr}, {5, half}, {6, hdr}, {7, half}, {9, hdr}}),
	          got);

	load(generator("{ type = \"loop\" count_variable = \"fog\" modifiers = [" + mips("hdr") + "] }" +
	               "{ type = \"loop\" count_variable = \"lights\" }"));
	// The child takes 1, its loop 2 and the childless loop 3, so 4 is returned: a loop that runs
	// nothing still takes its index.
	EXPECT_EQ(4u, run("g", env_io())) << "one element runs once; a loop without children runs nothing";
	EXPECT_EQ(1u, commands().size());
}

TEST_F(EnvironmentGenerators, indexed_variables_point_at_the_current_element_or_are_withdrawn)
{
	// The loop counts three "lights", while "short" has just two elements. Its variable is set for
	// the first two iterations and has to be gone after the third, or children would read past the
	// array.
	load(generator("{ type = \"loop\" count_variable = \"lights\" modifiers = [" + mips("hdr") +
	               "] indexed_variables = [ { source_array = \"lights\" variable = \"light\" } "
	               "{ source_array = \"weights\" variable = \"weight\" } { source_array = \"short\" variable = "
	               "\"s\" } ] }"));
	ResourceGeneratorIO r = env_io();
	run("g", r);
	// The registry keeps what the last iteration published, so the address after the run is that
	// of element 2: 24 bytes into "lights" and, with a stride of 4, 8 bytes into "weights".
	EXPECT_EQ(element("lights", 2, 12), registry[IdString32("light")]) << "12 bytes per VECTOR3_ARRAY element";
	EXPECT_EQ(element("weights", 2, 4), registry[IdString32("weight")]);
	EXPECT_FALSE(registry.has(IdString32("s"))) << "an iteration past a shorter array publishes nothing";

	// "grid" is a VECTOR4_ARRAY, a type that indexed variables do not accept. Nothing is published
	// for it and the loop goes on.
	load(generator("{ type = \"loop\" count_variable = \"short\" modifiers = [" + mips("hdr") +
	               "] indexed_variables = [ { source_array = \"grid\" variable = \"g\" } ] }"));
	testing::internal::CaptureStdout();
	run("g", env_io());
	const std::string out = testing::internal::GetCapturedStdout();
	EXPECT_NE(std::string::npos, out.find("[ResourceGenerator] not an array")) << out;
	// The first and last occurrence being the same position proves that there is exactly one,
	// although the loop ran twice.
	EXPECT_EQ(out.find("not an array"), out.rfind("not an array")) << "once per run";
	EXPECT_FALSE(registry.has(IdString32("g")));
	EXPECT_EQ(2u, commands().size()) << "the children still run";
}

TEST_F(EnvironmentGenerators, branch_conditions_on_environment_values_match_exactly)
{
	struct Row {
		const char* condition;
		bool passes;
	};
	// A condition matches a scalar of exactly that value, with true as 1, so a level of 2 is not
	// "true". "fog" fails although its components are 1, because it is a vector. Unknown names and
	// strings fail too, and several conditions all have to hold.
	const Row rows[] = {
	    {"on = true", true},          {"on = false", false},    {"off = false", true},      {"level = true", false},
	    {"level = 2", true},          {"level = 2.0", true},    {"level = 2.5", false},     {"missing = true", false},
	    {"fog = 1", false},           {"on = \"yes\"", false},  {"on = true level = 2", true},
	    {"on = true level = 3", false},
	};
	for (const Row& r : rows) {
		load(generator(std::string("{ type = \"dynamic_branch\" shading_environment = { ") + r.condition +
		               " } pass_modifiers = [" + mips("hdr") + "] fail_modifiers = [" + mips("half") + mips("half") +
		               "] }"));
		const uint32_t index = run("g", env_io());
		// The returned index tells which side ran. One pass child plus the branch node use 1 and 2
		// and return 3; two fail children plus the node return 4.
		EXPECT_EQ(r.passes ? 3u : 4u, index) << r.condition;
	}
	// Values change between runs.
	load(generator("{ type = \"dynamic_branch\" shading_environment = { level = 5 } pass = [" + mips("hdr") + "] }"));
	// Level is 2 here, so the condition fails, and without a fail list just the branch node takes
	// an index. Once level is 5 the pass child adds one, giving 3.
	EXPECT_EQ(2u, run("g", env_io()));
	se.set_scalar(IdString32("level"), 5.0f);
	se.apply();
	apply();
	EXPECT_EQ(3u, run("g", env_io()));
}

// Every node of a tree mixing branches in branches, loops in branches and
// branches in loops, with scopes on a branch and a loop: the commands of a
// run, their indices and targets, as the settings and the environment move
// between runs of the same loaded tree.
TEST_F(EnvironmentGenerators, a_mixed_tree_records_in_tree_order_whatever_the_settings_choose)
{
	// A scope records a marker on entry and on exit, and each takes an index. Branch and loop
	// nodes take theirs after their children without recording, which explains the gaps. In the
	// first row 5 is the inner branch, 8 and 10 the branch in each iteration, 11 the loop, 13 the
	// outer branch and 15 the last branch.
	load(generator(mips("hdr") +
	               "{ type = \"dynamic_branch\" profiling_scope = \"b\" render_settings = { bloom = true } pass = [" +
	               mips("half") +
	               "{ type = \"dynamic_branch\" render_settings = { bloom = true hdr = false } pass = [" + mips("hdr") +
	               "] fail = [" + mips("half") + mips("hdr") +
	               "] }"
	               "{ type = \"loop\" profiling_scope = \"l\" count_variable = \"short\" modifiers = [" +
	               mips("half") +
	               "{ type = \"dynamic_branch\" shading_environment = { level = 2 } render_settings = { hdr = true } "
	               "pass = [" +
	               mips("hdr") + "] }] }] fail = [" + mips("depth") +
	               "] }"
	               "{ type = \"dynamic_branch\" render_caps = { development = true } fail = [" +
	               mips("half") + "] }" + mips("depth")));
	struct Row {
		bool bloom, hdr, caps;
		float level;
		uint32_t returned;
		const char* recorded;
	};
	// The rows run in order on one loaded tree, so each also tests the change from the row before.
	// From the second to the third row just level moves, which drops the "hdr" child from both
	// iterations.
	const Row rows[] = {
	    {true, false, true, 2, 17, "1:hdr 2:MARKER 3:half 4:hdr 6:MARKER 7:half 9:half 12:MARKER 14:MARKER 16:depth"},
	    {true, true, true, 2, 20,
	     "1:hdr 2:MARKER 3:half 4:half 5:hdr 7:MARKER 8:half 9:hdr 11:half 12:hdr 15:MARKER 17:MARKER 19:depth"},
	    {true, true, true, 3, 18, "1:hdr 2:MARKER 3:half 4:half 5:hdr 7:MARKER 8:half 10:half 13:MARKER 15:MARKER 17:depth"},
	    // Only the environment back as it was: the settings' answers stand, its own do not.
	    {true, true, true, 2, 20,
	     "1:hdr 2:MARKER 3:half 4:half 5:hdr 7:MARKER 8:half 9:hdr 11:half 12:hdr 15:MARKER 17:MARKER 19:depth"},
	    {false, true, true, 2, 8, "1:hdr 2:MARKER 3:depth 5:MARKER 7:depth"},
	    {false, true, false, 2, 9, "1:hdr 2:MARKER 3:depth 5:MARKER 6:half 8:depth"},
	};
	// The settings are shared by the whole process, so entries are created just where they are
	// missing. The loop below then assigns them for each row.
	RenderSettings& settings = *render_globals::render_settings();
	for (const char* name : {"bloom", "hdr"})
		if (!settings.has(name))
			settings.set(name, false);
	if (!render_globals::render_caps()->has("development"))
		render_globals::render_caps()->set("development", true);
	for (const Row& r : rows) {
		settings["bloom"] = r.bloom;
		settings["hdr"] = r.hdr;
		(*render_globals::render_caps())["development"] = r.caps;
		// All three steps are needed: set the value, write it to the stream, deliver it to the
		// render side. Otherwise the run would still see the previous row's level.
		se.set_scalar(IdString32("level"), r.level);
		se.apply();
		apply();
		EXPECT_EQ(r.returned, run("g", env_io())) << r.recorded;
		EXPECT_EQ(r.recorded, trace());
	}
}

TEST_F(EnvironmentGenerators, modifiers_a_run_cannot_feed_record_nothing_and_warn_once)
{
	struct Row {
		const char* modifier;
		bool with_environment, with_registry;
		const char* warning;
	};
	const Row rows[] = {
	    {"{ type = \"loop\" count_variable = \"lights\" modifiers = [ MIPS ] }", false, true,
	     "runs without a shading environment or a viewport registry"},
	    {"{ type = \"loop\" count_variable = \"lights\" modifiers = [ MIPS ] }", true, false,
	     "runs without a shading environment or a viewport registry"},
	    {"{ type = \"compute_kernel\" material = \"blur\" thread_count_x = 1 thread_count_y = 1 thread_count_z = 1 }",
	     false, true, "A compute kernel with material"},
	    {"{ type = \"fullscreen_pass\" material = \"tonemap\" output = \"half\" }", false, false,
	     "A pass with material"},
	};
	for (const Row& r : rows) {
		std::string modifier = r.modifier;
		// The rows are plain string literals and cannot call mips(), so the word MIPS, four
		// characters long, marks where the child is inserted.
		if (const size_t at = modifier.find("MIPS"); at != std::string::npos)
			modifier.replace(at, 4, mips("hdr"));
		load(generator(modifier + mips("half")));
		ResourceGeneratorIO in = env_io();
		in.shading_environment = r.with_environment ? env.get() : nullptr;
		in.modifier_registry = r.with_registry ? &registry : nullptr;
		// One capture per run of the same loaded generator: the first has to contain the warning
		// and the second must not.
		std::string out[2];
		for (std::string& o : out) {
			testing::internal::CaptureStdout();
			// The modifier takes 1 and its sibling 2, so 3 is returned. The loop's child takes no
			// index, since the loop does not start.
			EXPECT_EQ(3u, run("g", in)) << r.modifier << ": the node still takes its index";
			o = testing::internal::GetCapturedStdout();
			EXPECT_EQ((std::vector<RunCommand>{{2, {"GENERATE_MIPS"}}}), commands())
			    << r.modifier << ": only the sibling records";
		}
		EXPECT_NE(std::string::npos, out[0].find(r.warning)) << r.modifier << ": " << out[0];
		EXPECT_EQ(std::string::npos, out[1].find(r.warning)) << "once: " << out[1];
	}
}

// A variable name that the environment lacks ends the process, unlike an absent environment, which
// is a warning. For indexed variables this holds for an unknown source array, while one that is
// too short or of the wrong type is just not published.
TEST_F(EnvironmentGeneratorsDeathTest, missing_loop_variables_are_reported)
{
	EXPECT_EXIT(
	    {
		    load(generator("{ type = \"loop\" count_variable = \"nothing\" modifiers = [" + mips("hdr") + "] }"));
		    run("g", env_io());
	    },
	    testing::ExitedWithCode(1), "Assertion failed: count\n\ncount_variable");
	EXPECT_EXIT(
	    {
		    load(generator("{ type = \"loop\" count_variable = \"lights\" modifiers = [" + mips("hdr") +
		                   "] indexed_variables = [ { source_array = \"nothing\" variable = \"x\" } ] }"));
		    run("g", env_io());
	    },
	    testing::ExitedWithCode(1), "Assertion failed: source\n\nindexed_variable");
}
