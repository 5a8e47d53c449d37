// The physics console command in a started application: its switches, the
// kit's visualisation parameters, and the words it does not know; the same
// commands and "vector_field" sent by a tool over the console's socket.

#include "engine/physics/physx/physics_sdk.h"
#include "engine/vector_field/vector_fields.h"
#include "foundation/network/console_server.h"
#include "tests/application/script/interface/lua_application_fixture.h"
#include "tests/foundation/network/loopback_peer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

namespace kelvaron {
namespace {

using test::LuaApplication;

// Starts an application in each test and drives its physics and vector_field console commands by
// two routes: Lua snippets that call Console directly, and command frames that a tool writes to
// the console server's socket. Effects are read back from the PhysicsSDK getters, from the static
// VectorFields::debug_draw_options and from the printed lines. Commands from the socket are taken
// while frames run, so the tool fixture pumps app->update() until a known line comes back, and
// state is checked after that. The drawing options outlive an application, so tests that change
// them keep a copy and put it back at the end.
TEST_F(LuaApplication, PhysicsConsoleSwitchesAreSetClearedAndTurnedOver)
{
	start(test::lua_game({}));
	PhysicsSDK& sdk = *app->physics_sdk();
	// Pairs each console word with the const getter that shows its state; the loop calls the
	// getter through the member pointer, so covering another switch takes one more row.
	const struct {
		const char* word;
		bool (PhysicsSDK::*read)() const;
	} switches[] = {
	    {"debug", &PhysicsSDK::debug_draw},
	    {"debug_raycasts", &PhysicsSDK::debug_draw_raycasts},
	    {"debug_overlaps", &PhysicsSDK::debug_draw_overlaps},
	    {"debug_movers", &PhysicsSDK::debug_draw_movers},
	    {"debug_vehicles", &PhysicsSDK::debug_draw_vehicles},
	    {"debug_events", &PhysicsSDK::log_posted_events},
	};
	// Each switch runs through on, on, no word, 'yes', off. The second 'on' must leave it set,
	// which tells setting from toggling; the two toggles then go to false and back to true, so
	// 'off' has something to clear.
	for (const auto& s : switches) {
		SCOPED_TRACE(s.word);
		// The call is left without its closing parenthesis so each step can append its own
		// arguments: ", 'on')" gives Console.physics('debug', 'on') and ")" gives the call with no
		// second word.
		const std::string call = std::string("Console.physics('") + s.word + "'";
		ASSERT_EQ("", run(call + ", 'on')"));
		EXPECT_TRUE((sdk.*s.read)());
		ASSERT_EQ("", run(call + ", 'on')"));
		EXPECT_TRUE((sdk.*s.read)());
		// Any other word, or none, turns it over.
		ASSERT_EQ("", run(call + ")"));
		EXPECT_FALSE((sdk.*s.read)());
		ASSERT_EQ("", run(call + ", 'yes')"));
		EXPECT_TRUE((sdk.*s.read)());
		ASSERT_EQ("", run(call + ", 'off')"));
		EXPECT_FALSE((sdk.*s.read)());
	}
	// The help table is keyed by the command word together with its argument pattern, so the
	// lookup needs the whole 'debug_events <ONOFF>'.
	EXPECT_EQ("Toggle debugging of connected events", eval("ConsoleHelp.physics.sub['debug_events <ONOFF>']"));
}

TEST_F(LuaApplication, PhysicsConsoleShowsAndHidesVisualizationParametersByName)
{
	start(test::lua_game({}));
	// Without a world there is no scene to read or change: nothing fails.
	ASSERT_EQ("", run("Console.physics('show', 'contact_point')"));
	ASSERT_EQ("", run("w = Application.new_world()"));
	PhysicsSDK& sdk = *app->physics_sdk();
	// Indices that visualization_parameter() takes; the console takes the same parameters by
	// lower-case name, so a wrong pairing here would read some other parameter.
	constexpr unsigned SCALE = 0, CONTACT_POINT = 7, CULL_BOX = 30;
	EXPECT_EQ(0.0f, sdk.visualization_parameter(SCALE));
	// Showing a parameter with the scale at 0 also sets the scale.
	ASSERT_EQ("", run("Console.physics('show', 'contact_point') Console.physics('show', 'cull_box')"));
	EXPECT_EQ(1.0f, sdk.visualization_parameter(CONTACT_POINT));
	EXPECT_EQ(1.0f, sdk.visualization_parameter(CULL_BOX));
	EXPECT_EQ(1.0f, sdk.visualization_parameter(SCALE));
	// With the scale already at 2.5, show must leave it alone; the jump to 1 happens when the
	// scale is 0.
	ASSERT_EQ("", run("Console.physics('scale', '2.5') Console.physics('show', 'contact_point')"));
	EXPECT_EQ(2.5f, sdk.visualization_parameter(SCALE));
	ASSERT_EQ("", run("Console.physics('hide', 'contact_point')"));
	EXPECT_EQ(0.0f, sdk.visualization_parameter(CONTACT_POINT));
	// 'scale' without a value sets 0, which also prepares the check below that a refused 'show'
	// does not raise the scale.
	ASSERT_EQ("", run("Console.physics('scale')"));
	EXPECT_EQ(0.0f, sdk.visualization_parameter(SCALE));

	// Unknown names change nothing and list the names there are.
	testing::internal::CaptureStdout();
	// 'scale' has its own command and is no name for 'show'; 'cull' checks that the beginning of
	// 'cull_box' does not count as a match. The bare Console.physics() reports an empty word,
	// hence the blank before the newline in the expected line.
	ASSERT_EQ("", run("Console.physics('show', 'scale') Console.physics('hide', 'cull') Console.physics('bogus') "
	                  "Console.physics()"));
	const std::string out = testing::internal::GetCapturedStdout();
	EXPECT_NE(std::string::npos, out.find("Parameter not found scale\n"));
	EXPECT_NE(std::string::npos, out.find("Parameter not found cull\n"));
	EXPECT_NE(std::string::npos, out.find("    world_axes\n"));
	EXPECT_NE(std::string::npos, out.find("    particle_system_max_motion_distance\n"));
	EXPECT_NE(std::string::npos, out.find("Bad arguments to command: physics bogus\n"));
	EXPECT_NE(std::string::npos, out.find("Bad arguments to command: physics \n"));
	// A refused 'show' that still applied its side effect would have turned this 0 into 1.
	EXPECT_EQ(0.0f, sdk.visualization_parameter(SCALE));
	EXPECT_EQ(1.0f, sdk.visualization_parameter(CULL_BOX));
	ASSERT_EQ("", run("Application.release_world(w)"));
}

// Values the kit or the drawing cannot take are an error line; the setting
// stays as it was.
TEST_F(LuaApplication, PhysicsAndVectorFieldConsoleValuesTheyCannotTakeAreErrorsThatChangeNothing)
{
	start(test::lua_game({}));
	ASSERT_EQ("", run("w = Application.new_world() Console.physics('scale', '2.5')"));
	PhysicsSDK& sdk = *app->physics_sdk();
	const VectorFields::DebugDrawOptions saved = VectorFields::debug_draw_options;
	const struct {
		const char* lua;
		const char* error;
	} cases[] = {
	    {"Console.physics('scale', 'nan')", "physics scale: nan is not a finite number"},
	    {"Console.physics('scale', 'inf')", "physics scale: inf is not a finite number"},
	    {"Console.physics('scale', '1e39')", "physics scale: 1e39 is not a finite number"},
	    {"Console.physics('scale', '2x')", "physics scale: 2x is not a finite number"},
	    {"Console.physics('connect', '127.0.0.1', '99999')", "physics connect: 99999 is not a port from 1 to 65535"},
	    {"Console.physics('connect', '127.0.0.1', 'port')", "physics connect: port is not a port from 1 to 65535"},
	    {"Console.vector_field('draw_count', '-1')", "vector_field draw_count: -1 is not a count from 0 to 1000000"},
	    {"Console.vector_field('draw_count', '5e9')", "vector_field draw_count: 5e9 is not a count from 0 to 1000000"},
	    {"Console.vector_field('draw_count', '2.5')", "vector_field draw_count: 2.5 is not a count from 0 to 1000000"},
	    {"Console.vector_field('draw_lifetime', '0')", "vector_field draw_lifetime: 0 is not a number of seconds above 0"},
	    {"Console.vector_field('draw_lifetime', 'nan')",
	     "vector_field draw_lifetime: nan is not a number of seconds above 0"},
	    {"Console.vector_field('draw_length', 'inf')", "vector_field draw_length: inf is not a finite number"},
	};
	// The error is searched for inside the result because Lua may put text around it. Note 1e39:
	// it is finite as a double but above the largest float, about 3.4e38, so it is refused like
	// 'inf'.
	for (const auto& c : cases)
		EXPECT_NE(std::string::npos, run(c.lua).find(c.error)) << c.lua << ": " << run(c.lua);
	EXPECT_EQ(2.5f, sdk.visualization_parameter(0));
	EXPECT_EQ(saved.count, VectorFields::debug_draw_options.count);
	EXPECT_EQ(saved.lifetime, VectorFields::debug_draw_options.lifetime);
	EXPECT_EQ(saved.length, VectorFields::debug_draw_options.length);
	// The values they take still set them.
	ASSERT_EQ("", run("Console.physics('scale', '-1.5') Console.vector_field('draw_count', '0') "
	                  "Console.vector_field('draw_lifetime', '0.5') Console.vector_field('draw_length', '-2')"));
	// A negative scale and length and a count of 0 are accepted: the count range includes 0, while
	// the lifetime must be above it.
	EXPECT_EQ(-1.5f, sdk.visualization_parameter(0));
	EXPECT_EQ(0u, VectorFields::debug_draw_options.count);
	EXPECT_EQ(0.5f, VectorFields::debug_draw_options.lifetime);
	EXPECT_EQ(-2.0f, VectorFields::debug_draw_options.length);
	VectorFields::debug_draw_options = saved;
	ASSERT_EQ("", run("Console.physics('scale') Application.release_world(w)"));
}

// "connect" with a host and a port reaches a listener there: one written here,
// on a free loopback port.
TEST_F(LuaApplication, PhysicsConsoleConnectReachesTheVisualDebuggerAtTheHostAndPortGiven)
{
	start(test::lua_game({}));
	const int listener = socket(AF_INET, SOCK_STREAM, 0);
	ASSERT_GE(listener, 0);
	sockaddr_in address{};
	address.sin_family = AF_INET;
	address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
	ASSERT_EQ(0, listen(listener, 1));
	// The zeroed address asked for port 0, so the system chose a free one at bind; getsockname
	// writes it back in network byte order.
	socklen_t size = sizeof(address);
	ASSERT_EQ(0, getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size));
	const int port = ntohs(address.sin_port);
	ASSERT_EQ("", run("Console.physics('connect', '127.0.0.1', '" + std::to_string(port) + "')"));
	// The listener was already listening when the command ran, so the connection can complete in
	// its queue before accept is called on this same thread. The wait is at most 10 s.
	pollfd waiting{listener, POLLIN, 0};
	EXPECT_EQ(1, poll(&waiting, 1, 10000));
	const int peer = accept(listener, nullptr, nullptr);
	EXPECT_GE(peer, 0);
	ASSERT_EQ("", run("Console.physics('disconnect')"));
	if (peer >= 0)
		close(peer);
	close(listener);
}

// A console tool on loopback: its commands reach the application as the
// frames dispatch them, and the log lines they print come back as messages.
class LuaPhysicsConsoleTool : public LuaApplication {
protected:
	void connect()
	{
		// The application has to start first: the port the tool connects to is read from the
		// console server that is running then.
		start(test::lua_game({}));
		tool = test::LoopbackPeer::connect_to(console_server::get()->socket_address().port());
		ASSERT_TRUE(tool.valid());
	}
	void send(const char* command, const std::vector<std::string>& args)
	{
		// For example, send("physics", {"show", "contact_normal"}) writes
		// {"type":"command","command":"physics","arg":["show","contact_normal"]} in one frame.
		const nlohmann::json message = {{"type", "command"}, {"command", command}, {"arg", args}};
		ASSERT_TRUE(tool.write(test::console_frame(message.dump())));
	}
	// Runs frames until the tool has the log line `last`; returns every log
	// line it read on the way, `last` included, or nothing when it never came.
	std::vector<std::string> messages_until(const std::string& last)
	{
		std::vector<std::string> lines;
		std::string frame;
		while (tool.read_frame(frame, [this] { app->update(); }, 10000)) {
			// Parsing is told not to throw; bad JSON gives a discarded value. That has to be
			// tested before value(), which throws on anything but an object.
			const nlohmann::json j = nlohmann::json::parse(test::LoopbackPeer::json_of(frame), nullptr, false);
			if (j.is_discarded() || j.value("type", "") != "message" || !j["message"].is_string())
				continue;
			lines.push_back(j["message"]);
			if (lines.back() == last)
				return lines;
		}
		return {};
	}
	// Runs the frames the commands sent so far need: a word "physics" does
	// not know comes back reported after them.
	bool ran()
	{
		send("physics", {"mark"});
		return !messages_until("Bad arguments to command: physics mark").empty();
	}
	test::LoopbackPeer tool;
};

TEST_F(LuaPhysicsConsoleTool, ShowSetsTheParameterAndTheScaleAndAMissingNameListsTheNames)
{
	connect();
	ASSERT_EQ("", run("w = Application.new_world()"));
	PhysicsSDK& sdk = *app->physics_sdk();
	constexpr unsigned SCALE = 0, CONTACT_NORMAL = 8;
	// If the scale did not start at 0, finding 1 afterwards would not show that the command set
	// it.
	ASSERT_EQ(0.0f, sdk.visualization_parameter(SCALE));
	send("physics", {"show", "contact_normal"});
	ASSERT_TRUE(ran());
	EXPECT_EQ(1.0f, sdk.visualization_parameter(CONTACT_NORMAL));
	EXPECT_EQ(1.0f, sdk.visualization_parameter(SCALE));

	send("physics", {"hide", "no_such_parameter"});
	// Collecting stops at cull_box, so names printed after it are not counted below.
	const std::vector<std::string> lines = messages_until("    cull_box");
	ASSERT_FALSE(lines.empty());
	const auto missing = std::find(lines.begin(), lines.end(), "Parameter not found no_such_parameter");
	ASSERT_NE(lines.end(), missing);
	const std::vector<std::string> names(missing + 1, lines.end());
	// The list leaves out the scale, index 0, so entry i holds parameter i + 1: names[7] is
	// contact_normal, index 8, and the thirtieth entry is cull_box, index 30.
	ASSERT_EQ(30u, names.size());
	EXPECT_EQ("    world_axes", names.front());
	EXPECT_EQ("    contact_normal", names[7]);
	EXPECT_EQ(1.0f, sdk.visualization_parameter(CONTACT_NORMAL));
	EXPECT_EQ(1.0f, sdk.visualization_parameter(SCALE));
	ASSERT_EQ("", run("Application.release_world(w)"));
}

TEST_F(LuaPhysicsConsoleTool, VectorFieldDrawColorSetsTheNamedColourAndYellowWithoutOne)
{
	const VectorFields::DebugDrawOptions saved = VectorFields::debug_draw_options;
	connect();
	send("vector_field", {"draw_color", "red"});
	ASSERT_TRUE(ran());
	EXPECT_EQ(0xFFFF0000u, VectorFields::debug_draw_options.color);
	send("vector_field", {"draw_color"});
	ASSERT_TRUE(ran());
	EXPECT_EQ(0xFFFFFF00u, VectorFields::debug_draw_options.color);
	// No ran() is needed here: messages_until() runs the frames itself while it waits for the
	// error line.
	send("vector_field", {"draw_colour"});
	EXPECT_FALSE(messages_until("Bad arguments to command: vector_field draw_colour").empty());
	VectorFields::debug_draw_options = saved;
}

}  // namespace
}  // namespace kelvaron
