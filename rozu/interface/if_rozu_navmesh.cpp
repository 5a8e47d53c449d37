/*
 * Lets scripts create, draw and release navigation mesh sets made from resources, and publishes
 * the polygon flags as Lua numbers. A set is registered as three live objects: itself, the Detour
 * mesh inside it and the resource data it was made from; release takes out the same three. It is
 * also linked to its world, so once the world is gone drawing raises an error while release still
 * works.
 */
#include "application/application.h"
#include "application/script/interface/if_world_functions.h"
#include "application/script/lua_environment.h"
#include "application/script/lua_stack.h"
#include "foundation/collection/id_string.h"
#include "foundation/error/log.h"
#include "foundation/resource/resource_manager.h"
#include "foundation/resource/sized_resource.h"
#include "rozu/interface/rozu_live_objects.h"
#include "rozu/interface/rozu_script_interface.h"
#include "rozu/rozu.h"
#include "rozu/rozu_navmesh_query.h"

namespace kelvaron {

namespace if_rozu_navmesh_internal {

const char* const MODULE = "RozuNavmesh";
const char* const FLAGS_MODULE = "Rozu";

Application* rozu_application = nullptr;
Allocator* rozu_navmesh_allocator = nullptr;

// The lookup without the world test, for release, which has to work after the world went.
RozuNavMesh& live_navmesh(LuaStack& stack, int i)
{
	return *static_cast<RozuNavMesh*>(rozu_live_objects::get(stack, i, rozu_live_objects::NAVMESH));
}

// A mesh whose world went first is only released.
RozuNavMesh& navmesh_argument(LuaStack& stack, int i)
{
	RozuNavMesh& navmesh = live_navmesh(stack, i);
	if (rozu_live_objects::world_gone(stack, i))
		luaL_error(stack.state(), "World has been released");
	return navmesh;
}

// Takes the world and the resource's name. Whatever goes wrong with the resource is settled before
// anything is registered, so a refused set leaves nothing to undo.
int create(lua_State* L)
{
	LuaStack stack(L);
	World& world = script_interface_world::world_argument(stack, 1);
	const IdString64 name = stack.get_resource_id(2);
	SizedResource* resource = nullptr;
	const rozu_live_objects::Lookup found = rozu_live_objects::unused_resource(
	    L, *rozu_application->resource_manager(), "rozu", name, "navigation mesh set", resource);
	// The script can tell the two cases apart by the number of results: none at all here, one nil
	// below.
	if (found == rozu_live_objects::Lookup::MISSING)
		return 0;
	if (found == rozu_live_objects::Lookup::NOT_LOADED) {
		stack.push_nil();
		return 1;
	}
	RozuNavMesh* navmesh = rozu_navmesh_create(*rozu_navmesh_allocator, &world, resource->data(), resource->size);
	if (!navmesh) {
		// The bytes come from outside: a script that gets nil is told why.
		logging::error("Rozu", "Navigation mesh set %s is refused: its data is no navigation mesh set Detour can take",
		               name.to_id_hex());
		stack.push_nil();
		return 1;
	}
	rozu_navmesh_init(navmesh);
	rozu_live_objects::add(L, rozu_live_objects::NAVMESH, navmesh);
	// The inner mesh is registered in its own right because crowds and queries refer to it
	// directly and ask whether it is still live.
	rozu_live_objects::add(L, rozu_live_objects::DETOUR_NAVMESH, rozu_navmesh_navmesh(navmesh));
	rozu_live_objects::add(L, rozu_live_objects::RESOURCE, resource->data());
	stack.push_pointer(navmesh);
	rozu_live_objects::link_world(stack, 1);
	return 1;
}

int release(lua_State* L)
{
	LuaStack stack(L);
	RozuNavMesh& navmesh = live_navmesh(stack, 1);
	// A set that outlived its world is made to forget it before the destroy below. The question
	// has to come before unlink_world, which takes away the link it is about.
	if (rozu_live_objects::world_gone(stack, 1))
		rozu_navmesh_forget_world(&navmesh);
	rozu_live_objects::unlink_world(stack, 1);
	rozu_live_objects::remove(L, rozu_live_objects::NAVMESH, &navmesh);
	// The mesh and the resource address are read out of the set, so these removals have to come
	// before the destroy.
	rozu_live_objects::remove(L, rozu_live_objects::DETOUR_NAVMESH, rozu_navmesh_navmesh(&navmesh));
	rozu_live_objects::remove(L, rozu_live_objects::RESOURCE, &navmesh.rozu_resource);
	rozu_navmesh_destroy(&navmesh);
	return 0;
}

int render(lua_State* L)
{
	LuaStack stack(L);
	rozu_navmesh_render(&navmesh_argument(stack, 1));
	return 0;
}

// Hands out the mesh that RozuCrowd.create and RozuNavmeshQuery.create take. It still belongs to
// the set: after the set's release, crowds and queries made from it raise errors.
int navmesh(lua_State* L)
{
	LuaStack stack(L);
	stack.push_pointer(rozu_navmesh_navmesh(&navmesh_argument(stack, 1)));
	return 1;
}

}  // namespace if_rozu_navmesh_internal

// Has to run before a script calls create, which dereferences both pointers.
void rozu_script_interface_load(LuaEnvironment& env, Application& application, Allocator& allocator)
{
	using namespace if_rozu_navmesh_internal;
	rozu_application = &application;
	rozu_navmesh_allocator = &allocator;
	env.add_module_function(MODULE, "create", &create);
	env.add_module_function(MODULE, "release", &release);
	env.add_module_function(MODULE, "render", &render);
	env.add_module_function(MODULE, "navmesh", &navmesh);

	// The flags go into a module of their own, so a script writes Rozu.POLYFLAG_WALK whether it
	// hands the flag to a crowd or to a query.
	env.set_module_number(FLAGS_MODULE, "POLYFLAG_INVALID", RozuNavmeshPolyFlags::INVALID);
	env.set_module_number(FLAGS_MODULE, "POLYFLAG_WALK", RozuNavmeshPolyFlags::WALK);
	env.set_module_number(FLAGS_MODULE, "POLYFLAG_ICE", RozuNavmeshPolyFlags::ICE);
	env.set_module_number(FLAGS_MODULE, "POLYFLAG_NOTELEPORT", RozuNavmeshPolyFlags::NOTELEPORT);
	env.set_module_number(FLAGS_MODULE, "POLYFLAG_BLOCK", RozuNavmeshPolyFlags::BLOCK);
	env.set_module_number(FLAGS_MODULE, "POLYFLAG_DISABLED", RozuNavmeshPolyFlags::DISABLED);
	env.set_module_number(FLAGS_MODULE, "POLYFLAG_BARRIER", RozuNavmeshPolyFlags::BARRIER);
	env.set_module_number(FLAGS_MODULE, "POLYFLAG_SHALLOW_WATER", RozuNavmeshPolyFlags::SHALLOW_WATER);
	env.set_module_number(FLAGS_MODULE, "POLYFLAG_MID_DEEP_WATER", RozuNavmeshPolyFlags::MID_DEEP_WATER);
	env.set_module_number(FLAGS_MODULE, "POLYFLAG_DEEP_WATER", RozuNavmeshPolyFlags::DEEP_WATER);
	env.set_module_number(FLAGS_MODULE, "POLYFLAG_ALL", RozuNavmeshPolyFlags::ALL);
}

}  // namespace kelvaron
