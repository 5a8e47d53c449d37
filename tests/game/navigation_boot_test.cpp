// The game boots a script that walks a crowd round an obstacle of the sample
// level's tile cache: everything through the navigation Lua tables, in fixed
// steps, headless. It boots the whole application and walks about 400 steps:
// a little over a second under the sanitizers.

#include "game/my_game.h"

#include "application/application.h"
#include "application/application_options.h"
#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/vector.h"
#include "foundation/memory/memory_globals.h"
#include "tests/rozu/rozu_test_support.h"
#include "tests/support/error_context_stack.h"
#include "tests/support/temp_directory.h"
#include "tools/datagen/game_data.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

using namespace kelvaron;

namespace {

// The sample level (engine axes): a floor of 24 by 20 with a wall along x = 10
// from y = 0 to y = 14. The agents start left of the wall and their goals lie
// right of it: every path turns round the wall's open end, where the obstacle
// stands.
const char* const boot_script = R"(
-- Vector3 values last only until the host resets its temporaries: points are
-- kept as numbers and made into vectors where they are used.
local OBSTACLE = { 10, 15.5 }
local OBSTACLE_RADIUS = 1.0
local AGENTS = 20
local DT = 1 / 30
local MAX_STEPS = 1500

local agent = { radius = 0.5, height = 2, max_acceleration = 8, max_speed = 3.5,
	collision_query_range = 6, path_opt_range = 15, seperation_weight = 0, avoidance_type = 0, agent_type = 0 }

local function v(p) return Vector3(p[1], p[2], 0) end
local function start(i) return Vector3(2 + 1.5 * (i % 4), 2 + 1.5 * math.floor(i / 4), 0) end
-- Goals far enough apart that an agent passes between two that arrived.
local function goal(i) return Vector3(13 + 2.5 * (i % 4), 2 + 2.5 * math.floor(i / 4), 0) end

local function flat(p) return Vector3(p.x, p.y, 0) end
local function path_text(path)
	if not path then return "nil" end
	local parts = {}
	for i = 1, #path do parts[i] = string.format("%.2f,%.2f", path[i].x, path[i].y) end
	return table.concat(parts, " ")
end

local world, navmesh, cache, query, crowd
local steps, inside = 0, 0
local path_from, path_to = { 6, 12 }, { 14, 12 }

function init()
	world = Application.new_world()
	navmesh = RozuNavmesh.create(world, "level")
	cache = RozuTileCache.create(world, "level")
	query = RozuNavmeshQuery.create(RozuTileCache.navmesh(cache))
	print("game: set " .. tostring(navmesh ~= nil) .. " cache " .. tostring(cache ~= nil))
	print("game: before " .. path_text(RozuNavmeshQuery.find_straight_path(query, v(path_from), v(path_to))))
	crowd = RozuCrowd.create(RozuTileCache.navmesh(cache), AGENTS, 0.6)
	print("game: obstacle " .. tostring(RozuTileCache.add_cylinder_obstacle(cache, v(OBSTACLE), OBSTACLE_RADIUS, 0) ~= nil))
	RozuTileCache.update(cache, DT)
	print("game: after " .. path_text(RozuNavmeshQuery.find_straight_path(query, v(path_from), v(path_to))))
	for i = 0, AGENTS - 1 do
		local index = RozuCrowd.add_agent(crowd, start(i), agent)
		RozuCrowd.agent_goto(crowd, index, goal(i))
	end
end

local function all_arrived()
	for i = 0, AGENTS - 1 do
		if Vector3.distance(flat(RozuCrowd.agent_position(crowd, i)), flat(goal(i))) > agent.radius then return false end
	end
	return true
end

-- Fixed steps, whatever time the frame took.
function update(dt)
	for _ = 1, 30 do
		if steps >= MAX_STEPS or all_arrived() then
			print("game: steps " .. steps .. " arrived " .. tostring(all_arrived()) .. " inside " .. inside)
			RozuCrowd.release(crowd)
			RozuNavmeshQuery.release(query)
			RozuTileCache.release(cache)
			RozuNavmesh.release(navmesh)
			Application.release_world(world)
			Application.quit()
			return
		end
		RozuTileCache.update(cache, DT)
		RozuCrowd.update(crowd, DT)
		steps = steps + 1
		for i = 0, AGENTS - 1 do
			if Vector3.distance(flat(RozuCrowd.agent_position(crowd, i)), v(OBSTACLE)) < OBSTACLE_RADIUS then
				inside = inside + 1
			end
		end
	end
end

function render() end
function shutdown() end
)";

// Passes the length explicitly, because binary data may contain zero bytes and a plain C string
// would end at the first one.
std::string bytes_text(const datagen::Bytes& b) { return std::string(reinterpret_cast<const char*>(b.data()), b.size()); }

// The game's lines of the captured log, without their "[Lua] game: " prefix.
std::vector<std::string> game_lines(const std::string& log)
{
	std::vector<std::string> out;
	std::regex re("^\\[Lua\\] game: (.*)$", std::regex::multiline);
	// A default-constructed iterator marks the end of the matches; group 1 is the text after the
	// prefix.
	for (std::sregex_iterator i(log.begin(), log.end(), re), end; i != end; ++i)
		out.push_back((*i)[1]);
	return out;
}

// The Lua script does all the work and prints five lines; the C++ side only builds the data, runs
// the application and checks those lines.
TEST(NavigationBoot, ACrowdOfTwentyWalksRoundAnObstacleToItsGoals)
{
	io_test::TempDirectory dir;
	test::ScopedErrorContextStack error_contexts;
	std::string error;
	// The package must list the navmesh set and the tile cache, because the script creates both by
	// the name "level". The two resources share that name and differ only in type.
	ASSERT_TRUE(datagen::build_game_data(
	    {
	        {"settings.ini", "boot_package = \"boot\"\nboot_script = \"boot\"\nrender_config = \"default\"\n"},
	        {"boot.package",
	         "lua boot\nphysics_properties global\nrozu level\nrozu_tilecache level\n"},
	        {"default.package", "render_config default\n"},
	        {"default.render_config", "ps4_caps = {}\n"},
	        {"global.physics_properties", ""},
	        {"boot.lua", boot_script},
	        {"level.rozu", bytes_text(rozu_test::sample_navmesh_set())},
	        {"level.rozu_tilecache", bytes_text(rozu_test::sample_tilecache())},
	    },
	    dir / "loose", "", error))
	    << error;
	Vector<DynamicString> args(memory_globals::default_allocator());
	for (std::string a : {std::string("program"), std::string("-data-dir"), dir / "loose", std::string("-bundle-dir"),
	                      std::string(""), std::string("-port"), std::string("0")})
		args.push_back(a.c_str());
	ApplicationOptions options(args);
	testing::internal::CaptureStdout();
	{
		// The inner block destroys the application before the capture is read, so its shutdown
		// output is in the log too.
		Application app(options, make_game);
		// Returns by itself even if an agent gets stuck: the script quits when all have arrived or
		// after 1500 steps. It does up to 30 steps per frame, so 400 steps take 14 frames.
		app.run();
	}
	const std::string log = testing::internal::GetCapturedStdout();
	const std::vector<std::string> lines = game_lines(log);
	// Fatal on a mismatch, because the lines are read by index below: set, before, obstacle,
	// after, steps. The whole log is shown to explain a script that stopped early.
	ASSERT_EQ(5u, lines.size()) << log;
	EXPECT_EQ("set true cache true", lines[0]);
	EXPECT_EQ("obstacle true", lines[2]);
	// Cuts off the label, so the two paths can be compared with each other and with "nil", which
	// the script prints when there is no path.
	const std::string before = lines[1].substr(std::string("before ").size());
	const std::string after = lines[3].substr(std::string("after ").size());
	EXPECT_NE("nil", before);
	EXPECT_NE("nil", after);
	// The obstacle at (10, 15.5) with radius 1 covers y from 14.5 to 16.5, right beside the wall's
	// end at y = 14. The path from (6, 12) to (14, 12) turns there, so once the tile cache is
	// updated it has to take other corners. Points are printed with two decimals, so smaller
	// differences would not show.
	EXPECT_NE(before, after);
	std::smatch m;
	// regex_match must match the whole line. The groups are the steps taken, whether all agents
	// arrived, and the inside count.
	ASSERT_TRUE(std::regex_match(lines[4], m, std::regex("steps (\\d+) arrived (\\w+) inside (\\d+)"))) << lines[4];
	// An agent has arrived when it is within its own radius, 0.5, of its goal, measured in the
	// ground plane.
	EXPECT_EQ("true", m[2].str()) << lines[4];
	// The script adds one for every agent and step in which the agent's centre is closer than 1.0
	// to the obstacle's centre, so zero means that no agent was inside after any step.
	EXPECT_EQ("0", m[3].str()) << lines[4];
	// 1500 is the script's MAX_STEPS. A smaller number shows that the crowd finished on its own
	// and was not cut off by the limit.
	EXPECT_LT(std::stoi(m[1].str()), 1500);
}

}  // namespace
