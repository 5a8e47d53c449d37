/*
 * Checks the position functions of the Camera and Light script modules by calling them through Lua
 * on the camera and light of a spawned three-node unit. NodeCalls looks a function up in its
 * module's global table, passes the object and returns the error text or the vector. The test
 * compares the answers with the unit's scene graph, then updates the world until the unit no
 * longer counts as moving.
 */
#include "application/script/utility/script_scene_graph_helper.h"

#include "engine/scene/camera.h"
#include "engine/scene/light.h"
#include "tests/application/script/lua_test_environment.h"
#include "tests/application/world/unit_test_support.h"

#include <gtest/gtest.h>

namespace kelvaron {

namespace script_scene_graph_helper_test_file {

// Calls Module.function(object, unit, value) and returns what it returns, as a
// vector (position functions) or nothing.
struct NodeCalls {
	test::LuaTestEnvironment& lua;
	// Untyped so that one struct serves both modules; the unit owns the object, which must outlive
	// the calls.
	void* object;
	UnitReference unit;

	std::string set_position(const char* module, const Vector3& v)
	{
		return lua.protected_run([&](lua_State* L) {
			LuaStack s(L);
			lua_getglobal(L, module);
			lua_getfield(L, -1, "set_local_position");
			s.push_object(object);
			s.push_unit_reference(unit);
			s.push_vector3(v);
			lua_call(L, 3, 0);
		});
	}
	Vector3 position(const char* module, const char* function)
	{
		// The error text is dropped here, so a failed call shows only as these -1 values, which
		// match none of the 5 and 7 expected of the local position.
		Vector3 out = {-1, -1, -1};
		lua.protected_run([&](lua_State* L) {
			LuaStack s(L);
			lua_getglobal(L, module);
			lua_getfield(L, -1, function);
			s.push_object(object);
			lua_call(L, 1, 1);
			// The one result is on top of the stack; it is copied out before protected_run
			// restores the stack.
			out = *s.get_vector3(lua_gettop(L));
		});
		return out;
	}
};

}  // namespace script_scene_graph_helper_test_file

using namespace script_scene_graph_helper_test_file;

TEST(ScriptSceneGraphHelper, setters_change_the_local_pose_and_keep_the_unit_moving)
{
	test::WorldServices s(1);
	test::TestWorld w(s);
	datagen::UnitResourceDesc d = test::three_node_unit();
	datagen::CameraRecord c;
	// Camera and light sit on different nodes, so a setter that moved the wrong node would show in
	// the comparison.
	c.node = 2;
	d.cameras = {c};
	datagen::LightRecord l;
	l.node = 1;
	d.lights = {l};
	test::LoadedUnit ur(d);
	Unit* u = test::spawn(*w, *ur);
	test::LuaTestEnvironment lua;
	script_scene_graph_helper::SceneGraphNode<Camera>::load(*lua.env, "Camera");
	script_scene_graph_helper::SceneGraphNode<Light>::load(*lua.env, "Light");

	const struct {
		const char* module;
		void* object;
		int node;
	} cases[] = {{"Camera", u->camera(0), 2}, {"Light", u->light(0), 1}};
	for (const auto& k : cases) {
		SCOPED_TRACE(k.module);
		NodeCalls calls{lua, k.object, u->reference()};
		// Both are copies taken before the setter runs; a reference into the scene graph would
		// change along with it.
		const LocalTransform before = u->scene_graph().local(k.node);
		const Vector3 world_before = translation(u->scene_graph().world(k.node));
		ASSERT_EQ("", calls.set_position(k.module, vector3(5, 6, 7)));
		const Vector3 p = calls.position(k.module, "local_position");
		EXPECT_EQ(5.0f, p.x);
		EXPECT_EQ(7.0f, p.z);
		// Rotation and scale stay; the world matrix waits for the world's update.
		EXPECT_EQ(before.scale.x, u->scene_graph().local(k.node).scale.x);
		EXPECT_EQ(before.rot.x.x, u->scene_graph().local(k.node).rot.x.x);
		EXPECT_EQ(world_before.x, calls.position(k.module, "world_position").x);
		EXPECT_TRUE(u->moving_keyframed_index().index != Index().index);
		EXPECT_EQ(Unit::ANIM_MOVEMENT, u->check_movement() & Unit::ANIM_MOVEMENT);
	}
	// Moving for 5 frames: still after 5 updates, not after 6.
	for (int i = 0; i < 5; ++i)
		w->update(0.016f, 0.016f);
	// Both setters ran before the first update, so one count of frames covers them.
	EXPECT_TRUE(u->check_movement() & Unit::ANIM_MOVEMENT);
	w->update(0.016f, 0.016f);
	EXPECT_FALSE(u->check_movement() & Unit::ANIM_MOVEMENT);

	// A wrong object is a Lua error, not a crash.
	NodeCalls wrong{lua, u->light(0), u->reference()};
	EXPECT_NE("", wrong.set_position("Camera", vector3(0, 0, 0)));
	// Done by hand while the world and the loaded resource, both locals of this test, still exist.
	w->destroy_unit(*u);
}

}  // namespace kelvaron
