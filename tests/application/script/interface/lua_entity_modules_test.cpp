// The EntityManager and TransformComponent modules in a started application:
// entities made, named, spawned from an entity resource and destroyed, their
// transforms read, written and linked, and handles kept past their entity.

#include "application/script/lua_stack.h"
#include "foundation/entity/entity_manager.h"
#include "tests/application/entity/armed_entity.h"
#include "tests/application/script/interface/lua_application_fixture.h"
#include "tools/datagen/entity_resource_writer.h"
#include "tools/datagen/level_writer.h"
#include "tools/datagen/material_records.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <cstdio>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace kelvaron {
namespace {

std::string text(const datagen::Bytes& b) { return std::string(b.begin(), b.end()); }

// "things/pair": a root and a child one unit above it, both named.
datagen::Bytes pair_bytes()
{
	using namespace datagen;
	EntityTransform root, child;
	child.pos = {0, 1, 0};
	EntityBlob blob;
	blob.parents = {ENTITY_NO_PARENT, 0};
	blob.components = {{"transform", {0, 1}, entity_transform_data({root, child}), 0},
	                   {"debug_name", {0, 1}, entity_debug_name_data({"root", "child"}), 0}};
	return entity_resource_bytes(blob);
}

// "things/armed": one entity with a transform and a static sphere actor.
datagen::Bytes armed_bytes()
{
	return datagen::entity_resource_bytes(test::armed_entity());
}

// "levels/pair" owns the pair; "levels/outer" owns one too and nests "levels/pair".
datagen::LevelRecord pair_level()
{
	datagen::LevelRecord r;
	r.entities = pair_bytes();
	return r;
}
datagen::LevelRecord outer_level()
{
	datagen::LevelRecord r = pair_level();
	datagen::LevelNestedLevelRecord nested;
	nested.level = datagen::id64("levels/pair");
	r.nested_levels = {nested};
	return r;
}

class LuaEntities : public test::LuaApplication {
protected:
	void SetUp() override
	{
		const std::string material = text(datagen::material_resource({}));
		start(test::lua_game({{"things/pair.entity", text(pair_bytes())},
		                      {"things/armed.entity", text(armed_bytes())},
		                      {"levels/pair.level", text(datagen::level_blob(pair_level()))},
		                      {"levels/outer.level", text(datagen::level_blob(outer_level()))},
		                      {"core/editor_slave/prototype.material", material},
		                      {"core/editor_slave/volume.material", material}},
		                     test::lua_settings(),
		                     "entity things/pair\nentity things/armed\nlevel levels/pair\nlevel levels/outer\n"
		                     "material core/editor_slave/prototype\nmaterial core/editor_slave/volume\n"));
		ASSERT_EQ("", run("w = Application.new_world() tc = EntityManager.transform_component(w) "
		                  "function xyz(v) return string.format('%g %g %g', Vector3.x(v), Vector3.y(v), Vector3.z(v)) end"));
	}

	struct Refusal {
		const char* call;
		const char* error;
	};
	// Each call raises an error holding its text.
	void expect_errors(std::initializer_list<Refusal> cases)
	{
		for (const Refusal& c : cases) {
			const std::string error = run(c.call);
			EXPECT_NE(std::string::npos, error.find(c.error)) << c.call << ": " << error;
		}
	}
};

TEST_F(LuaEntities, EntitiesAreMadeNamedAndDestroyed)
{
	EXPECT_EQ("true", eval("(function() e = EntityManager.create(w) return EntityManager.alive(e) end)()"));
	EXPECT_EQ("", eval("EntityManager.debug_name(e)"));
	EXPECT_EQ("", run("EntityManager.set_debug_name(e, string.rep('x', 31))"));
	EXPECT_EQ(std::string(31, 'x'), eval("EntityManager.debug_name(e)"));
	EXPECT_NE(std::string::npos, run("EntityManager.set_debug_name(e, string.rep('x', 32))").find("Name too long"));
	EXPECT_EQ("", run("EntityManager.destroy(e)"));
	EXPECT_EQ("false", eval("EntityManager.alive(e)"));
	EXPECT_NE(std::string::npos, run("EntityManager.destroy({})").find("Entity"));
	EXPECT_EQ("", run("free = EntityManager.create()"));
	EXPECT_EQ("true", eval("EntityManager.alive(free)"));
}

// The text of an entity names it by its debug name, its index and its
// generation, and says when it is gone: a script that kept a handle sees
// which entity it was.
TEST_F(LuaEntities, TheGlobalTostringNamesAnEntityAndSaysWhenItIsGone)
{
	ASSERT_EQ("", run("named = EntityManager.create(w) EntityManager.set_debug_name(named, 'hero') "
	                  "plain = EntityManager.create(w) "
	                  "gone = EntityManager.create(w) EntityManager.set_debug_name(gone, 'ghost') "
	                  "plain_gone = EntityManager.create() "
	                  "EntityManager.destroy(gone) EntityManager.destroy(plain_gone) "
	                  "spawned = EntityManager.spawn(w, 'things/pair')"));
	const auto handle = [&](const char* global) {
		lua_getglobal(lua->L, global);
		const Entity e = LuaStack(lua->L).get_entity(-1);
		lua_pop(lua->L, 1);
		return std::to_string(e.index()) + ":" + std::to_string(e.generation());
	};
	for (const auto& [value, text] : std::vector<std::pair<const char*, std::string>>{
	         {"named", "[Entity \"hero\" " + handle("named") + "]"},
	         {"plain", "[Entity " + handle("plain") + "]"},
	         {"gone", "[Entity \"ghost\" " + handle("gone") + " (deleted)]"},
	         {"plain_gone", "[Entity " + handle("plain_gone") + " (deleted)]"},
	         // An entity resource's names are its entities' debug names.
	         {"spawned", "[Entity \"root\" " + handle("spawned") + "]"},
	     })
		EXPECT_EQ(text, eval(std::string("tostring(") + value + ")")) << value;
}

TEST_F(LuaEntities, AStaleHandleIsRefusedEvenOnceItsIndexIsReused)
{
	ASSERT_EQ("", run("first = EntityManager.create() EntityManager.destroy(first) "
	                  "for i = 1, 1100 do EntityManager.destroy(EntityManager.create()) end "
	                  "reused = EntityManager.create()"));
	// The loop pushed the first index far enough through the free queue that it
	// came back; the old handle still names the old life.
	EXPECT_EQ("false true", eval("tostring(EntityManager.alive(first)) .. ' ' .. tostring(EntityManager.alive(reused))"));
	EXPECT_NE(std::string::npos, run("EntityManager.destroy(first)").find("Entity is not alive"));
	EXPECT_EQ("true", eval("EntityManager.alive(reused)"));
	EXPECT_NE(std::string::npos, run("EntityManager.destroy(first)").find("Entity is not alive"));
}

TEST_F(LuaEntities, SpawnedEntitiesArePlacedAndLinked)
{
	ASSERT_EQ("", run("root = EntityManager.spawn(w, 'things/pair', Vector3(1, 2, 3))"));
	EXPECT_EQ("root", eval("EntityManager.debug_name(root)"));
	EXPECT_EQ("1 2 3", eval("xyz(TransformComponent.world_position(tc, root))"));
	EXPECT_EQ("1", eval("#TransformComponent.children(tc, root)"));
	EXPECT_EQ("child", eval("EntityManager.debug_name(TransformComponent.children(tc, root)[1])"));
	EXPECT_EQ("1 3 3", eval("xyz(TransformComponent.world_position(tc, "
	                        "TransformComponent.children(tc, root)[1]))"));
	EXPECT_NE(std::string::npos, run("EntityManager.spawn(w, 'things/none')").find("Entity not found #ID["));
	EXPECT_EQ("0 0 0", eval("xyz(TransformComponent.world_position(tc, "
	                        "EntityManager.spawn(w, 'things/pair')))"));
}

// A world made without physics has nothing to spawn an actor with: the
// spawn is refused before any entity is made, as a level holding one is.
TEST_F(LuaEntities, AnActorIsSpawnedOnlyInAWorldWithPhysics)
{
	const unsigned creatable = entity_manager::get().num_creatable();
	char expected[128];
	snprintf(expected, sizeof(expected), "Entity things/armed is not spawned: Cannot spawn component type '#ID[%08x]'",
	         datagen::id32("actor"));
	EXPECT_NE(std::string::npos, run("bare = Application.new_world(Application.DISABLE_PHYSICS) "
	                                 "EntityManager.spawn(bare, 'things/armed')")
	                                 .find(expected));
	EXPECT_EQ(creatable, entity_manager::get().num_creatable());
	ASSERT_EQ("", run("pair = EntityManager.spawn(bare, 'things/pair') armed = EntityManager.spawn(w, 'things/armed')"));
	EXPECT_EQ("true", eval("EntityManager.alive(pair) and EntityManager.alive(armed)"));
}

TEST_F(LuaEntities, TransformsAreReadWrittenAndLinked)
{
	ASSERT_EQ("", run("a = EntityManager.create(w) b = EntityManager.create(w) "
	                  "TransformComponent.create(tc, a) TransformComponent.create(tc, b)"));
	EXPECT_EQ("0", eval("select('#', TransformComponent.parent(tc, b))"));
	EXPECT_EQ("0", eval("#TransformComponent.children(tc, a)"));
	EXPECT_EQ("", run("TransformComponent.set_local_position(tc, a, Vector3(5, 0, 0)) "
	                  "TransformComponent.link(tc, b, a, Vector3(0, 0, 2))"));
	EXPECT_EQ("5 0 2", eval("xyz(TransformComponent.world_position(tc, b))"));
	EXPECT_EQ("true", eval("TransformComponent.parent(tc, b) == a"));
	// A single vector after the parent is a position, never a scale.
	EXPECT_EQ("", run("TransformComponent.link(tc, b, a, Vector3(0, 3, 0))"));
	EXPECT_EQ("1 1 1", eval("xyz(TransformComponent.local_scale(tc, b))"));
	EXPECT_EQ("", run("TransformComponent.unlink(tc, b)"));
	EXPECT_EQ("5 3 0", eval("xyz(TransformComponent.local_position(tc, b))"));
	EXPECT_EQ("", run("TransformComponent.set_local_scale(tc, b, Vector3(2, 2, 2))"));
	EXPECT_EQ("2 2 2", eval("xyz(TransformComponent.local_scale(tc, b))"));

	EXPECT_EQ("", run("bare = EntityManager.create(w)"));
	for (const char* use : {"TransformComponent.local_position(tc, bare)", "TransformComponent.world_pose(tc, bare)",
	                        "TransformComponent.unlink(tc, bare)", "TransformComponent.link(tc, bare, a)"})
		EXPECT_NE(std::string::npos, run(use).find("Entity does not have a transform component")) << use;
	EXPECT_EQ("0", eval("#TransformComponent.children(tc, bare)"));
}

// Transforms that are not finite would reach every mesh and actor below the
// entity; a dead entity takes no component or name.
TEST_F(LuaEntities, TransformsThatAreNotFiniteAndDeadEntitiesAreRefused)
{
	ASSERT_EQ("", run("nan = 0 / 0 a = EntityManager.create(w) b = EntityManager.create(w) "
	                  "TransformComponent.create(tc, a) TransformComponent.create(tc, b) "
	                  "dead = EntityManager.create(w) EntityManager.destroy(dead)"));
	expect_errors({
	    {"TransformComponent.set_local_position(tc, a, Vector3(nan, 0, 0))", "(finite Vector3 expected, got (nan, 0, 0))"},
	    {"TransformComponent.set_local_rotation(tc, a, Quaternion.from_elements(0, 0, 1 / 0, 1))",
	     "(finite Quaternion expected, got (0, 0, inf, 1))"},
	    {"TransformComponent.set_local_scale(tc, a, Vector3(1, -1 / 0, 1))", "(finite Vector3 expected, got (1, -inf, 1))"},
	    {"TransformComponent.set_local_pose(tc, a, Matrix4x4(1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, nan))",
	     "(finite Matrix4x4 expected, got (1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, nan, 1))"},
	    {"TransformComponent.link(tc, b, a, Vector3(0, 0, 0), Quaternion.identity(), Vector3(nan, 1, 1))",
	     "(finite Vector3 expected, got (nan, 1, 1))"},
	    {"EntityManager.spawn(w, 'things/pair', Vector3(0, nan, 0))", "(finite Vector3 expected, got (0, nan, 0))"},
	    {"TransformComponent.create(tc, dead)", "Entity is not alive"},
	    {"EntityManager.set_debug_name(dead, 'ghost')", "Entity is not alive"},
	});
	EXPECT_EQ("0 0 0", eval("xyz(TransformComponent.local_position(tc, a))"));
	EXPECT_EQ("0", eval("select('#', TransformComponent.parent(tc, b))"));
}

// The engine's entities run out past four million: a script that asks for
// more than are left is refused before any is made.
TEST_F(LuaEntities, EntitiesPastWhatTheEngineHoldsAreRefused)
{
	EntityManager& em = entity_manager::get();
	static const int owner = 0;
	while (em.num_creatable() > 3)
		em.create(&owner);
	expect_errors({
	    {"World.load_level(w, 'levels/outer')", "Level levels/outer is not loaded: it holds 4 entities and the engine has room for 3 more"},
	    {"EntityManager.spawn(w, 'things/pair') EntityManager.spawn(w, 'things/pair')",
	     "Entity things/pair is not spawned: it holds 2 entities and the engine has room for 1 more"},
	    {"World.load_level(w, 'levels/pair')", "Level levels/pair is not loaded: it holds 2 entities and the engine has room for 1 more"},
	    {"EntityManager.create(w) EntityManager.create(w)", "No entity is created: the engine has room for no more"},
	});
	EXPECT_EQ(0u, em.num_creatable());
	EXPECT_EQ("0", eval("#World.levels(w)"));
}

TEST_F(LuaEntities, AComponentOfAReleasedWorldIsRefused)
{
	ASSERT_EQ("", run("e = EntityManager.create(w) TransformComponent.create(tc, e) Application.release_world(w)"));
	EXPECT_EQ("false", eval("EntityManager.alive(e)"));
	EXPECT_NE(std::string::npos, run("TransformComponent.create(tc, e)").find("TransformComponent has been released"));
}

}  // namespace
}  // namespace kelvaron
