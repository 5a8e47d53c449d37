// Swarms and replays as scripts drive them: boid swarms made from the global
// generator, stepped and read back, and a world's replay recorder put into
// playback, moved between frames and fed debug drawings.

#include "application/application.h"
#include "application/world/unit.h"
#include "application/world/world.h"
#include "application/world/world_replay.h"
#include "foundation/math/random.h"
#include "foundation/memory/memory_globals.h"
#include "tests/application/script/interface/lua_application_fixture.h"
#include "tools/datagen/scene_records.h"
#include "tools/datagen/unit_resource_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace kelvaron;

namespace lua_swarm_replay_test_internal {

// The size is passed explicitly because the resource is binary, and a zero byte would otherwise
// end the string.
std::string text(const datagen::Bytes& b) { return std::string(reinterpret_cast<const char*>(b.data()), b.size()); }

datagen::Bytes pebble()
{
	// One node is enough: scripts move node 0, and its position is what playback is checked on.
	datagen::UnitResourceDesc d;
	d.nodes = {datagen::scene_node({0, 0, 0}, {0, 0, 0}, datagen::LINK_NONE, 0, datagen::id32("root"))};
	return datagen::unit_resource(d);
}

// Starts an application whose game has a single unit resource, units/pebble, which the replay test
// spawns twice. The swarm tests need just the running Lua state.
class LuaSwarmReplay : public test::LuaApplication {
protected:
	void SetUp() override
	{
		start(test::lua_game({{"units/pebble.unit", text(pebble())}}, test::lua_settings(), "unit units/pebble\n"));
		ASSERT_NE(nullptr, app);
	}
};

}  // namespace lua_swarm_replay_test_internal

using namespace lua_swarm_replay_test_internal;

// Boids start in [-1, 1] x [-1, 1] x [0, 2] with unit velocities, drawn from
// the global generator: the same state gives the same swarm. No boid ever
// rests.
TEST_F(LuaSwarmReplay, a_swarm_starts_from_the_global_generator_and_its_boids_never_rest)
{
	// s takes the first numbers after the seed and t those that follow. Seeding again gives u the
	// numbers s had, so s and u must match while t must differ. Nothing else may draw from the
	// generator between seeding and making the swarm.
	global_random().set_seed(99);
	ASSERT_EQ("", run("s = Swarm(100) t = Swarm(100)"));
	global_random().set_seed(99);
	ASSERT_EQ("", run("u = Swarm(100)"));
	EXPECT_EQ("100", eval("Swarm.num_boids(s)"));
	// ok and same start true and are lost at the first boid that breaks them. other starts false
	// and needs just one boid of t to differ. Lengths are compared within 1e-4, as a normalised
	// velocity is seldom exactly 1.
	ASSERT_EQ("", run("ok, same, other = true, true, false "
	                  "for i = 0, 99 do local p, v = Swarm.boid_position(s, i), Swarm.boid_velocity(s, i) "
	                  "  local x, y, z = Vector3.x(p), Vector3.y(p), Vector3.z(p) "
	                  "  ok = ok and x >= -1 and x <= 1 and y >= -1 and y <= 1 and z >= 0 and z <= 2 "
	                  "  ok = ok and math.abs(Vector3.length(v) - 1) < 1e-4 "
	                  "  same = same and Vector3.equal(p, Swarm.boid_position(u, i)) "
	                  "  other = other or not Vector3.equal(p, Swarm.boid_position(t, i)) end"));
	EXPECT_EQ("true true true", eval("tostring(ok) .. ' ' .. tostring(same) .. ' ' .. tostring(other)"));
	// Only s is stepped, so u keeps the starting positions that the last check compares against.
	ASSERT_EQ("", run("for i = 1, 10 do s:simulate(1 / 30, Vector3(5, 0, 1)) end "
	                  "resting = false for i = 0, 99 do resting = resting or Swarm.is_boid_resting(s, i) end"));
	EXPECT_EQ("false", eval("resting"));
	EXPECT_EQ("true", eval("not Vector3.equal(Swarm.boid_position(s, 0), Swarm.boid_position(u, 0))"));
}

TEST_F(LuaSwarmReplay, swarm_counts_and_boid_indices_outside_the_swarm_are_lua_errors)
{
	ASSERT_EQ("", run("s = Swarm(3)"));
	// Each case pairs a call with a part of its error text, as the full message may have more
	// around it. 4294967296 is 2 to the 32nd: cut to 32 bits it would become 0 and pass as an
	// empty swarm, so the range has to be checked on the number as given. 65537 is the first count
	// past the limit.
	const struct {
		const char* call;
		const char* error;
	} cases[] = {
	    {"Swarm(-1)", "cannot be made"},
	    {"Swarm(4294967296)", "cannot be made"},
	    {"Swarm.boid_position(s, 3)", "Boid 3 outside the swarm's 3 boids"},
	    {"Swarm.boid_velocity(s, -1)", "Boid -1 outside the swarm's 3 boids"},
	    {"Swarm.is_boid_resting(s, 3)", "outside the swarm"},
	    {"Swarm.num_boids(Vector3(0, 0, 0))", "Swarm"},
	    // A step compares every pair of boids: past 65536 one call would stall the game.
	    {"Swarm(1e8)", "A swarm of 100000000 boids cannot be made: the count is from 0 to 65536"},
	    {"Swarm(65537)", "cannot be made"},
	    {"Swarm(0 / 0)", "cannot be made"},
	    {"Swarm.boid_position(s, 0 / 0)", "(integer from -2147483648 to 2147483647 expected, got nan)"},
	    {"Swarm.simulate(s, 0 / 0, Vector3(0, 0, 0))", "(time step from 0 to 1000000 seconds expected, got nan)"},
	    {"Swarm.simulate(s, math.huge, Vector3(0, 0, 0))", "(time step from 0 to 1000000 seconds expected, got inf)"},
	    {"Swarm.simulate(s, 0.1, Vector3(0, 1 / 0, 0))", "(finite Vector3 expected, got (0, inf, 0))"},
	};
	// The call is repeated for the failure text, which gtest evaluates only when the expectation
	// fails.
	for (const auto& c : cases)
		EXPECT_NE(std::string::npos, run(c.call).find(c.error)) << c.call << ": " << run(c.call);
	// Index 2 is the last valid one of three boids, next to the 3 refused above.
	EXPECT_EQ("true", eval("Vector3.equal(Swarm.boid_position(s, 2), Swarm.boid_position(s, 2))"));
	// An ordinary step after the refused ones must still give valid positions, which it would not
	// if a NaN or an infinity had got into the swarm.
	ASSERT_EQ("", run("before = Swarm.boid_position(s, 0) Swarm.simulate(s, 0.1, Vector3(0, 0, 0))"));
	EXPECT_EQ("true", eval("Vector3.is_valid(Swarm.boid_position(s, 0))"));
}

// A collected swarm gives its block back.
TEST_F(LuaSwarmReplay, a_collected_swarm_returns_its_memory)
{
	Allocator& a = memory_globals::default_allocator();
	// The program's own threads allocate and free beside the script meanwhile:
	// the swarm's 52 bytes a boid are looked for within this much of them.
	constexpr size_t OTHERS = 64 * 1024;
	// This comes to 520000 bytes. Less the 65536 allowed for other threads, at least 454464 of
	// them must show up in the count and go away again.
	constexpr size_t SWARM = 52 * 10000;
	// Earlier garbage is cleared before the first reading. Two rounds are needed because Lua runs
	// a finalizer in one full collection and frees the object itself in a later one.
	ASSERT_EQ("", run("collectgarbage() collectgarbage()"));
	const size_t before = a.total_allocated();
	ASSERT_EQ("", run("big = Swarm(10000)"));
	const size_t with_swarm = a.total_allocated();
	if (with_swarm == 0)
		GTEST_SKIP() << "the default allocator does not count its bytes";
	// The allowance is added instead of subtracted on the other side, so the unsigned sizes cannot
	// wrap below zero.
	EXPECT_GE(with_swarm + OTHERS, before + SWARM);
	// The global has to be cleared first, or the swarm would still be reachable and stay.
	ASSERT_EQ("", run("big = nil collectgarbage() collectgarbage()"));
	EXPECT_LE(a.total_allocated() + SWARM, with_swarm + OTHERS);
}

// Nil without a recorder; frames are clamped to the last; colours pack
// truncated bytes; the calls that need another mode raise their texts.
TEST_F(LuaSwarmReplay, a_worlds_replay_plays_back_its_frames_and_refuses_calls_out_of_their_mode)
{
	// This world is made first and takes index 0 in the application's list, which is why the
	// recorder is fetched from index 1 below.
	ASSERT_EQ("", run("plain = Application.new_world()"));
	EXPECT_EQ("true", eval("World.replay(plain) == nil"));
	// The four elements become the bytes of the colour from the top down: 255, 255, 0, 0 gives
	// FFFF0000. The second line tells truncation from rounding, as 255.9 must give FF and 128.7
	// must give 80, not 81.
	ASSERT_EQ("", run("world = Application.new_world(Application.ENABLE_REPLAY) r = World.replay(world) "
	                  "still = World.spawn_unit(world, 'units/pebble') mover = World.spawn_unit(world, 'units/pebble') "
	                  "Replay.set_unit_record_mode(r, still, Replay.RECORD_MODE_DISABLED) "
	                  "Replay.record_debug_line(r, Quaternion.from_elements(255, 255, 0, 0), Vector3(0, 0, 0), Vector3(1, 0, 0)) "
	                  "Replay.record_debug_line(r, Quaternion.from_elements(255.9, 0, 0, 128.7), Vector3(0, 0, 0), Vector3(1, 0, 0)) "
	                  "Replay.record_world_debug_text(r, Quaternion.from_elements(255, 0, 0, 0), Vector3(0, 0, 0), 'hello')"));
	// The colours of the line records of the frame being recorded.
	const Replay& recorder = *app->worlds()[1]->replay();
	std::vector<unsigned> colors;
	// Walks the raw records: a 4-byte type, a 4-byte length, then the data filled up to a multiple
	// of 4.
	for (const char* p = recorder.buffer().start; p < recorder.buffer().end;) {
		unsigned type, length;
		memcpy(&type, p, 4);
		// Padding is a lone type word with no length after it, so it has to be recognised before
		// the length is read.
		if (type == DataTypes::PADDING) {
			p += 4;
			continue;
		}
		memcpy(&length, p + 4, 4);
		// The colour is the first word of a line's data. Other records, such as the text, are
		// stepped over.
		if (type == DataTypes::DEBUG_LINE) {
			unsigned c;
			memcpy(&c, p + 8, 4);
			colors.push_back(c);
		}
		// The length leaves out the 8-byte header and the filling. A length of 5 is rounded up to
		// 8, so the next record is 16 bytes on.
		p += 8 + ((length + 3) & ~3u);
	}
	EXPECT_EQ((std::vector<unsigned>{0xFFFF0000u, 0xFF000080u}), colors);
	EXPECT_NE(std::string::npos, run("Replay.frame(r)").find("Cannot call Replay.frame() when not in playback mode."));
	EXPECT_NE(std::string::npos,
	          run("Replay.set_frame(r, 1)").find("Cannot call Replay.set_frame() when not in playback mode."));
	// Both units end at x = 10, but only mover has its movement recorded.
	ASSERT_EQ("", run("for i = 1, 10 do "
	                  "  Unit.set_local_position(mover, 0, Vector3(i, 0, 0)) Unit.set_local_position(still, 0, Vector3(i, 0, 0)) "
	                  "  World.update(world, 1 / 30) end"));
	EXPECT_EQ("false", eval("Replay.is_playing_back(r)"));
	ASSERT_EQ("", run("Replay.start_playback(r)"));
	EXPECT_EQ("true", eval("Replay.is_playing_back(r)"));
	EXPECT_EQ("0", eval("Replay.frame(r)"));
	// The last frame is asked for instead of being worked out from the ten updates, so the test
	// does not depend on how many frames they make.
	const std::string last = eval("Replay.num_frames(r) - 1");
	ASSERT_EQ("", run("Replay.set_frame(r, 1000)"));
	EXPECT_EQ(last, eval("Replay.frame(r)"));
	// Going to 0 first makes the effect of -1 visible: it also lands on the last frame and does
	// not stay at the first.
	ASSERT_EQ("", run("Replay.set_frame(r, 0) Replay.set_frame(r, -1)"));
	EXPECT_EQ(last, eval("Replay.frame(r)"));
	// Frame 2 lies well before the end, so mover must be back at an earlier x than its final 10.
	ASSERT_EQ("", run("Replay.set_frame(r, 2)"));
	EXPECT_EQ("10", eval("Vector3.x(Unit.local_position(still, 0))")) << "a unit not recorded stays where it is";
	EXPECT_NE("10", eval("Vector3.x(Unit.local_position(mover, 0))"));
	EXPECT_NE(std::string::npos,
	          run("Replay.record_debug_line(r, Quaternion.from_elements(0, 0, 0, 0), Vector3(0, 0, 0), Vector3(1, 0, 0))")
	              .find("Cannot call Replay.record_debug_line() when in playback mode."));
	// Stopping a second time is an error, which also shows that the first call did leave playback.
	ASSERT_EQ("", run("Replay.stop_playback(r)"));
	EXPECT_NE(std::string::npos,
	          run("Replay.stop_playback(r)").find("Cannot call Replay.stop_playback() when not in playback mode."));
	EXPECT_EQ("0 1 2", eval("Replay.RECORD_MODE_DISABLED .. ' ' .. Replay.RECORD_MODE_TRANSFORM .. ' ' .. "
	                        "Replay.RECORD_MODE_SCENE_GRAPH"));
	// Lines and texts the recorder could not draw, and a recorder gone with its world.
	EXPECT_NE(std::string::npos,
	          run("Replay.record_debug_line(r, Quaternion.from_elements(0, 0, 0, 0), Vector3(0/0, 0, 0), Vector3(1, 0, 0))")
	              .find("finite Vector3 expected, got (nan, 0, 0)"));
	// Like the line before it, this runs after playback has stopped, so the refusal comes from the
	// value and not from the mode.
	EXPECT_NE(std::string::npos,
	          run("Replay.record_world_debug_text(r, Quaternion.from_elements(0, 1/0, 0, 0), Vector3(0, 0, 0), 'x')")
	              .find("finite Quaternion expected"));
	// r stays behind as a Lua value and must answer with an error once its world is gone. The C++
	// reference recorder is not used past this point.
	ASSERT_EQ("", run("Application.release_world(world)"));
	EXPECT_NE(std::string::npos, run("Replay.num_frames(r)").find("Replay has been released"));
}
