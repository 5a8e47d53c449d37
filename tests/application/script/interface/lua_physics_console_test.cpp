// The physics console command in a started application: its switches, the
// kit's visualisation parameters, and the words it does not know.

#include "engine/physics/physx/physics_sdk.h"
#include "tests/application/script/interface/lua_application_fixture.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace kelvaron {
namespace {

using test::LuaApplication;

TEST_F(LuaApplication, PhysicsConsoleSwitchesAreSetClearedAndTurnedOver)
{
	start(test::lua_game({}));
	PhysicsSDK& sdk = *app->physics_sdk();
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
	for (const auto& s : switches) {
		SCOPED_TRACE(s.word);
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
	EXPECT_EQ("Toggle debugging of connected events", eval("ConsoleHelp.physics.sub['debug_events <ONOFF>']"));
}

TEST_F(LuaApplication, PhysicsConsoleShowsAndHidesVisualizationParametersByName)
{
	start(test::lua_game({}));
	// Without a world there is no scene to read or change: nothing fails.
	ASSERT_EQ("", run("Console.physics('show', 'contact_point')"));
	ASSERT_EQ("", run("w = Application.new_world()"));
	PhysicsSDK& sdk = *app->physics_sdk();
	constexpr unsigned SCALE = 0, CONTACT_POINT = 7, CULL_BOX = 30;
	EXPECT_EQ(0.0f, sdk.visualization_parameter(SCALE));
	// Showing a parameter with the scale at 0 also sets the scale.
	ASSERT_EQ("", run("Console.physics('show', 'contact_point') Console.physics('show', 'cull_box')"));
	EXPECT_EQ(1.0f, sdk.visualization_parameter(CONTACT_POINT));
	EXPECT_EQ(1.0f, sdk.visualization_parameter(CULL_BOX));
	EXPECT_EQ(1.0f, sdk.visualization_parameter(SCALE));
	ASSERT_EQ("", run("Console.physics('scale', '2.5') Console.physics('show', 'contact_point')"));
	EXPECT_EQ(2.5f, sdk.visualization_parameter(SCALE));
	ASSERT_EQ("", run("Console.physics('hide', 'contact_point')"));
	EXPECT_EQ(0.0f, sdk.visualization_parameter(CONTACT_POINT));
	ASSERT_EQ("", run("Console.physics('scale')"));
	EXPECT_EQ(0.0f, sdk.visualization_parameter(SCALE));

	// Unknown names change nothing and list the names there are.
	testing::internal::CaptureStdout();
	ASSERT_EQ("", run("Console.physics('show', 'scale') Console.physics('hide', 'cull') Console.physics('bogus') "
	                  "Console.physics()"));
	const std::string out = testing::internal::GetCapturedStdout();
	EXPECT_NE(std::string::npos, out.find("Parameter not found scale\n"));
	EXPECT_NE(std::string::npos, out.find("Parameter not found cull\n"));
	EXPECT_NE(std::string::npos, out.find("    world_axes\n"));
	EXPECT_NE(std::string::npos, out.find("    particle_system_max_motion_distance\n"));
	EXPECT_NE(std::string::npos, out.find("Bad arguments to command: physics bogus\n"));
	EXPECT_NE(std::string::npos, out.find("Bad arguments to command: physics \n"));
	EXPECT_EQ(0.0f, sdk.visualization_parameter(SCALE));
	EXPECT_EQ(1.0f, sdk.visualization_parameter(CULL_BOX));
	ASSERT_EQ("", run("Application.release_world(w)"));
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
	socklen_t size = sizeof(address);
	ASSERT_EQ(0, getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size));
	const int port = ntohs(address.sin_port);
	ASSERT_EQ("", run("Console.physics('connect', '127.0.0.1', '" + std::to_string(port) + "')"));
	pollfd waiting{listener, POLLIN, 0};
	EXPECT_EQ(1, poll(&waiting, 1, 10000));
	const int peer = accept(listener, nullptr, nullptr);
	EXPECT_GE(peer, 0);
	ASSERT_EQ("", run("Console.physics('disconnect')"));
	if (peer >= 0)
		close(peer);
	close(listener);
}

}  // namespace
}  // namespace kelvaron
