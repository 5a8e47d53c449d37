// The Lua "UnitSynchronizer" table in a session with a peer in C++: a unit
// spawned through it carries a game object whose pose reaches the other
// peer, where the peer's own synchronizer spawns the unit; a rotation that is
// not of unit length is normalised; units it does not manage have id 0, and
// a synchronizer of a session that has ended is released.

#include "application/network/i_synchronizer.h"
#include "application/world/unit.h"
#include "application/world/world.h"
#include "tests/application/script/interface/lua_network_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace kelvaron {
namespace lua_unit_synchronizer_test {

// Lua's session `session` hosts the other peer's, whose synchronizer spawns
// into world `theirs_world` of the application's list; Lua's synchronizer is
// `us`.
class LuaSynchronizedPeers : public test::LuaNetworkPeers {
protected:
	IGameSession* host(unsigned theirs_world)
	{
		join();
		EXPECT_EQ("", run("session = Network.create_game_session() GameSession.make_game_session_host(session) "
		                  "us = GameSession.unit_synchronizer(session)"));
		IGameSession* theirs = remote->network.create_game_session();
		theirs->unit_synchronizer()->set_world(*app->worlds()[theirs_world]);
		EXPECT_EQ("", run("GameSession.add_peer(session, 'b2')"));
		EXPECT_TRUE(pump(remote.get(), [&] { return theirs->in_session() && eval("#GameSession.synchronized_peers(session)") == "1"; }));
		return theirs;
	}
	// A unit of the other peer's, with its object of type "body".
	Unit* spawn_theirs(IGameSession& theirs)
	{
		const unsigned type = static_cast<unsigned>(lookup_game_object(config.get(), IdString32("body")) - config->objects.begin());
		return theirs.unit_synchronizer()->spawn_unit(IdString64("units/bare"), matrix4x4_identity(), type);
	}
};

TEST_F(LuaSynchronizedPeers, a_synchronized_units_pose_reaches_the_other_peer)
{
	ASSERT_EQ("", run("world = Application.new_world() other = Application.new_world()"));
	ASSERT_EQ(2u, app->worlds().size());
	IGameSession* theirs = host(1);

	EXPECT_NE(std::string::npos, run("UnitSynchronizer.spawn_unit(us, 'body', 'units/bare')").find("Must set world before spawning units"));
	ASSERT_EQ("", run("UnitSynchronizer.set_world(us, world)"));
	struct Case {
		const char* code;
		const char* error;
	} cases[] = {
	    {"UnitSynchronizer.spawn_unit(us, 'nope', 'units/bare')", "Unknown game object nope"},
	    {"UnitSynchronizer.spawn_unit(us, 'body', 'units/nope')", "Unit not found"},
	    {"UnitSynchronizer.spawn_unit(us, 'crate', 'units/bare')", "Game object crate cannot carry a unit"},
	    {"UnitSynchronizer.spawn_unit({}, 'body', 'units/bare')", "bad argument"},
	    // A pose that is not finite would travel to every peer.
	    {"UnitSynchronizer.spawn_unit(us, 'body', 'units/bare', Vector3(0 / 0, 0, 0))",
	     "(finite Vector3 expected, got (nan, 0, 0))"},
	    {"UnitSynchronizer.spawn_unit(us, 'body', 'units/bare', Vector3(0, 0, 0), Quaternion.from_elements(0, 0, 1 / 0, 1))",
	     "(finite Quaternion expected, got (0, 0, inf, 1))"},
	    {"UnitSynchronizer.destroy_unit(us, World.spawn_unit(other, 'units/bare'))",
	     "The unit belongs to another world than the synchronizer's"},
	};
	for (const Case& c : cases) {
		const std::string error = run(c.code);
		EXPECT_NE(std::string::npos, error.find(c.error)) << c.code << " gave " << error;
	}
	EXPECT_EQ("0", eval("#GameSession.objects_owned_by(session, 'a1')"));
	// A world released since it was set is no world to spawn in.
	ASSERT_EQ("", run("gone = Application.new_world() UnitSynchronizer.set_world(us, gone) Application.release_world(gone)"));
	EXPECT_NE(std::string::npos, run("UnitSynchronizer.spawn_unit(us, 'body', 'units/bare')").find("Must set world before spawning units"));
	ASSERT_EQ("", run("UnitSynchronizer.set_world(us, world)"));

	// A rotation of length 2 about z: the pose is its normalised form.
	ASSERT_EQ("", run("u = UnitSynchronizer.spawn_unit(us, 'body', 'units/bare', Vector3(1, 2, 3), "
	                  "Quaternion.from_elements(0, 0, 2 * math.sin(0.4), 2 * math.cos(0.4))) "
	                  "id = UnitSynchronizer.unit_to_game_object_id(us, u) "
	                  "plain = UnitSynchronizer.spawn_unit(us, 'body', 'units/bare') "
	                  "still = UnitSynchronizer.spawn_unit(us, 'body', 'units/bare', Vector3(0, 0, 1), Quaternion.from_elements(0, 0, 0, 2))"));
	EXPECT_EQ("true", eval("UnitSynchronizer.game_object_id_to_unit(us, id) == u"));
	// q and -q are one rotation: compared by their magnitudes.
	ASSERT_EQ("", run("function abs4(q) local x, y, z, w = Quaternion.to_elements(q) "
	                  "return string.format('%.3f %.3f %.3f %.3f', math.abs(x), math.abs(y), math.abs(z), math.abs(w)) end"));
	EXPECT_EQ("0.000 0.000 0.389 0.921", eval("abs4(Unit.local_rotation(u, 0))"));
	EXPECT_EQ("0.000 0.000 0.000 1.000", eval("abs4(Unit.local_rotation(still, 0))"));
	EXPECT_EQ("0 0 0", eval("string.format('%d %d %d', Vector3.x(Unit.local_position(plain, 0)), "
	                        "Vector3.y(Unit.local_position(plain, 0)), Vector3.z(Unit.local_position(plain, 0)))"));
	// A unit the world spawned itself is none of the synchronizer's.
	ASSERT_EQ("", run("alone = World.spawn_unit(world, 'units/bare')"));
	EXPECT_EQ("0", eval("UnitSynchronizer.unit_to_game_object_id(us, alone)"));
	EXPECT_EQ("nil", eval("(UnitSynchronizer.game_object_id_to_unit(us, 4000000))"));

	// On the other peer, within the wire's precision.
	const unsigned id = static_cast<unsigned>(std::stoul(eval("id")));
	Unit* copy = nullptr;
	ASSERT_TRUE(pump(remote.get(), [&] { return (copy = theirs->unit_synchronizer()->game_object_id_to_unit(id)) != nullptr; }));
	const Matrix4x4& pose = copy->scene_graph().world(0);
	EXPECT_NEAR(1.0f, translation(pose).x, 1e-3f);
	EXPECT_NEAR(2.0f, translation(pose).y, 1e-3f);
	EXPECT_NEAR(3.0f, translation(pose).z, 1e-3f);
	// The x axis turned 0.8 radians about z, and no scale.
	EXPECT_NEAR(std::cos(0.8f), pose.v[0], 1e-3f);
	EXPECT_NEAR(std::sin(0.8f), pose.v[1], 1e-3f);
	EXPECT_NEAR(0.0f, pose.v[2], 1e-3f);
	EXPECT_NEAR(1.0f, pose.v[10], 1e-3f);

	// Destroyed through the synchronizer: gone on both peers.
	ASSERT_EQ("", run("UnitSynchronizer.destroy_unit(us, u)"));
	EXPECT_EQ("false", eval("GameSession.game_object_exists(session, id)"));
	ASSERT_TRUE(pump(remote.get(), [&] { return theirs->unit_synchronizer()->game_object_id_to_unit(id) == nullptr; }));
	EXPECT_NE(std::string::npos, run("UnitSynchronizer.destroy_unit(us, u)").find("Accessing a deleted unit."));

	ASSERT_EQ("", run("Network.shutdown_game_session()"));
	EXPECT_NE(std::string::npos, run("UnitSynchronizer.unit_to_game_object_id(us, plain)").find("UnitSynchronizer has been released"));
	remote->network.shutdown_game_session();
}

// A world released under the synchronizer takes its units with it: the
// synchronizer stops, spawning nothing for the other peer's objects until a
// world is set again, and a world made later at the same address is not the
// one it was given.
TEST_F(LuaSynchronizedPeers, a_synchronizer_stops_when_its_world_is_released)
{
	ASSERT_EQ("", run("theirs_world = Application.new_world()"));
	IGameSession* theirs = host(0);

	ASSERT_EQ("", run("gone = Application.new_world() UnitSynchronizer.set_world(us, gone) "
	                  "mine = UnitSynchronizer.spawn_unit(us, 'body', 'units/bare') "
	                  "mine_id = UnitSynchronizer.unit_to_game_object_id(us, mine)"));
	IUnitSynchronizer* ours = static_cast<IUnitSynchronizer*>(
	    [&] {
		    LuaStack stack(lua->L);
		    lua_getglobal(lua->L, "us");
		    void* p = lua_touserdata(lua->L, -1);
		    lua_pop(lua->L, 1);
		    return p;
	    }());
	World* gone = app->worlds()[1];
	EXPECT_EQ(gone, ours->world());
	ASSERT_EQ("", run("Application.release_world(gone)"));
	EXPECT_EQ(nullptr, ours->world());
	EXPECT_EQ("nil", eval("(UnitSynchronizer.game_object_id_to_unit(us, mine_id))"));

	// The other peer's object reaches a synchronizer without a world.
	const unsigned id = theirs->unit_synchronizer()->unit_to_game_object_id(*spawn_theirs(*theirs));
	ASSERT_TRUE(pump(remote.get(), [&] { return eval("GameSession.game_object_exists(session, " + std::to_string(id) + ")") == "true"; }));
	EXPECT_EQ(nullptr, ours->game_object_id_to_unit(id));
	EXPECT_NE(std::string::npos, run("UnitSynchronizer.spawn_unit(us, 'body', 'units/bare')").find("Must set world before spawning units"));

	// A new world, maybe where the old one was, is the synchronizer's only once set.
	ASSERT_EQ("", run("again = Application.new_world()"));
	EXPECT_NE(std::string::npos, run("UnitSynchronizer.spawn_unit(us, 'body', 'units/bare')").find("Must set world before spawning units"));
	ASSERT_EQ("", run("UnitSynchronizer.set_world(us, again) u = UnitSynchronizer.spawn_unit(us, 'body', 'units/bare')"));
	EXPECT_EQ("true", eval("World.num_units(again) == 1"));

	ASSERT_EQ("", run("Network.shutdown_game_session()"));
	remote->network.shutdown_game_session();
}

// A unit destroyed in its world without the synchronizer is gone for the
// synchronizer too: it writes no pose of it, and does not destroy it again
// when its object goes.
TEST_F(LuaSynchronizedPeers, units_destroyed_without_the_synchronizer_are_left_alone)
{
	ASSERT_EQ("", run("world = Application.new_world() theirs_world = Application.new_world()"));
	IGameSession* theirs = host(1);
	ASSERT_EQ("", run("UnitSynchronizer.set_world(us, world)"));

	// Ours, moved and destroyed by the script while its object lives on.
	ASSERT_EQ("", run("mine = UnitSynchronizer.spawn_unit(us, 'body', 'units/bare') "
	                  "mine_id = UnitSynchronizer.unit_to_game_object_id(us, mine) "
	                  "Unit.set_local_position(mine, 0, Vector3(1, 0, 0)) World.destroy_unit(world, mine) "
	                  "World.update(world, 0.1) World.update(world, 0.1)"));
	int frames = 0;
	ASSERT_TRUE(pump(remote.get(), [&] { return ++frames > 5; }));
	EXPECT_EQ("nil", eval("(UnitSynchronizer.game_object_id_to_unit(us, mine_id))"));
	EXPECT_EQ("true", eval("GameSession.game_object_exists(session, mine_id)"));

	// The other peer's, whose copy the script destroys before the object goes.
	Unit* original = spawn_theirs(*theirs);
	ASSERT_NE(nullptr, original);
	const std::string id = std::to_string(theirs->unit_synchronizer()->unit_to_game_object_id(*original));
	ASSERT_TRUE(pump(remote.get(), [&] { return eval("UnitSynchronizer.game_object_id_to_unit(us, " + id + ") ~= nil") == "true"; }));
	ASSERT_EQ("", run("copy = UnitSynchronizer.game_object_id_to_unit(us, " + id + ") World.destroy_unit(world, copy) "
	                  "World.update(world, 0.1) World.update(world, 0.1)"));
	EXPECT_EQ("nil", eval("(UnitSynchronizer.game_object_id_to_unit(us, " + id + "))"));
	theirs->unit_synchronizer()->destroy_unit(*original);
	ASSERT_TRUE(pump(remote.get(), [&] { return eval("GameSession.game_object_exists(session, " + id + ")") == "false"; }));
	ASSERT_EQ("", run("World.update(world, 0.1)"));
	EXPECT_EQ("0", eval("World.num_units(world)"));

	ASSERT_EQ("", run("Network.shutdown_game_session()"));
	remote->network.shutdown_game_session();
}

// A synchronized unit takes one of this peer's game objects: past the
// session's bound it is refused as GameSession.create_game_object is, and no
// unit is left in the world.
TEST_F(LuaSynchronizedPeers, a_synchronized_unit_past_the_peers_game_objects_is_refused)
{
	ASSERT_EQ("", run("world = Application.new_world() session = Network.create_game_session() "
	                  "GameSession.make_game_session_host(session) us = GameSession.unit_synchronizer(session) "
	                  "UnitSynchronizer.set_world(us, world) "
	                  "for i = 1, 1023 do GameSession.create_game_object(session, 'crate') end "
	                  "last = UnitSynchronizer.spawn_unit(us, 'body', 'units/bare')"));
	EXPECT_EQ("1024 1", eval("#GameSession.objects_owned_by(session, Network.peer_id()) .. ' ' .. World.num_units(world)"));
	EXPECT_NE(std::string::npos, run("UnitSynchronizer.spawn_unit(us, 'body', 'units/bare')")
	                                 .find("Reached maximum amount of game objects per peer: 1024"));
	EXPECT_EQ("1024 1", eval("#GameSession.objects_owned_by(session, Network.peer_id()) .. ' ' .. World.num_units(world)"));
	ASSERT_EQ("", run("Network.shutdown_game_session()"));
}

}  // namespace lua_unit_synchronizer_test
}  // namespace kelvaron
