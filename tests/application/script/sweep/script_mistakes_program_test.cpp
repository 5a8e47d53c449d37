// Ordinary script mistakes, and what an attack on the script surface tried,
// sent to the running sample game through its developer console, one Lua
// chunk (or console command) at a time: each must come back as a Lua error (a
// console error line for a command), and the game must run on through the
// frames after it and exit 0 when it is told to quit. The sample runs with
// the sweep's extras: every world has a decal database, a unit's mesh has a
// triangle finder, and a user is signed in. A mistake that ends the program
// is reported with what ended it, and the program is started again for the
// next one. KV_MISTAKES_SHOW=1 prints the error each mistake raised.

#include "tests/application/running_program.h"
#include "tests/application/script/sweep/sweep_game.h"
#include "tests/application/script/sweep/sweep_run.h"
#include "tests/support/temp_directory.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace kelvaron {
namespace script_mistakes_program_test {

using test::ConsoleTool;
using test::Json;
using test::RunningProgram;

struct Mistake {
	const char* what;
	// Lua run through the console.
	std::string lua;
	// A text the error must hold, and one it must not; empty: any.
	std::string holds;
	std::string lacks;
	// In place of Lua, the words of a console command.
	std::vector<std::string> command;
	// A warning line will do: what the script asked is no mistake the call
	// can see, but the engine must say that it cannot do it.
	bool warning_will_do = false;
	// No error is due: the call is allowed, and no line it makes may hold `lacks`.
	bool quiet = false;
	// The error comes when the collector reaches what the mistake left, which
	// may take more frames than two: frames go on until it does, a few hundred at most.
	bool eventually = false;
};

// Names the sample's objects; made again whenever the program starts.
const char* const SETUP = R"(
M = {w = Sample.world, pw = World.physics_world(Sample.world), a = Sample.cube_actor, v = Sample.vehicle,
	u = Sample.cube, s = World.scatter_system(Sample.world), teller = World.storyteller(Sample.world)}
M.zw = World.zozazed_world(M.w)
M.walker = World.spawn_unit(M.w, "units/sweep_walker", Vector3(-10, 0, 0))
M.mover = Unit.set_mover(M.walker, "walker")
M.brush = {unit = "scene_cube", spawn_distance = 10, unspawn_distance = 12}
M.surface = World.spawn_unit(M.w, "units/sweep_surface", Vector3(8, 8, 0))
-- A projector above the surface looking down; math values last a frame, so it is made on each use.
function M.down() return Matrix4x4.from_quaternion_position(Quaternion.axis_angle(Vector3(1, 0, 0), -math.pi / 2), Vector3(8, 8, 1)) end
function M.made(n, ...)
	local made, flags = {}, {...}
	local ok, err = pcall(function() for i = 1, n do made[i] = Application.new_world(unpack(flags)) end end)
	for _, w in ipairs(made) do Application.release_world(w) end
	if not ok then error(err, 0) end
end
function M.with(t) local b = {} for k, v in pairs(M.brush) do b[k] = v end for k, v in pairs(t) do b[k] = v end return b end
print("mistakes: ready")
)";

const std::vector<Mistake>& mistakes()
{
	static const std::vector<Mistake> list = {
	    {"a ray of negative length", "Raycast.cast(Sample.ray, Vector3(0, 8, 5), Vector3(0, 0, -1), -5)"},
	    {"a ray of infinite length", "Raycast.cast(Sample.ray, Vector3(0, 8, 5), Vector3(0, 0, -1), math.huge)"},
	    {"a ray from a NaN origin", "Raycast.cast(Sample.ray, Vector3(0 / 0, 8, 5), Vector3(0, 0, -1))"},
	    {"a capsule overlap whose radius exceeds its half height",
	     "PhysicsWorld.overlap(M.pw, function() end, 'shape', 'capsule', 'size', Vector3(1, 0.5, 1))"},
	    {"an overlap of size 0", "PhysicsWorld.overlap(M.pw, function() end, 'shape', 'sphere', 'size', Vector3(0, 0, 0))"},
	    {"a sweep of size 0", "PhysicsWorld.linear_sphere_sweep(M.pw, Vector3(0, 8, 5), Vector3(0, 8, 0), 0, 1)"},
	    {"a sphere of negative radius", "PhysicsWorld.spawn_sphere(M.pw, Vector3(0, 8, 10), -1)"},
	    {"waking actors in a box whose min exceeds its max",
	     "PhysicsWorld.wake_actors(M.pw, 'default', Vector3(1, 1, 1), Vector3(-1, -1, -1))"},
	    {"a NaN velocity", "Actor.set_velocity(M.a, Vector3(0 / 0, 0, 0))"},
	    {"a velocity the physics kit cannot simulate", "Actor.set_velocity(M.a, Vector3(1e30, 0, 0))", "", "", {}, true},
	    {"an infinite impulse", "Actor.add_impulse(M.a, Vector3(1 / 0, 0, 0))"},
	    {"a negative linear damping", "Actor.set_linear_damping(M.a, -1)"},
	    {"an actor ray of negative length", "Actor.raycast(M.a, Vector3(0, 8, 5), Vector3(0, 0, -1), -5)"},
	    {"an entity sphere of negative radius",
	     "local e = EntityManager.create(M.w) ActorComponent.create_sphere(EntityManager.actor_component(M.w), e, "
	     "Matrix4x4.identity(), -1, 'dynamic', 'default', 'default')"},
	    {"a NaN accelerator", "Vehicle.set_accelerator(M.v, 0 / 0)"},
	    {"a NaN steer", "Vehicle.set_wheeled_steer(M.v, 0 / 0)"},
	    {"a NaN engine speed", "Vehicle.set_engine_rotation_speed(M.v, 0 / 0)"},
	    {"a NaN wheel speed", "Vehicle.set_wheel_rotation_speed(M.v, 0, 0 / 0)"},
	    {"a NaN vehicle force", "Vehicle.add_force(M.v, Vector3(0 / 0, 0, 0))"},
	    {"a vehicle for a unit without a vehicle description", "Unit.create_vehicle(M.u)"},
	    {"a mover moved by a huge delta", "Mover.move(M.mover, Vector3(1e30, 0, 0), 1 / 30)"},
	    {"a mover put at NaN", "Mover.set_position(M.mover, Vector3(0 / 0, 0, 0))"},
	    {"an animation state that does not exist", "Unit.animation_set_state(Sample.skinned, 999)"},
	    {"a negative time scale", "Unit.set_timescale(Sample.skinned, -1)"},
	    {"a NaN time scale", "Unit.set_timescale(Sample.skinned, 0 / 0)"},
	    {"a negative animation speed",
	     "local id = Unit.crossfade_animation(Sample.skinned, 'animations/skinned_sample_swing', 0, 0, true) "
	     "Unit.crossfade_animation_set_speed(Sample.skinned, id, -1)"},
	    {"a NaN node-animation speed", "Unit.play_simple_animation(Sample.slider, nil, nil, true, 0 / 0)"},
	    {"a scatter id never made", "ScatterSystem.spawn(M.s, 4242)"},
	    {"a stale scatter id",
	     "local b = ScatterSystem.make_brush(M.s, M.brush) ScatterSystem.destroy_brush(M.s, b) ScatterSystem.spawn(M.s, b)"},
	    {"a scatter brush destroyed twice",
	     "local b = ScatterSystem.make_brush(M.s, M.brush) ScatterSystem.destroy_brush(M.s, b) "
	     "ScatterSystem.destroy_brush(M.s, b)"},
	    {"a scatter observer never made", "ScatterSystem.move_observer(M.s, 4242, Vector3(0, 0, 0))"},
	    {"a scatter brush of a unit that is not loaded", "ScatterSystem.make_brush(M.s, M.with({unit = 'units/nope'}))"},
	    {"a scatter pool preheated to 1e8", "ScatterSystem.make_brush(M.s, M.with({pool_size = 1e8, preheat_pool = true}))"},
	    {"a NaN scatter spawn distance", "ScatterSystem.make_brush(M.s, M.with({spawn_distance = 0 / 0}))"},
	    {"a zero scatter spawn distance", "ScatterSystem.make_brush(M.s, M.with({spawn_distance = 0}))"},
	    {"a negative scatter spawn distance", "ScatterSystem.make_brush(M.s, M.with({spawn_distance = -1}))"},
	    {"scatter fade method 9", "ScatterSystem.make_brush(M.s, M.with({fade_method = 9}))"},
	    {"a NaN level pose", "Level.set_pose(Sample.level, Matrix4x4.from_translation(Vector3(0 / 0, 0, 0)))"},
	    {"a NaN swarm step", "local s = Swarm(4) Swarm.simulate(s, 0 / 0, Vector3(0, 0, 0))"},
	    {"a NaN story speed", "Storyteller.set_speed(M.teller, Sample.story, 0 / 0)"},
	    {"an infinite world step", "World.update(M.w, math.huge)"},
	    {"a zozazed sound that does not exist", "ZozazedWorld.trigger_sound(M.zw, 'nope')"},
	    {"17 parameters on an event with curves",
	     "local id = ZozazedWorld.trigger_event(M.zw, 'hit') "
	     "for i = 1, 17 do ZozazedWorld.set_parameter(M.zw, id, 'p' .. i, 1) end"},
	    {"more than 1024 parameters",
	     "local id = ZozazedWorld.trigger_event(M.zw, 'hit') "
	     "for i = 1, 1025 do ZozazedWorld.set_parameter(M.zw, id, 'q' .. i, 1) end"},
	    {"an invitation when nobody invited", "Network.get_invited(1)"},
	    // The client is shut down again, as a script should.
	    {"a peer's quality of service before the connection's",
	     "local client = Network.init_lan_client('net/sweep', 0, 161) "
	     "local ok, err = pcall(Network.enable_qos_peer, '1a') Network.shutdown_lan_client(client) "
	     "if not ok then error(err, 0) end"},
	    {"the result of a trophy job never made", "Trophies.is_unlocked_result(4242)"},
	    {"the title id when the settings name none", "PS4.title_id()"},
	    // The crowd and its tile cache are released, as a script should.
	    {"a manual velocity of a crowd agent",
	     "local cache = RozuTileCache.create(M.w, 'sweep/level') "
	     "local crowd = RozuCrowd.create(RozuTileCache.navmesh(cache), 2, 0.6) "
	     "local agent = RozuCrowd.add_agent(crowd, Vector3(6, 12, 0), {radius = 0.5, height = 2, "
	     "max_acceleration = 8, max_speed = 3.5, collision_query_range = 6, path_opt_range = 15, "
	     "seperation_weight = 0, avoidance_type = 0, agent_type = 0}) "
	     "local ok, err = pcall(RozuCrowd.agent_set_manual_velocity, crowd, agent, Vector3(1, 0, 0)) "
	     "RozuCrowd.release(crowd) RozuTileCache.release(cache) if not ok then error(err, 0) end"},
	    {"a live-edited unit that is not loaded",
	     "LevelEditorLiveInterface.spawn_unit('levels/sample', 'x', 'units/nope', Vector3(0, 0, 0), "
	     "Quaternion.identity(), Vector3(1, 1, 1), nil)"},
	    {"two screen shots in one frame",
	     "FrameCapture.screen_shot('console_send', 1) FrameCapture.screen_shot('console_send', 1)"},
	    {"a NaN physics scale through the console", "", "", "", {"physics", "scale", "nan"}},
	    {"an unmatched profiler stop", "Profiler.stop()"},
	    // The collector finalises the tracker again later: the count must not wrap.
	    {"a reference tracker finalised twice from Lua",
	     "local t = RefTracker('mistake') RefTracker.__gc(t) RefTracker.__gc(t) t = nil collectgarbage()", "",
	     "Total: 4294967295", {}, false, true},
	    // Messages that must name the script's mistake, not an internal.
	    {"a second unit id", "Unit.set_id(M.walker, 'first') Unit.set_id(M.walker, 'second')", "", "_id.empty()"},
	    {"another world's unit destroyed",
	     "local w = Application.new_world() local u = World.spawn_unit(w, 'scene_cube') World.destroy_unit(M.w, u)", "",
	     "Trying to remove nonexisting value in vector."},
	    {"a vehicle passed as an actor", "Actor.position(M.v)", "Actor expected, got Vehicle"},
	    // What an attack on the script surface found.
	    {"broken UTF-8 to find", "Utf8.find('\\255\\254', 'a')", "UTF-8 text expected, got a broken sequence at byte 1"},
	    {"broken UTF-8 to location", "Utf8.location('\\255\\254abc', 2)", "UTF-8 text expected, got a broken sequence"},
	    {"broken UTF-8 to byte_location", "Utf8.byte_location('\\255ab', 2)", "UTF-8 text expected, got a broken sequence"},
	    {"a decal drawer the database lacks", "Unit.project_decal(M.surface, M.down(), Vector3(1, 2, 1), 'nosuch')",
	     "No decal drawer with material: nosuch"},
	    {"a decal material mapped to a drawer the database lacks",
	     "Unit.project_decal(M.surface, M.down(), Vector3(1, 2, 1), 'surface', {scene_mesh = 'nosuch'})",
	     "No decal drawer with material: nosuch"},
	    {"a profiler scope never stopped", "Profiler.start('left open')", "Profiler.start(\"left open\") without its Profiler.stop",
	     "", {}, true},
	    {"statistics names without end", "for i = 1, 1e6 do Profiler.record_statistics('made up ' .. i, i) end",
	     "no room for another statistics name (at most 4096 names"},
	    {"replays without end", "M.made(100, Application.ENABLE_REPLAY, Application.DISABLE_SOUND)",
	     "Too many replays: at most 8"},
	    {"worlds without end", "M.made(2000, Application.DISABLE_SOUND)", "Too many worlds: at most 64"},
	    {"video players without end",
	     "local made = {} local ok, err = pcall(function() for i = 1, 100 do made[i] = World.create_video_player(M.w, "
	     "'sweep/bars') end end) for _, v in ipairs(made) do World.destroy_video_player(M.w, v) end error(err, 0)",
	     "Too many video players: at most 16"},
	    {"the loops of a video",
	     "local v = World.create_video_player(M.w, 'sweep/bars') local ok, err = pcall(VideoPlayer.times_looped, v) "
	     "World.destroy_video_player(M.w, v) error(err, 0)",
	     "NOT IMPLEMENTED"},
	    {"an error in a finaliser",
	     "local u = newproxy(true) getmetatable(u).__gc = function() error('in a finaliser') end u = nil",
	     "A finaliser raised an error, the collection goes on", "", {}, false, false, true},
	    {"freeing a save job still running",
	     "SaveSystem.free(SaveSystem.save({name = 'attack', files = {{path = 'a', data = 1}}}))",
	     "You cannot free a job that hasn't finished"},
	    {"a scripted break without a debugger", "Script.do_break()", "Script.do_break() without a debugger attached", "",
	     {}, true},
	    {"an ice painter over a destroyed unit",
	     "local u = World.spawn_unit(M.w, 'units/sweep_surface') local p = VertexColorManipulator(M.w, Unit.mesh(u, 'surface')) "
	     "World.destroy_unit(M.w, u) World.update(M.w, 0) VertexColorManipulator.query_paint_value(p, Vector3(0, 0, 0))",
	     "Accessing a deleted unit."},
	    {"a second ice painter on a mesh",
	     "local m = Unit.mesh(M.surface, 'surface') local p = VertexColorManipulator(M.w, m) "
	     "local ok, err = pcall(VertexColorManipulator, M.w, m) VertexColorManipulator.destroy(p) error(err, 0)",
	     "the mesh has an ice painter already"},
	    {"a destroyed unit's mesh to a material query",
	     "local u = World.spawn_unit(M.w, 'units/sweep_surface') local m = Unit.mesh(u, 'surface') "
	     "World.destroy_unit(M.w, u) World.update(M.w, 0) "
	     "Unit.query_material_with_meshes(M.surface, Vector3(8, 8, 1), Vector3(8, 8, -1), {1}, {m})",
	     "Mesh 1 is not a MeshObject"},
	    {"frame captures written outside their directory", "FrameCapture.screen_shot('file_system', 1, '/tmp')",
	     "a directory inside the frame_capture_directory"},
	    {"frame captures written above their directory", "FrameCapture.screen_shot('file_system', 1, '../..')",
	     "a directory inside the frame_capture_directory"},
	    {"a teleport about a zero-length axis",
	     "Actor.teleport_pose(M.a, Matrix4x4.from_elements(0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 8, 0))", "is not valid"},
	    {"actor indices past 32 bits",
	     "assert(Unit.actor(M.u, 1e20) == nil and Unit.actor(M.u, 2^32) == nil, 'an actor past the slots') Unit.actor(M.u, 0 / 0)",
	     "integer from -2147483648 to 2147483647 expected, got nan"},
	    {"flock visualizer templates of the wrong count",
	     "FlockVisualizer.set_templates(FlockVisualizer(Flock(), M.w, 0), {M.u})",
	     "num_units == NUM_SPEEDS * NUM_PHASES: 1 template units given, 15 wanted"},
	};
	return list;
}

// The program on the sample game, its console connected and the names set up.
struct Game {
	std::unique_ptr<RunningProgram> program;
	ConsoleTool tool;

	// `pad` signs the user in.
	bool start(const std::string& loose, const std::string& pad, const std::string& log)
	{
		program = std::make_unique<RunningProgram>(
		    std::vector<std::string>{"-data-dir", loose, "-bundle-dir", "", "-port", "0", "-virtual-pad", pad}, log);
		const int port = program->console_port();
		tool = ConsoleTool();
		if (port < 0 || !tool.connect(port) || program->wait_for_log("boot: running").empty())
			return false;
		tool.send({{"type", "script"}, {"script", SETUP}});
		return !tool.wait_for_log("mistakes: ready").is_null();
	}

	// Runs a chunk that prints `tag` and waits for the line.
	bool printed(const std::string& tag)
	{
		tool.send({{"type", "script"}, {"script", "print('" + tag + "')"}});
		return !tool.wait_for_log(tag, "", 20000).is_null();
	}
};

// Every log line among the frames the tool read from `from` on.
std::vector<std::string> lines_since(const ConsoleTool& tool, size_t from)
{
	std::vector<std::string> lines;
	for (size_t i = from; i < tool.seen().size(); ++i)
		if (!tool.seen()[i].is_discarded() && tool.seen()[i].value("type", "") == "message")
			lines.push_back(tool.seen()[i].value("message", ""));
	return lines;
}

// The error lines (and warnings, when they will do) among the frames the
// tool read from `from` on.
std::vector<std::string> errors_since(const ConsoleTool& tool, size_t from, bool warnings)
{
	std::vector<std::string> errors;
	for (size_t i = from; i < tool.seen().size(); ++i) {
		const Json& j = tool.seen()[i];
		if (j.is_discarded() || j.value("type", "") != "message")
			continue;
		const std::string message = j.value("message", "");
		const std::string level = j.value("level", "");
		// A slow frame's report says how fast the machine is, not what a mistake did.
		if (j.value("system", "") == "Profiler" && message.rfind("Stall:", 0) == 0)
			continue;
		if (level == "error" || (warnings && level == "warning") ||
		    message.find("Bad arguments to command") != std::string::npos)
			errors.push_back(message);
	}
	return errors;
}

TEST(ScriptMistakesProgram, each_mistake_raises_an_error_and_the_game_runs_on_and_exits_0)
{
	io_test::TempDirectory dir;
	std::string error;
	const std::string loose = dir / "loose";
	const std::filesystem::path user = std::filesystem::path(dir.c_str()) / "user";
	ASSERT_TRUE(datagen::build_game_data(
	    [&] {
		    auto files = test::sweep::sample_with_extras(KV_SAMPLE_SOURCE_DIR, "", true);
		    files.push_back({"settings.ini", test::sweep::sample_settings("boot", "\tframes = 100000000\n", user)});
		    return files;
	    }(),
	    loose, "", error))
	    << error;
	const std::string pad = dir / "pad.txt";
	std::ofstream(pad) << test::sweep::SIGNED_IN_PAD;
	// KV_MISTAKES_SHOW=1 prints the error each mistake raised.
	const bool show = getenv("KV_MISTAKES_SHOW") != nullptr;
	std::vector<std::string> failures;
	Game game;
	unsigned runs = 0;
	std::string log = dir / ("run0.log");
	ASSERT_TRUE(game.start(loose, pad, log)) << game.program->log();
	for (size_t n = 0; n < mistakes().size(); ++n) {
		const Mistake& m = mistakes()[n];
		const size_t from = game.tool.seen().size();
		const size_t log_from = game.program->log().size();
		if (m.command.empty()) {
			game.tool.send({{"type", "script"}, {"script", m.lua}});
		} else {
			Json args = Json::array();
			for (size_t i = 1; i < m.command.size(); ++i)
				args.push_back(m.command[i]);
			game.tool.send({{"type", "command"}, {"command", m.command[0]}, {"arg", args}});
		}
		// The first line comes in the frame of the mistake, the second after
		// at least one whole frame ran with what the mistake left.
		const std::string tag = "mistakes: after " + std::to_string(n);
		bool lived = game.printed(tag + " a") && game.printed(tag + " b");
		for (int frame = 0; lived && m.eventually && frame < 300 && errors_since(game.tool, from, false).empty(); ++frame)
			lived = game.printed(tag + " c" + std::to_string(frame));
		const std::vector<std::string> errors = errors_since(game.tool, from, m.warning_will_do);
		std::string why;
		if (!lived) {
			game.program->exited(5000);
			const test::sweep::Outcome o = test::sweep::read_outcome(game.program->log().substr(log_from));
			why = "ended the program: " + (o.report.empty() ? "exit code " + std::to_string(game.program->exit_code())
			                                                  : o.report);
		} else if (m.quiet) {
			if (!errors.empty())
				why = "raised \"" + errors[0] + "\" where no error is due";
			for (const std::string& line : lines_since(game.tool, from))
				if (line.find(m.lacks) != std::string::npos)
					why = "logged \"" + line + "\"";
		} else if (errors.empty()) {
			why = "raised no error";
		} else if (!m.holds.empty() && errors[0].find(m.holds) == std::string::npos) {
			why = "raised \"" + errors[0] + "\", which does not hold \"" + m.holds + "\"";
		} else if (!m.lacks.empty() && errors[0].find(m.lacks) != std::string::npos) {
			why = "raised \"" + errors[0] + "\", which names an internal";
		}
		if (show && !errors.empty())
			std::printf("%s: %s\n", m.what, errors[0].substr(0, errors[0].find('\n')).c_str());
		if (!why.empty())
			failures.push_back(std::string(m.what) + " (" + (m.command.empty() ? m.lua : m.command[0] + " ...") +
			                   "): " + why);
		if (!lived) {
			log = dir / ("run" + std::to_string(++runs) + ".log");
			ASSERT_TRUE(game.start(loose, pad, log)) << game.program->log();
		}
	}
	game.tool.send({{"type", "script"}, {"script", "Application.quit()"}});
	ASSERT_TRUE(game.program->exited(60000));
	const std::string end_log = game.program->log();
	const size_t report_at = end_log.find("[Crash]");
	const std::string report = report_at == std::string::npos ? "" : end_log.substr(report_at, 400);
	EXPECT_EQ(0, game.program->exit_code()) << report;
	EXPECT_EQ("", test::sweep::read_outcome(end_log).report) << report;
	std::string all;
	for (const std::string& f : failures)
		all += f + "\n";
	EXPECT_TRUE(failures.empty()) << failures.size() << " of " << mistakes().size() << " mistakes failed:\n" << all;
}

}  // namespace script_mistakes_program_test
}  // namespace kelvaron
