// The "Actor" module (one physics actor: switches, body type, mass and
// damping, pose and teleport, velocities and impulses, sleep, unit and node,
// collision filter, drawing and a ray against it alone) and the "ActorBox"
// module, which keeps an actor across frames by its reference id.
//
// Body operations the physics layer refuses for an actor of the wrong kind
// are refused here first, as Lua errors with the physics layer's text, so a
// script never reaches the layer's assertion.

#include "application/script/interface/if_physics_functions.h"
#include "application/script/lua_binding.h"
#include "application/script/lua_environment.h"
#include "application/script/lua_stack.h"
#include "application/world/unit.h"
#include "application/world/world.h"
#include "engine/physics/actor_connector.h"
#include "engine/physics/physics_limits.h"
#include "engine/physics/physics_world.h"
#include "engine/scene/line_object.h"
#include "foundation/error/log.h"
#include "foundation/math/matrix3x3.h"
#include "foundation/math/quaternion.h"

#include <cmath>

namespace kelvaron::script_interface_physics {

namespace if_physics_actor_internal {

const char* const ACTOR = "Actor";
const char* const ACTOR_BOX = "ActorBox";

// A boxed actor: the store of its world and its reference there.
struct ActorBox {
	ActorConnectorCollection* collection = nullptr;
	ActorConnectorReference reference;
};

ActorConnector& actor(LuaStack& stack) { return actor_argument(stack, 1); }

ActorConnector& rigid_dynamic(LuaStack& stack)
{
	ActorConnector& a = actor(stack);
	if (!a.is_dynamic())
		luaL_error(stack.state(), "Actor must be a rigid dynamic.");
	return a;
}

// Statics are the only actors that are no rigid bodies.
ActorConnector& rigid_body(LuaStack& stack)
{
	ActorConnector& a = actor(stack);
	if (!a.is_dynamic())
		luaL_error(stack.state(), "Actor must be a rigid body.");
	return a;
}

// Switches the kit is told of only when they change.
template <bool (ActorConnector::*Is)() const, void (ActorConnector::*Set)(bool)>
void set_if_changed(ActorConnector& a, bool enabled)
{
	if (enabled != (a.*Is)())
		(a.*Set)(enabled);
}

void set_collision_and_queries(ActorConnector& a, bool enabled)
{
	set_if_changed<&ActorConnector::is_collision_enabled, &ActorConnector::set_collision_enabled>(a, enabled);
	set_if_changed<&ActorConnector::is_scene_query_enabled, &ActorConnector::set_scene_query_enabled>(a, enabled);
}

int set_kinematic(lua_State* L)
{
	LuaStack stack(L);
	ActorConnector& a = rigid_dynamic(stack);
	const bool kinematic = stack.get_bool(2);
	Unit* unit = a.unit();
	if (!kinematic && unit && a.node() >= 0 &&
	    static_cast<unsigned>(a.node()) < unit->scene_graph().num_nodes() &&
	    !unit->scene_graph().parent(a.node()).is_root()) {
		logging::warning("Lua",
		                 "Dynamic physics enabled for an object that is linked in the scene graph. This does not make "
		                 "sense. Unit: %s, Actor: %s",
		                 IdString64(actor_connector::unit_name(unit)).to_string(), a.name().to_string());
	}
	a.set_kinematic(kinematic);
	return 0;
}

// Shorter axes carry no direction: the physics layer puts the identity
// rotation in their place.
constexpr float MIN_AXIS_LENGTH = 1e-5f;

// The physics layer takes the lengths of the pose's axes for its scale and
// divides by them: a pose of values that are not finite, or too large for
// their squares to be, or with an axis too short to give a rotation, is
// refused with its text before anything moves.
void teleport(LuaStack& stack, ActorConnector& a, const Matrix4x4& m)
{
	for (float v : m.v)
		if (!(fabsf(v) <= physics_limits::MAX_COORDINATE))
			luaL_error(stack.state(), "Matrix for #ID[%08x] is not valid", a.name().id());
	for (int i = 0; i < 3; ++i)
		if (!(length(axis(m, i)) >= MIN_AXIS_LENGTH))
			luaL_error(stack.state(), "Matrix for #ID[%08x] is not valid", a.name().id());
	a.teleport_pose(m);
}

int teleport_position(lua_State* L)
{
	LuaStack stack(L);
	ActorConnector& a = actor(stack);
	Matrix4x4 m = a.pose();
	translation(m) = position_argument(stack, 2);
	teleport(stack, a, m);
	return 0;
}

int teleport_rotation(lua_State* L)
{
	LuaStack stack(L);
	const Quaternion q = rotation_argument(stack, 2);
	ActorConnector& a = actor(stack);
	// matrix3x3 takes the zero quaternion as the identity.
	const Matrix3x3 r = matrix3x3(q);
	Matrix4x4 m = matrix4x4_identity();
	axis(m, 0) = r.x;
	axis(m, 1) = r.y;
	axis(m, 2) = r.z;
	translation(m) = translation(a.pose());
	teleport(stack, a, m);
	return 0;
}

int teleport_pose(lua_State* L)
{
	LuaStack stack(L);
	const Matrix4x4 m = stack.get_finite_matrix4x4(2);
	teleport(stack, actor(stack), m);
	return 0;
}

int set_velocity(lua_State* L)
{
	LuaStack stack(L);
	ActorConnector& a = rigid_body(stack);
	const Vector3& v = stack.get_finite_vector3(2);
	check_speed(stack, 2, "velocity", v);
	a.set_velocity(v);
	return 0;
}

int set_angular_velocity(lua_State* L)
{
	LuaStack stack(L);
	ActorConnector& a = rigid_body(stack);
	const Vector3& w = stack.get_finite_vector3(2);
	check_spin(stack, 2, "angular velocity", w);
	a.set_angular_velocity(w);
	return 0;
}

int point_velocity(lua_State* L)
{
	LuaStack stack(L);
	ActorConnector& a = rigid_body(stack);
	stack.push_vector3(a.point_velocity(position_argument(stack, 2)));
	return 1;
}

// The functions of simulated bodies do nothing, reading nothing more, for
// other actors.
#define KV_PHYSICAL_ONLY(a)         \
	ActorConnector& a = actor(stack); \
	if (!a.is_physical())            \
		return 0

// An impulse at a point changes both velocities: each must stay what the
// physics can simulate.
void check_impulse_at(LuaStack& stack, int i, const char* what, const ActorConnector& a, const Vector3& impulse,
                      const Vector3& at)
{
	const ActorConnector::Velocities after = a.velocities_after_impulse(impulse, at);
	check_speed(stack, i, what, after.linear);
	check_spin(stack, i, what, after.angular);
}

int add_impulse(lua_State* L)
{
	LuaStack stack(L);
	KV_PHYSICAL_ONLY(a);
	const Vector3& i = stack.get_finite_vector3(2);
	check_speed(stack, 2, "impulse", a.velocity() + i / a.mass());
	a.add_impulse(i);
	return 0;
}

int add_impulse_at(lua_State* L)
{
	LuaStack stack(L);
	KV_PHYSICAL_ONLY(a);
	const Vector3 i = stack.get_finite_vector3(2);
	const Vector3 at = position_argument(stack, 3);
	check_impulse_at(stack, 2, "impulse", a, i, at);
	a.add_impulse_at(i, at);
	return 0;
}

int add_velocity(lua_State* L)
{
	LuaStack stack(L);
	KV_PHYSICAL_ONLY(a);
	const Vector3& v = stack.get_finite_vector3(2);
	check_speed(stack, 2, "velocity change", a.velocity() + v);
	a.add_velocity(v);
	return 0;
}

int add_velocity_at(lua_State* L)
{
	LuaStack stack(L);
	KV_PHYSICAL_ONLY(a);
	const Vector3 v = stack.get_finite_vector3(2);
	const Vector3 at = position_argument(stack, 3);
	check_impulse_at(stack, 2, "velocity change", a, v * a.mass(), at);
	a.add_velocity_at(v, at);
	return 0;
}

int add_torque_impulse(lua_State* L)
{
	LuaStack stack(L);
	KV_PHYSICAL_ONLY(a);
	const Vector3& t = stack.get_finite_vector3(2);
	check_spin(stack, 2, "torque impulse", a.velocities_after_angular_impulse(t).angular);
	a.add_torque_impulse(t);
	return 0;
}

int add_angular_velocity(lua_State* L)
{
	LuaStack stack(L);
	KV_PHYSICAL_ONLY(a);
	const Vector3& w = stack.get_finite_vector3(2);
	check_spin(stack, 2, "angular velocity change", a.angular_velocity() + w);
	a.add_angular_velocity(w);
	return 0;
}

// A push by something of no mass, or of any mass above 0, changes the
// velocity by at most the pushing velocity.
float pushing_mass(LuaStack& stack, int i) { return stack.get_non_negative_float(i); }

int push(lua_State* L)
{
	LuaStack stack(L);
	KV_PHYSICAL_ONLY(a);
	const Vector3 v = stack.get_finite_vector3(2);
	const float pm = pushing_mass(stack, 3);
	check_speed(stack, 2, "push", a.velocity() + v * (pm / (pm + a.mass())));
	a.push(v, pm);
	return 0;
}

int push_at(lua_State* L)
{
	LuaStack stack(L);
	KV_PHYSICAL_ONLY(a);
	const Vector3 v = stack.get_finite_vector3(2);
	const float pm = pushing_mass(stack, 3);
	const Vector3 at = position_argument(stack, 4);
	check_impulse_at(stack, 2, "push", a, v * (pm / (pm + a.mass())) * a.mass(), at);
	a.push_at(v, pm, at);
	return 0;
}

#undef KV_PHYSICAL_ONLY

int set_unit(lua_State* L)
{
	LuaStack stack(L);
	ActorConnector& a = actor(stack);
	Unit* u = stack.size() >= 2 ? stack.get_unit(2) : nullptr;
	// The unit's world takes the actor's events and poses: it must be the
	// actor's own.
	if (u && (!u->world() || !u->world()->has_physics() || u->world()->physics_world() != &a.world()))
		return luaL_error(L, "Actor.set_unit: unit %s is in another world than the actor",
		                  IdString64(actor_connector::unit_name(u)).to_id_hex());
	a.set_unit(u);
	return 0;
}

int set_collision_filter(lua_State* L)
{
	LuaStack stack(L);
	ActorConnector& a = actor(stack);
	const char* name = stack.get_cstring(2);
	CollisionFilter filter;
	if (!find_collision_filter(name, filter))
		return luaL_error(L, "No such collision filter %s", name);
	a.world().set_actor_collision_filter(a, filter);
	return 0;
}

// Components truncated to bytes: alpha << 24 | red << 16 | green << 8 | blue.
// The low byte of the truncated value is taken through a double, whose range
// holds every finite float: the integer conversion of a float beyond int's
// range is undefined.
unsigned packed_colour(const Quaternion& q)
{
	auto byte = [](float f) {
		const double t = std::fmod(std::trunc(double(f)), 256.0);
		return static_cast<unsigned>(static_cast<int>(t < 0.0 ? t + 256.0 : t)) & 0xFFu;
	};
	return byte(q.x) << 24 | byte(q.y) << 16 | byte(q.z) << 8 | byte(q.w);
}

int debug_draw(lua_State* L)
{
	LuaStack stack(L);
	ActorConnector& a = actor(stack);
	LineObject& lines = stack.get_reference<LineObject>(2);
	const unsigned colour = stack.size() > 2 ? packed_colour(stack.get_finite_quaternion(3)) : 0xFFFFFFFFu;
	Matrix4x4 camera = matrix4x4_identity();
	if (stack.size() > 3)
		camera = stack.get_finite_matrix4x4(4);
	else if (a.unit() && a.unit()->world())
		camera = a.unit()->world()->debug_camera_tm();
	a.debug_draw(colour, lines, camera);
	return 0;
}

int raycast(lua_State* L)
{
	LuaStack stack(L);
	ActorConnector& a = actor(stack);
	const Vector3 from = position_argument(stack, 2);
	const Vector3 direction = position_argument(stack, 3);
	const ActorConnector::RaycastResult r = a.raycast(from, direction, stack.get_non_negative_float(4));
	if (!r.is_any_intersection_better)
		return 0;
	stack.push_float(r.best_distance_along_ray);
	stack.push_vector3(r.best_triangle_normal);
	return 2;
}

void box_actor(ActorBox& box, ActorConnector& a)
{
	box.collection = &a.world().actors();
	box.reference = box.collection->reference(&a);
}

int make_box(lua_State* L)
{
	LuaStack stack(L);
	ActorBox box;
	if (stack.size() >= 2)
		box_actor(box, actor_argument(stack, 2));
	stack.push_heavy_data(box, ACTOR_BOX);
	return 1;
}

int store(lua_State* L)
{
	LuaStack stack(L);
	ActorBox& box = *stack.get_heavy_data<ActorBox>(1, ACTOR_BOX);
	if (stack.size() >= 2)
		box_actor(box, actor_argument(stack, 2));
	else
		box.collection = nullptr;
	return 0;
}

int unbox(lua_State* L)
{
	LuaStack stack(L);
	const ActorBox& box = *stack.get_heavy_data<ActorBox>(1, ACTOR_BOX);
	// A box of a world that is gone names a store that is gone: it unboxes to
	// nothing, without reading it.
	if (!box.collection || !live_actor_store(box.collection))
		return 0;
	ActorConnector* a = box.collection->dereference(box.reference);
	if (!a)
		return 0;
	stack.push_object(a);
	return 1;
}

}  // namespace if_physics_actor_internal

void load_actor(LuaEnvironment& env)
{
	using namespace if_physics_actor_internal;
	using lua_binding::action;
	using lua_binding::getter;
	using lua_binding::setter;
	using A = ActorConnector;
	const struct {
		const char* name;
		lua_CFunction f;
		const char* deprecation;
	} functions[] = {
	    {"is_collision_enabled", &getter<actor, &A::is_collision_enabled>, nullptr},
	    {"set_collision_enabled",
	     &setter<actor, &set_if_changed<&A::is_collision_enabled, &A::set_collision_enabled>, &LuaStack::get_bool>,
	     nullptr},
	    {"is_scene_query_enabled", &getter<actor, &A::is_scene_query_enabled>, nullptr},
	    {"set_scene_query_enabled",
	     &setter<actor, &set_if_changed<&A::is_scene_query_enabled, &A::set_scene_query_enabled>, &LuaStack::get_bool>,
	     nullptr},
	    {"is_gravity_enabled", &getter<actor, &A::is_gravity_enabled>, nullptr},
	    {"set_gravity_enabled", &setter<actor, &A::set_gravity_enabled, &LuaStack::get_bool>, nullptr},
	    {"collision_disabled", &getter<actor, [](A& a) { return !a.is_collision_enabled(); }>,
	     "Actor.collision_disabled() is deprecated, use Actor.is_collision_enabled() or "
	     "Actor.is_scene_query_enabled()"},
	    {"disable_collision", &action<actor, [](A& a) { set_collision_and_queries(a, false); }>,
	     "Actor.disable_collision() is deprecated, use Actor.set_collision_enabled() and "
	     "Actor.set_scene_query_enabled()"},
	    {"enable_collision", &action<actor, [](A& a) { set_collision_and_queries(a, true); }>,
	     "Actor.enable_collision() is deprecated, use Actor.set_collision_enabled() and "
	     "Actor.set_scene_query_enabled()"},
	    {"gravity_disabled", &getter<actor, [](A& a) { return !a.is_gravity_enabled(); }>,
	     "Actor.gravity_disabled() is deprecated, use Actor.is_gravity_enabled()"},
	    {"disable_gravity", &action<actor, [](A& a) { a.set_gravity_enabled(false); }>,
	     "Actor.disable_gravity() is deprecated, use Actor.set_gravity_enabled()"},
	    {"enable_gravity", &action<actor, [](A& a) { a.set_gravity_enabled(true); }>,
	     "Actor.enable_gravity() is deprecated, use Actor.set_gravity_enabled()"},
	    {"is_static", &getter<actor, &A::is_static>, nullptr},
	    {"is_dynamic", &getter<actor, &A::is_dynamic>, nullptr},
	    {"is_kinematic", &getter<actor, &A::is_kinematic>, nullptr},
	    {"set_kinematic", &set_kinematic, nullptr},
	    {"is_physical", &getter<actor, &A::is_physical>, nullptr},
	    {"mass", &getter<rigid_dynamic, &A::mass>, nullptr},
	    {"linear_damping", &getter<rigid_dynamic, &A::linear_damping>, nullptr},
	    {"set_linear_damping", &setter<rigid_dynamic, &A::set_linear_damping, &LuaStack::get_non_negative_float>,
	     nullptr},
	    {"angular_damping", &getter<rigid_dynamic, &A::angular_damping>, nullptr},
	    {"set_angular_damping", &setter<rigid_dynamic, &A::set_angular_damping, &LuaStack::get_non_negative_float>,
	     nullptr},
	    {"position", &getter<actor, [](A& a) { return translation(a.pose()); }>, nullptr},
	    {"rotation", &getter<actor, [](A& a) { return quaternion(a.pose()); }>, nullptr},
	    {"pose", &getter<actor, &A::pose>, nullptr},
	    {"center_of_mass", &getter<rigid_body, &A::center_of_mass>, nullptr},
	    {"teleport_position", &teleport_position, nullptr},
	    {"teleport_rotation", &teleport_rotation, nullptr},
	    {"teleport_pose", &teleport_pose, nullptr},
	    {"velocity", &getter<rigid_body, &A::velocity>, nullptr},
	    {"set_velocity", &set_velocity, nullptr},
	    {"angular_velocity", &getter<rigid_body, &A::angular_velocity>, nullptr},
	    {"set_angular_velocity", &set_angular_velocity, nullptr},
	    {"point_velocity", &point_velocity, nullptr},
	    {"add_impulse", &add_impulse, nullptr},
	    {"add_impulse_at", &add_impulse_at, nullptr},
	    {"add_velocity", &add_velocity, nullptr},
	    {"add_velocity_at", &add_velocity_at, nullptr},
	    {"add_torque_impulse", &add_torque_impulse, nullptr},
	    {"add_angular_velocity", &add_angular_velocity, nullptr},
	    {"push", &push, nullptr},
	    {"push_at", &push_at, nullptr},
	    {"is_sleeping", &getter<rigid_dynamic, &A::is_sleeping>, nullptr},
	    {"wake_up", &action<rigid_dynamic, &A::wake_up>, nullptr},
	    {"put_to_sleep", &action<rigid_dynamic, &A::put_to_sleep>, nullptr},
	    {"unit", &getter<actor, &A::unit>, nullptr},
	    {"set_unit", &set_unit, nullptr},
	    {"node", &getter<actor, &A::node>, nullptr},
	    {"set_collision_filter", &set_collision_filter, nullptr},
	    {"debug_draw", &debug_draw, nullptr},
	    {"raycast", &raycast, nullptr},
	};
	for (const auto& f : functions)
		if (f.deprecation)
			env.deprecated_warning(ACTOR, f.name, f.f, f.deprecation);
		else
			env.add_module_function(ACTOR, f.name, f.f);
	env.add_module_metafunction(ACTOR_BOX, "__call", &make_box);
	env.add_module_function(ACTOR_BOX, "store", &store);
	env.add_module_function(ACTOR_BOX, "unbox", &unbox);
}

}  // namespace kelvaron::script_interface_physics
