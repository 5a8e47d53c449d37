#include "application/script/interface/script_live_objects.h"

#include "application/application.h"
#include "application/application_globals.h"
#include "application/gui/gui.h"
#include "application/gui/gui_world.h"
#include "application/level/level.h"
#include "application/rendering/lod_object.h"
#include "application/rendering/shading_environment.h"
#include "application/script/interface/if_application_functions.h"
#include "application/script/interface/script_render_objects.h"
#include "application/script/lua_type_checks.h"
#include "application/terrain/terrain_object.h"
#include "application/world/unit.h"
#include "application/world/unit_reference.h"
#include "application/world/world.h"
#include "engine/mover/mover.h"
#include "engine/physics/physics_world.h"
#include "engine/scene/mesh_object.h"
#include "engine/vector_field/vector_fields.h"
#include "foundation/collection/array.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/resource/resource_manager.h"
#include "foundation/utility/script_type_markers.h"

#include <cstdint>

namespace kelvaron::script_live_objects {

namespace script_live_objects_internal {

// True as soon as f is true for one of the application's worlds, the debug
// world last: scripts hold the game's objects far more often.
template <class F>
bool any_world(F&& f)
{
	Application* app = application_globals::application();
	if (!app)
		return false;
	for (World* w : app->worlds())
		if (f(*w))
			return true;
	if (World* debug = app->debug_world())
		if (f(*debug))
			return true;
	return false;
}

template <class F>
bool any_unit(F&& f)
{
	return any_world([&](World& w) {
		for (unsigned i = 0; i < w.num_units(); ++i)
			if (f(*w.unit(static_cast<int>(i))))
				return true;
		return false;
	});
}

// Where each of the last objects found among the units' own was found. A
// script calls with the same few objects again and again: the unit found
// last time, still alive and still holding the object, answers at once;
// only an object it no longer holds is looked for among all units again.
struct Found {
	const void* p;
	unsigned kind;
	UnitReference unit;
};
constexpr unsigned FOUND_SLOTS = 1024;
Found found_in[FOUND_SLOTS];

// Whether p is an object of one of the units, of the kind (any small
// number, telling the kinds' entries apart) that `holds` looks for.
template <class Holds>
bool unit_object(const void* p, unsigned kind, Holds&& holds)
{
	const uintptr_t a = reinterpret_cast<uintptr_t>(p);
	Found& f = found_in[((a >> 4) ^ (a >> 14) ^ kind) % FOUND_SLOTS];
	if (f.p == p && f.kind == kind)
		if (Unit* u = unit_reference::dereference(f.unit))
			if (holds(*u))
				return true;
	return any_unit([&](Unit& u) {
		if (!holds(u))
			return false;
		f = Found{p, kind, u.reference()};
		return true;
	});
}

template <class F>
bool any_physics_world(F&& f)
{
	return any_world([&](World& w) { return w.has_physics() && f(*w.physics_world()); });
}

bool actor(lua_State*, const void* p)
{
	return any_physics_world([&](PhysicsWorld& w) {
		ActorConnectorCollection& c = w.actors();
		return c.holds(p) && c.is_live(static_cast<const ActorConnector*>(p));
	});
}

bool vehicle(lua_State*, const void* p)
{
	return any_physics_world([&](PhysicsWorld& w) {
		VehicleConnectorCollection& c = w.vehicles();
		return c.holds(p) && c.is_live(static_cast<const VehicleConnector*>(p));
	});
}

bool mover(lua_State*, const void* p)
{
	return any_physics_world([&](PhysicsWorld& w) {
		MoverCollection& c = w.movers();
		return c.holds(p) && c.is_live(static_cast<const Mover*>(p));
	});
}

bool vector_field(lua_State*, const void* p)
{
	return any_world([&](World& w) { return w.vector_fields() && w.vector_fields()->holds(p); });
}

// One of the unit's objects that `count` and `at` list is p.
template <class Count, class At>
bool unit_holds(Unit& u, const void* p, Count count, At at)
{
	for (unsigned i = 0; i < (u.*count)(); ++i)
		if ((u.*at)(static_cast<int>(i)) == p)
			return true;
	return false;
}

bool camera(lua_State*, const void* p)
{
	return unit_object(p, 0, [&](Unit& u) { return unit_holds(u, p, &Unit::num_cameras, &Unit::camera); });
}

bool light(lua_State*, const void* p)
{
	return unit_object(p, 1, [&](Unit& u) { return unit_holds(u, p, &Unit::num_lights, &Unit::light); });
}

bool mesh_object(lua_State*, const void* p)
{
	return unit_object(p, 2, [&](Unit& u) { return unit_holds(u, p, &Unit::num_meshes, &Unit::mesh); });
}

bool lod_object(lua_State*, const void* p)
{
	return unit_object(p, 3, [&](Unit& u) { return unit_holds(u, p, &Unit::num_lod_objects, &Unit::lod_object); });
}

bool terrain_object(lua_State*, const void* p)
{
	return unit_object(p, 4, [&](Unit& u) { return unit_holds(u, p, &Unit::num_terrains, &Unit::terrain); });
}

// A LOD object's bounds reach scripts as the address of its member.
bool bounding_volume(lua_State*, const void* p)
{
	return unit_object(p, 5, [&](Unit& u) {
		for (unsigned i = 0; i < u.num_lod_objects(); ++i)
			if (&u.lod_object(static_cast<int>(i))->script_bounding_volume() == p)
				return true;
		return false;
	});
}

bool gui(lua_State*, const void* p)
{
	return any_world([&](World& w) {
		if (GuiWorld* gw = w.gui_world())
			for (const Gui* g : gw->guis())
				if (g == p)
					return true;
		return false;
	});
}

bool line_object(lua_State*, const void* p)
{
	return any_world([&](World& w) { return script_render_objects::holds_line_object(w, p); });
}

bool viewport(lua_State*, const void* p)
{
	return any_world([&](World& w) {
		for (unsigned i = 0; i < w.num_viewports(); ++i)
			if (w.viewport(i) == p)
				return true;
		return false;
	});
}

bool shading_environment(lua_State*, const void* p)
{
	return any_world([&](World& w) {
		for (unsigned i = 0; i < w.num_shading_environments(); ++i)
			if (w.shading_environment(i) == p)
				return true;
		return false;
	});
}

// Every level of every world, nested ones included.
template <class F>
bool any_level(F&& f)
{
	return any_world([&](World& w) {
		for (unsigned i = 0; i < w.num_levels(); ++i)
			if (any_level_in(*w.level(static_cast<int>(i)), f))
				return true;
		return false;
	});
}

bool level(lua_State*, const void* p)
{
	return any_level([&](Level& l) { return &l == p; });
}

// A level's own mesh, or one a world merged; the meshes scripts make from
// level resources have their module's own test.
bool navigation_mesh(lua_State*, const void* p)
{
	return any_level([&](Level& l) { return &l.navigation_mesh() == p; }) ||
	       any_world([&](World& w) { return w.owns_navigation_mesh(static_cast<const navigation::Mesh*>(p)); });
}

template <class Map>
bool map_holds(const Map& materials, const void* p)
{
	for (const auto& entry : materials)
		if (entry.second == p)
			return true;
	return false;
}

// Materials belong to GUIs, shading environments, meshes and terrains.
bool material(lua_State*, const void* p)
{
	const bool of_worlds = any_world([&](World& w) {
		if (GuiWorld* gw = w.gui_world())
			for (const Gui* g : gw->guis())
				if (g->init().cloned_materials && map_holds(*g->init().cloned_materials, p))
					return true;
		for (unsigned i = 0; i < w.num_shading_environments(); ++i)
			if (w.shading_environment(i)->holds_material(p))
				return true;
		return false;
	});
	return of_worlds || unit_object(p, 6, [&](Unit& u) {
		       for (unsigned i = 0; i < u.num_meshes(); ++i)
			       for (const Material* m : u.mesh(static_cast<int>(i))->materials())
				       if (m == p)
					       return true;
		       for (unsigned i = 0; i < u.num_terrains(); ++i)
			       if (map_holds(u.terrain(static_cast<int>(i))->materials(), p))
				       return true;
		       return false;
	       });
}

bool mesh_builder(lua_State* L, const void* p) { return script_interface_application::is_live_mesh_builder(L, p); }

// Animation curves reach scripts as the resource itself, alive while it is loaded.
bool animation_curves(lua_State*, const void* p)
{
	Application* app = application_globals::application();
	ResourceManager* rm = app ? app->resource_manager() : nullptr;
	static const IdString64 type("animation_curves");
	if (!rm)
		return false;
	TempAllocatorWithStackBuffer<512> ta(memory_globals::thread_pool());
	Array<IdString64> names(ta);
	rm->loaded_resources(type, names);
	for (const IdString64& name : names)
		if (rm->get_raw(type, name) == p)
			return true;
	return false;
}

}  // namespace script_live_objects_internal

void add_live_tests()
{
	using namespace script_live_objects_internal;
	namespace m = script_type_markers;
	struct Kind {
		unsigned marker;
		lua_type_checks::LiveTest test;
	};
	const Kind kinds[] = {
	    {m::ACTOR_MARKER, &actor},
	    {m::VEHICLE_MARKER, &vehicle},
	    {m::MOVER_MARKER, &mover},
	    {m::VECTOR_FIELD_MARKER, &vector_field},
	    {m::CAMERA_MARKER, &camera},
	    {m::LIGHT_MARKER, &light},
	    {m::MESH_OBJECT_MARKER, &mesh_object},
	    {m::LOD_OBJECT_MARKER, &lod_object},
	    {m::BOUNDING_VOLUME_MARKER, &bounding_volume},
	    {m::TERRAIN_OBJECT_MARKER, &terrain_object},
	    {m::GUI_MARKER, &gui},
	    {m::LINEOBJECT_MARKER, &line_object},
	    {m::VIEWPORT_MARKER, &viewport},
	    {m::SHADING_ENVIRONMENT_MARKER, &shading_environment},
	    {m::LEVEL_MARKER, &level},
	    {m::NAVIGATION_MESH_MARKER, &navigation_mesh},
	    {m::MATERIAL_MARKER, &material},
	    {m::MESH_BUILDER_MARKER, &mesh_builder},
	    {m::ANIMATION_CURVES_RESOURCE_MARKER, &animation_curves},
	};
	for (const Kind& k : kinds)
		lua_type_checks::add_live_test(k.marker, k.test);
}

}  // namespace kelvaron::script_live_objects
