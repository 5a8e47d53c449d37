// The "PhysicsWorld" module's functions besides its queries: actors of simple
// shapes that the world owns, gravity, wind from a vector field, waking the
// actors in a box, breaking joints, the observer and the world's debug
// drawing, and two deprecated kinematic switches.

#include "application/script/interface/if_physics_functions.h"
#include "application/script/lua_binding.h"
#include "application/script/lua_environment.h"
#include "application/script/lua_stack.h"
#include "application/world/unit.h"
#include "application/world/unit_resource.h"
#include "engine/physics/actor_connector.h"
#include "engine/physics/actor_desc.h"
#include "engine/physics/actor_resource.h"
#include "engine/physics/physics_limits.h"
#include "engine/physics/physics_properties.h"
#include "engine/physics/physics_world.h"
#include "foundation/error/log.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace kelvaron::script_interface_physics {

namespace if_physics_world_control_internal {

// Each function here has the same outline: read and check the arguments on the Lua stack, raise a
// Lua error for what does not fit, then hand the work to the PhysicsWorld or the actor. The four
// spawn functions share one routine that builds a description with a single shape, creates the
// actor and makes the world its owner. That ownership is what destroy later asks for, so the two
// must stay in step. Collision filters and joint partners named by scripts are resolved by small
// helpers before the world is touched. The two load functions at the end put everything into the
// Lua module "PhysicsWorld".
enum class Kind { SPHERE, CAPSULE, BOX, PLANE };

int set_kinematic(lua_State* L)
{
	// Logged before any argument is read, so the notice appears even when the call goes on to
	// raise an error.
	logging::warning("Lua", "PhysicsWorld.set_kinematic() is deprecated, use Actor.set_kinematic() instead.");
	LuaStack stack(L);
	// The world is read only to check the argument; the switch itself acts on the actor alone.
	physics_world_argument(stack, 1);
	ActorConnector& a = actor_argument(stack, 2);
	// Only a real boolean is taken from the third argument: left out, nil or a number such as 0,
	// it counts as true.
	const bool kinematic = stack.is_bool(3) ? stack.to_boolean(3) : true;
	if (!a.is_dynamic())
		return luaL_error(L, "Actor must be a rigid dynamic.");
	a.set_kinematic(kinematic);
	return 0;
}

int clear_kinematic(lua_State* L)
{
	logging::warning("Lua", "PhysicsWorld.clear_kinematic() is deprecated, use Actor.set_kinematic(false) instead.");
	LuaStack stack(L);
	physics_world_argument(stack, 1);
	ActorConnector& a = actor_argument(stack, 2);
	// Checked as in set_kinematic(), so a static actor raises an error and never reaches the
	// switch.
	if (!a.is_dynamic())
		return luaL_error(L, "Actor must be a rigid dynamic.");
	a.set_kinematic(false);
	return 0;
}

// The three template names after the sizes, when there are exactly three;
// a name the properties lack is a Lua error rather than the properties'
// fatal report.
struct Templates {
	ActorProperties actor;
	ShapeProperties shape;
	MaterialProperties material;
	// Without template names the shape collides with everything. Once a shape template is loaded
	// it replaces the whole struct, this filter included.
	Templates() { shape.collision_filter = CollisionFilter(CollisionFilter::COLLIDES_WITH_ALL()); }
};

Templates templates(LuaStack& stack, int first)
{
	Templates t;
	// The names count only when they end the argument list exactly. For a sphere first is 4, so
	// six values are needed: world, position, radius and three names. With any other count the
	// defaults are returned and names that were given are not looked at.
	if (stack.size() != first + 2)
		return t;
	const IdString32 actor = stack.get_id_string_32(first);
	const IdString32 shape = stack.get_id_string_32(first + 1);
	const IdString32 material = stack.get_id_string_32(first + 2);
	// Must come before global() is used. luaL_error does not return, so the lines after each check
	// can rely on what it tested.
	if (!physics_properties::has_global())
		luaL_error(stack.state(), "No physics properties are loaded");
	const PhysicsProperties& p = physics_properties::global();
	if (!p.has_actor_properties(actor))
		luaL_error(stack.state(), "No such actor template %s", stack.get_cstring(first));
	if (!p.has_shape_properties(shape))
		luaL_error(stack.state(), "No such shape template %s", stack.get_cstring(first + 1));
	if (!p.has_material_properties(material))
		luaL_error(stack.state(), "No such material template %s", stack.get_cstring(first + 2));
	// Copied only after all three names have been found, so a result never mixes templates with
	// defaults.
	t.actor = p.actor_properties(actor);
	t.shape = p.shape_properties(shape);
	t.material = p.material_properties(material);
	return t;
}

// The kit turns its plane onto the normal, which must have a direction:
// handed on at unit length.
Vector3 plane_normal(LuaStack& stack, int i)
{
	const Vector3& n = position_argument(stack, i);
	// Summed in doubles because the square of a very small or very large float would underflow to
	// 0 or overflow in single precision. A normal of (0, 0, 5) has l = 5 and comes back as (0, 0,
	// 1).
	const double l = std::sqrt(double(n.x) * n.x + double(n.y) * n.y + double(n.z) * n.z);
	// Written as a negation so that a length that is not a number is refused as well, before the
	// division below.
	if (!(l > 0.0))
		luaL_argerror(stack.state(), stack.index(i), "plane normal of a length above 0 expected, got (0, 0, 0)");
	return Vector3{float(n.x / l), float(n.y / l), float(n.z / l)};
}

// The kind decides which arguments are read and which single shape is added; creation and
// ownership are common to all four. Arguments are read inside each case because the templates
// start one place later for the capsule, at 5, after its height.
int spawn(lua_State* L, Kind kind)
{
	LuaStack stack(L);
	PhysicsWorld& world = physics_world_argument(stack, 1);
	// Only the translation is filled in, so the actor starts without rotation: a box has its sides
	// along the world's axes, and a plane's tilt comes from its normal alone.
	Matrix4x4 pose = matrix4x4_identity();
	translation(pose) = position_argument(stack, 2);
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	ActorDesc desc(ta);
	const char* name = nullptr;
	const char* context = nullptr;
	switch (kind) {
	case Kind::SPHERE: {
		const float radius = size_argument(stack, 3);
		const Templates t = templates(stack, 4);
		desc.actor() = t.actor;
		desc.add_sphere(radius, t.material, t.shape);
		name = "sphere";
		context = "PhysicsWorld.spawn_sphere()";
		break;
	}
	case Kind::CAPSULE: {
		const float radius = size_argument(stack, 3);
		// The length between the centres of the two caps, which may be none.
		const float height = stack.get_float_in(4, 0.0f, 2.0f * physics_limits::MAX_SIZE);
		const Templates t = templates(stack, 5);
		desc.actor() = t.actor;
		desc.add_capsule(radius, height, t.material, t.shape);
		name = "capsule";
		context = "PhysicsWorld.spawn_capsule()";
		break;
	}
	case Kind::BOX: {
		const Vector3 half_extents = extents_argument(stack, 3);
		const Templates t = templates(stack, 4);
		desc.actor() = t.actor;
		desc.add_box(half_extents, t.material, t.shape);
		name = "box";
		context = "PhysicsWorld.spawn_box()";
		break;
	}
	case Kind::PLANE: {
		const Vector3 normal = plane_normal(stack, 3);
		const Templates t = templates(stack, 4);
		desc.actor() = t.actor;
		desc.add_plane(normal, t.material, t.shape);
		name = "plane";
		context = "PhysicsWorld.spawn_plane()";
		break;
	}
	}
	// Each case above has added exactly one shape, so shape 0 exists and its flags are the ones to
	// start from. A new kind must add its shape before this point.
	IInitialShapeState* state = world.allocator().make_new<ShapeFlagsInitialShapeState>(desc.shape(0).shape.flags);
	ActorConnector* actor =
	    world.create_actor(desc, state, pose, nullptr, nullptr, IdString32(name), IdString64(context));
	// Makes the actor pass the owns() test in destroy(); without it a script could not remove what
	// it spawned.
	world.take_ownership(*actor);
	stack.push_object(actor);
	return 1;
}

int spawn_sphere(lua_State* L) { return spawn(L, Kind::SPHERE); }
int spawn_capsule(lua_State* L) { return spawn(L, Kind::CAPSULE); }
int spawn_box(lua_State* L) { return spawn(L, Kind::BOX); }
int spawn_plane(lua_State* L) { return spawn(L, Kind::PLANE); }

int destroy(lua_State* L)
{
	LuaStack stack(L);
	PhysicsWorld& world = physics_world_argument(stack, 1);
	ActorConnector& a = actor_argument(stack, 2);
	// Asked first so that the script is pointed to the Unit function instead of getting the
	// general ownership error below.
	if (a.unit())
		return luaL_error(L, "Attemted to destroy Unit-owned actor using PhysicsWorld.destroy(). Use "
		                     "Unit.destroy_actor() to destroy actors inside Units.");
	// A level's actors, or another world's, are not this world's to release.
	if (&a.world() != &world || !world.owns(a))
		return luaL_error(L, "The actor is not owned by this PhysicsWorld");
	// The reverse of spawn(): the world's claim is dropped while the actor still exists, and only
	// then is the actor released.
	world.relinquish_ownership(a);
	world.release_actor(a);
	return 0;
}

int set_debug_draw(lua_State* L)
{
	LuaStack stack(L);
	PhysicsWorld& world = physics_world_argument(stack, 1);
	world.set_debug_draw(stack.get_bool(2));
	return 0;
}

int set_gravity(lua_State* L)
{
	LuaStack stack(L);
	PhysicsWorld& world = physics_world_argument(stack, 1);
	const Vector3& g = stack.get_finite_vector3(2);
	// The limit applies to the length of the vector, not to each component. The negated comparison
	// also refuses a length that is not a number. luaL_argerror does not return, so the old
	// gravity stays in force after an error.
	if (!(length(g) <= physics_limits::MAX_ACCELERATION)) {
		char text[200];
		snprintf(text, sizeof(text), "gravity of at most %g m/s^2 expected, got (%.9g, %.9g, %.9g)",
		         double(physics_limits::MAX_ACCELERATION), double(g.x), double(g.y), double(g.z));
		luaL_argerror(L, stack.index(2), text);
	}
	world.set_gravity(g);
	return 0;
}

// Turns a filter's name into the filter; an unknown name raises an error, so callers never go on
// with a default one.
CollisionFilter named_filter(LuaStack& stack, int i)
{
	const char* name = stack.get_cstring(i);
	CollisionFilter filter;
	if (!find_collision_filter(name, filter))
		luaL_error(stack.state(), "Unknown colllision filter %s", name);
	return filter;
}

int apply_wind(lua_State* L)
{
	LuaStack stack(L);
	PhysicsWorld& world = physics_world_argument(stack, 1);
	const VectorField& field = vector_field_argument(stack, 2);
	// The filter is resolved while the arguments are evaluated, so an unknown name raises before
	// any wind is applied.
	world.apply_wind(field, named_filter(stack, 3));
	return 0;
}

int wake_actors(lua_State* L)
{
	LuaStack stack(L);
	PhysicsWorld& world = physics_world_argument(stack, 1);
	OverlapFilter filter;
	filter.filter = named_filter(stack, 2);
	// Narrows the overlap to dynamic actors, the only ones the loop below wakes.
	filter.types = QueryFilter::DYNAMICS;
	const Vector3 min = position_argument(stack, 3);
	const Vector3 max = position_argument(stack, 4);
	OverlapShape shape;
	shape.type = OverlapShape::AABB;
	// The corners become a centre and half extents: min (0, 0, 0) and max (4, 2, 2) give the
	// centre (2, 1, 1) and the size (2, 1, 1).
	translation(shape.tm) = (min + max) * 0.5f;
	shape.size = (max - min) * 0.5f;
	// The kit tests no box without a size, nor one turned inside out.
	if (!(shape.size.x > 0.0f && shape.size.y > 0.0f && shape.size.z > 0.0f))
		return luaL_error(L, "wake_actors: max (%f, %f, %f) must lie above min (%f, %f, %f) on every axis", double(max.x),
		                  double(max.y), double(max.z), double(min.x), double(min.y), double(min.z));
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	OverlapResult result(ta);
	world.overlap(shape, filter, result);
	// The results are references that have to be resolved through the world; one that resolves to
	// null is passed over.
	for (unsigned i = 0; i < result.actors.size(); ++i)
		if (ActorConnector* a = dereference(world, result.actors[i]))
			if (a->is_dynamic())
				a->wake_up();
	return 0;
}

// The slot of the actor of the unit at i named at i + 1; false when the unit
// has none of that name.
bool named_slot(LuaStack& stack, int i, Unit*& unit, unsigned& slot)
{
	unit = stack.get_unit(i);
	// A name that is not found shows as a slot at or past num_actors(), which the next line tests.
	// Such a slot must not be used as an index.
	slot = unit->find_actor(stack.get_id_string_32(i + 1));
	return slot < unit->num_actors();
}

// The slot's index in the unit's level physics data; the unit's own actors
// come first in its slots and have none.
unsigned level_physics_index(LuaStack& stack, int i, Unit& unit, unsigned slot)
{
	const unsigned own = unit.resource() ? unit.resource()->actors().size() : 0;
	// The first test also protects the subtraction, which is unsigned and would wrap for a slot
	// below own. With 2 actors of the unit's own, slot 3 becomes index 1, while slot 1 raises the
	// error.
	if (slot < own || !unit.physics_scene_objects().is_instantiated() ||
	    slot - own >= unit.physics_scene_objects().actor_count())
		luaL_error(stack.state(), "Actor %s of unit %s is not an actor of its level physics data",
		           stack.get_cstring(i + 1), IdString64(actor_connector::unit_name(&unit)).to_string());
	return slot - own;
}

int break_joints(lua_State* L)
{
	LuaStack stack(L);
	PhysicsWorld& world = physics_world_argument(stack, 1);
	// Three values mean the world and two actors. Any other count is read as the world followed by
	// two pairs of unit and actor name, at 2 and at 4.
	if (stack.size() == 3) {
		ActorConnector& a = actor_argument(stack, 2);
		ActorConnector& b = actor_argument(stack, 3);
		if (!a.is_dynamic() || !b.is_dynamic())
			return luaL_error(L, "Actor must be a rigid body.");
		world.break_joints(a, b);
		return 0;
	}
	Unit* unit_a = nullptr;
	Unit* unit_b = nullptr;
	unsigned slot_a = 0, slot_b = 0;
	const bool found_a = named_slot(stack, 2, unit_a, slot_a);
	// Both lookups are made before either result is judged, so the second pair's arguments are
	// read even when the first name is missing. A missing name ends the call quietly, whereas an
	// actor outside the level physics data raises an error below.
	if (!named_slot(stack, 4, unit_b, slot_b) || !found_a)
		return 0;
	const unsigned index_a = level_physics_index(stack, 2, *unit_a, slot_a);
	const unsigned index_b = level_physics_index(stack, 4, *unit_b, slot_b);
	world.break_joints(unit_a->physics_scene_objects(), index_a, unit_b->physics_scene_objects(), index_b);
	return 0;
}

int set_observer(lua_State* L)
{
	LuaStack stack(L);
	PhysicsWorld& world = physics_world_argument(stack, 1);
	world.set_observer(stack.get_finite_matrix4x4(2));
	return 0;
}

}  // namespace if_physics_world_control_internal

void load_physics_world_kinematics(LuaEnvironment& env)
{
	using namespace if_physics_world_control_internal;
	env.add_module_function("PhysicsWorld", "set_kinematic", &set_kinematic);
	env.add_module_function("PhysicsWorld", "clear_kinematic", &clear_kinematic);
}

void load_physics_world_control(LuaEnvironment& env)
{
	using namespace if_physics_world_control_internal;
	// The strings are the names scripts call, so renaming one breaks the scripts that use it.
	const lua_binding::ModuleFunction functions[] = {
	    {"spawn_sphere", &spawn_sphere},   {"spawn_capsule", &spawn_capsule},
	    {"spawn_box", &spawn_box},         {"spawn_plane", &spawn_plane},
	    {"destroy", &destroy},             {"set_debug_draw", &set_debug_draw},
	    {"set_gravity", &set_gravity},     {"apply_wind", &apply_wind},
	    {"wake_actors", &wake_actors},     {"break_joints", &break_joints},
	    {"set_observer", &set_observer},
	};
	lua_binding::add_module_functions(env, "PhysicsWorld", functions);
}

}  // namespace kelvaron::script_interface_physics
