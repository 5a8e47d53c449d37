#include "application/script/lua_garbage_collector.h"

#include "application/script/lua_environment.h"
#include "tests/application/script/lua_test_environment.h"
#include "tests/support/console_hooks_double.h"

#include <gtest/gtest.h>

namespace kelvaron {
namespace {

using test::LuaTestEnvironment;

TEST(LuaGarbageCollector, SliceLengthFollowsTheGarbageShare)
{
	struct Case {
		int total;
		int estimate;
		float ms;
		bool full;
	};
	Case cases[] = {
	    {1200, 1000, 2.4f, false},
	    {2200, 1000, 10.0f, true},
	};
	for (const Case& c : cases) {
		LuaGarbageCollector gc;
		bool full = false;
		float percentage = 0.0f;
		EXPECT_NEAR(c.ms, gc.plan(c.total, c.estimate, full, percentage), 1e-4f) << c.total;
		EXPECT_EQ(c.full, full) << c.total;
	}
	LuaGarbageCollector zero;
	bool full = true;
	float percentage = 0.0f;
	EXPECT_FLOAT_EQ(0.5f, zero.plan(1200, 0, full, percentage));
	EXPECT_FLOAT_EQ(-1.0f, percentage);
	EXPECT_FALSE(full);

	// A build without an estimate answers -1: always the minimum, never a full collection.
	LuaGarbageCollector none;
	EXPECT_FLOAT_EQ(0.5f, none.plan(5000, -1, full, percentage));
	EXPECT_FLOAT_EQ(-5001.0f, percentage);
	EXPECT_FALSE(full);

	LuaGarbageCollector inverted;
	LuaGarbageCollectorSettings s;
	s.minimum_collect_time_ms = 20.0f;
	s.maximum_collect_time_ms = 5.0f;
	inverted.set_settings(s);
	// With the minimum above the maximum, a value above the maximum is clamped to
	// it and any other value is raised to the minimum.
	EXPECT_FLOAT_EQ(5.0f, inverted.plan(1000, 1000, full, percentage));
	LuaGarbageCollector inverted_high;
	inverted_high.set_settings(s);
	EXPECT_FLOAT_EQ(20.0f, inverted_high.plan(3000, 1000, full, percentage));
}

TEST(LuaGarbageCollector, AFullCollectionStartsANewCycle)
{
	LuaGarbageCollector gc;
	bool full = false;
	float percentage = 0.0f;
	gc.plan(2200, 1000, full, percentage);
	EXPECT_TRUE(full);
	// The old cycle still counts as the previous one, so the next frame sees its maximum.
	gc.plan(1000, 1000, full, percentage);
	EXPECT_NEAR(1.2f, percentage, 1e-5f);
	EXPECT_TRUE(full);
}

TEST(LuaGarbageCollector, EachFrameRecordsItsFiguresAndStopsTheCollector)
{
	test::StatisticsScope stats;
	LuaTestEnvironment t;
	t.env->collect_one_frame_of_garbage();
	EXPECT_FLOAT_EQ(-1.0f, stats.value(statistics::lua_gc_estimate));
	EXPECT_FLOAT_EQ(0.5f, stats.value(statistics::lua_gc_collection_ms));
	EXPECT_LT(stats.value(statistics::lua_gc_percentage), 0.0f);
	EXPECT_GT(stats.value(statistics::lua_gc_total), 0.0f);
	EXPECT_EQ(0, lua_gc(t.L, LUA_GCISRUNNING, 0));
}

TEST(LuaGarbageCollector, SteadyAllocationStaysBoundedOverTenThousandFrames)
{
	test::StatisticsScope stats;
	LuaTestEnvironment t;
	LuaGarbageCollectorSettings s;
	// Short slices keep the test fast; the bound must hold even so.
	s.minimum_collect_time_ms = 0.005f;
	t.env->garbage_collector().set_settings(s);
	t.run("function update() local t = {} for i = 1, 8 do t[i] = { i, tostring(i) } end end");
	int after_warm_up = 0;
	int peak = 0;
	for (int frame = 0; frame < 10000; ++frame) {
		t.env->collect_one_frame_of_garbage();
		t.env->call_global("update", IGNORE_ERROR);
		lua_settop(t.L, 0);
		int kb = lua_gc(t.L, LUA_GCCOUNT, 0);
		if (frame == 1000)
			after_warm_up = kb;
		if (frame > 1000 && kb > peak)
			peak = kb;
		statistics::thread_statistics()->submit();
	}
	EXPECT_LT(peak, 4 * after_warm_up + 256) << after_warm_up;
	t.env->garbage_collector().collect_full();
}

// A finaliser is script code: its error is logged as a Lua error and the
// collection goes on, finalising what is left, in a frame's slice and in a
// full collection alike.
TEST(LuaGarbageCollector, AFinalisersErrorIsLoggedAndTheCollectionGoesOn)
{
	test::StatisticsScope stats;
	test::ScopedConsole console;
	LuaTestEnvironment t;
	const char* garbage = "finalised = 0 "
	                      "for i = 1, 3 do local u = newproxy(true) getmetatable(u).__gc = function() error('bad ' .. i) end end "
	                      "for i = 1, 3 do local u = newproxy(true) getmetatable(u).__gc = function() finalised = finalised + 1 end end";
	struct Case {
		const char* what;
		void (*collect)(LuaTestEnvironment&);
	};
	const Case cases[] = {
	    {"slices", [](LuaTestEnvironment& e) {
		     for (int frame = 0; frame < 200; ++frame)
			     e.env->collect_one_frame_of_garbage();
	     }},
	    {"a full collection", [](LuaTestEnvironment& e) { e.env->garbage_collector().collect_full(); }},
	};
	for (const Case& c : cases) {
		test::ConsoleRecorder::messages.clear();
		EXPECT_EQ("", t.run(garbage)) << c.what;
		c.collect(t);
		EXPECT_EQ("3", t.eval("finalised")) << c.what;
		unsigned errors = 0;
		for (const std::string& m : test::ConsoleRecorder::messages)
			if (m.rfind("error|Lua|A finaliser raised an error, the collection goes on: ", 0) == 0 &&
			    m.find(": bad ") != std::string::npos)
				++errors;
		EXPECT_EQ(3u, errors) << c.what;
	}
}

}  // namespace
}  // namespace kelvaron
