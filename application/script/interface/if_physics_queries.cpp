// The "PhysicsWorld" module's queries and the "Raycast" module: rays and
// overlaps are tested at the call and answered to their Lua callback at the
// world's next query processing; sweeps answer at once.

#include "application/script/interface/if_physics_functions.h"
#include "application/script/lua_environment.h"
#include "application/script/lua_stack.h"
#include "engine/physics/physics_limits.h"
#include "engine/physics/physics_world.h"
#include "foundation/collection/vector.h"
#include "foundation/error/log.h"
#include "foundation/math/matrix3x3.h"
#include "foundation/memory/allocator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace kelvaron::script_interface_physics {

namespace if_physics_queries_internal {

// Turns script requests into rays, overlaps and sweeps on a PhysicsWorld and hits back into Lua
// values. Rays and overlaps each have a heap record that travels as the result's user pointer; the
// callbacks look it up in the live lists before they read it. A ray's record belongs to a Raycast
// userdata and serves many casts, while an overlap's record serves one answer and is deleted after
// it. Sweeps keep no record and return their hits directly. load_physics_world must create the
// lists before a script can call in, and unload_physics_world takes them down.
const char* const RAYCAST = "Raycast";
// Marks a registry reference that has not been made.
constexpr int NO_REF = -1;

// One Lua Raycast object. The callback runs on the environment's main state:
// the state that made the object may be a coroutine collected by then.
struct ScriptRaycast {
	// Decides in cast which query runs and so which arguments the callback receives.
	enum Type { ANY = 0, CLOSEST = 1, ALL = 2 };

	// May outlive the world it points to, so cast checks it with live_physics_world before each
	// use.
	PhysicsWorld* world = nullptr;
	int type = CLOSEST;
	RayFilter filter;
	// Handed to the world with each cast of this object, so it lives as long as the record does.
	RayCache cache;
	lua_State* state = nullptr;
	// Registry reference to the callback; it keeps the function from being collected and is
	// released in raycast_gc.
	int f = 0;
	// Holds the userdata while casts wait for their callback.
	int self = 0;
	// Casts not yet answered. The self reference is taken when this goes from 0 to 1 and released
	// when it returns to 0.
	int open_requests = 0;
};

// One overlap waiting for its callback.
struct ScriptOverlap {
	// The main state, for the same reason as in ScriptRaycast: the calling coroutine may be gone
	// when the answer comes.
	lua_State* state = nullptr;
	int f = NO_REF;
	// The shared result table's reference, or NO_REF when the callback gets a new table. The
	// record does not own it, so it is not released with the record.
	int t = NO_REF;
};

// Live records, so that an answer queued for a record that is gone (its Lua
// state closed) is dropped instead of read.
Vector<ScriptRaycast*>* _raycasts = nullptr;
Vector<ScriptOverlap*>* _overlaps = nullptr;
// One table shared by the overlaps that ask for use_global_table, made at the first such request.
int _overlap_table_ref = NO_REF;

// Removes p by moving the last element into its place, so the order is not kept: taking a out of
// a, b, c leaves c, b. Returns false when p is not in the list.
template <class T>
bool erase(Vector<T*>& v, T* p)
{
	for (unsigned i = 0; i < v.size(); ++i)
		if (v[i] == p) {
			v[i] = v[v.size() - 1];
			v.pop_back();
			return true;
		}
	return false;
}

// Compares addresses only and never reads through p, which may point to a record already deleted.
// A null list, as after unloading, contains nothing.
template <class T>
bool contains(const Vector<T*>* v, const T* p)
{
	if (!v)
		return false;
	for (unsigned i = 0; i < v->size(); ++i)
		if ((*v)[i] == p)
			return true;
	return false;
}

// "statics", "dynamics" or "both"; false for another word.
bool types_named(const char* word, QueryFilter::Types& types)
{
	if (strcmp(word, "statics") == 0)
		types = QueryFilter::STATICS;
	else if (strcmp(word, "dynamics") == 0)
		types = QueryFilter::DYNAMICS;
	else if (strcmp(word, "both") == 0)
		types = QueryFilter::BOTH;
	else
		return false;
	return true;
}

// `what` only names the query in the error text: "raycast", "overlap" or "sweep".
void read_types(LuaStack& stack, int i, QueryFilter& filter, const char* what)
{
	const char* word = stack.get_cstring(i);
	if (!types_named(word, filter.types))
		luaL_error(stack.state(), "Unknown %s types %s", what, word);
}

// The two spellings are what scripts have always been shown.
void read_collision_filter(LuaStack& stack, int i, QueryFilter& filter, const char* message)
{
	// The message is used as a format string and must hold exactly one %s, for the filter's name.
	const char* name = stack.get_cstring(i);
	if (!find_collision_filter(name, filter.filter))
		luaL_error(stack.state(), message, name);
}

// A script can finalise its Raycast by hand (Raycast.__gc) and keep using it.
ScriptRaycast& raycast_argument(LuaStack& stack, int i)
{
	// The userdata holds a pointer to the record, not the record itself; raycast_gc sets that
	// pointer to null. Another kind of value already fails in luaL_checkudata.
	ScriptRaycast* r = *static_cast<ScriptRaycast**>(luaL_checkudata(stack.state(), stack.index(i), RAYCAST));
	if (!r)
		luaL_error(stack.state(), "%s has been released", RAYCAST);
	return *r;
}

// Runs the function at view index 1 on the record's state, keeping its stack.
struct CallbackScope {
	// The top is recorded before anything is pushed, so the destructor drops whatever the
	// callback's setup and call left behind.
	explicit CallbackScope(lua_State* L) : L(L), top(lua_gettop(L)), stack(L, 0) {}
	~CallbackScope() { lua_settop(L, top); }
	lua_State* L;
	int top;
	LuaStack stack;
};

// Answers one cast. The callback's arguments depend on the type: TEST gives a boolean; SINGLE
// gives false alone, or true, position, distance, normal and actor; MULTIPLE gives a table of
// hits, or no argument when there are none.
void ray_callback(PhysicsWorld& world, RayResult& result)
{
	ScriptRaycast* r = static_cast<ScriptRaycast*>(result.ud);
	if (!contains(_raycasts, r))
		return;
	{
		CallbackScope scope(r->state);
		LuaStack& stack = scope.stack;
		stack.push_script_reference(r->f);
		if (result.type == RayResult::TEST) {
			stack.push_bool(result.any_hit);
		} else if (result.type == RayResult::SINGLE) {
			stack.push_bool(result.any_hit);
			if (result.any_hit) {
				stack.push_vector3(result.hit.position);
				stack.push_float(result.hit.distance);
				stack.push_vector3(result.hit.normal);
				// The actor may have gone between the test and this answer. It is then pushed as
				// nil, so the callback still gets five arguments.
				push_actor(stack, dereference(world, result.hit.actor));
			}
		} else {
			// Sorted by distance so that entry 1 of the table is the nearest hit.
			std::sort(result.hits.begin(), result.hits.end(), RayHitSmallerDistance());
			if (result.hits.size() > 0) {
				const int t = stack.push_new_table();
				for (unsigned i = 0; i < result.hits.size(); ++i) {
					const RayHit& h = result.hits[i];
					// Each hit is an array: 1 position, 2 distance, 3 normal, 4 actor. Slot 4
					// stays empty when the actor has gone, but the hit itself is still listed.
					const int e = stack.push_new_table();
					stack.push_vector3(h.position);
					stack.set_table_index(e, 1);
					stack.push_float(h.distance);
					stack.set_table_index(e, 2);
					stack.push_vector3(h.normal);
					stack.set_table_index(e, 3);
					if (ActorConnector* a = dereference(world, h.actor)) {
						stack.push_object(a);
						stack.set_table_index(e, 4);
					}
					stack.set_table_index(t, static_cast<int>(i) + 1);
				}
			}
		}
		stack.call(HANDLE_ERROR, 0);
	}
	// The callback may have dropped the object; it stays until this reference goes.
	if (--r->open_requests == 0) {
		// Reached by the last waiting answer: after three casts in a row the count goes 3, 2, 1, 0
		// and only the third answer gets here. The field is cleared before the reference goes,
		// since from then on the userdata may be collected and the record with it.
		const int self = r->self;
		r->self = 0;
		luaL_unref(r->state, LUA_REGISTRYINDEX, self);
	}
}

// Answers one overlap with a table of actors, then releases the callback's reference and the
// record, since each record is answered once.
void overlap_callback(PhysicsWorld& world, OverlapResult& result)
{
	ScriptOverlap* o = static_cast<ScriptOverlap*>(result.ud);
	if (!contains(_overlaps, o))
		return;
	{
		CallbackScope scope(o->state);
		LuaStack& stack = scope.stack;
		stack.push_script_reference(o->f);
		int t;
		if (o->t != NO_REF) {
			stack.push_script_reference(o->t);
			t = stack.size();
			// The shared table still holds the previous answer. It is emptied from the end down,
			// so the remaining entries stay a sequence without holes. A script that wants to keep
			// an answer has to copy it, as the next one overwrites it.
			for (int i = static_cast<int>(lua_objlen(o->state, stack.index(t))); i >= 1; --i) {
				stack.push_nil();
				stack.set_table_index(t, i);
			}
		} else {
			t = stack.push_new_table();
		}
		// Counts only the actors still alive, so the table has no gaps: if the second of three has
		// gone, the others land at 1 and 2.
		int n = 0;
		for (unsigned i = 0; i < result.actors.size(); ++i)
			if (ActorConnector* a = dereference(world, result.actors[i])) {
				stack.push_object(a);
				stack.set_table_index(t, ++n);
			}
		stack.call(HANDLE_ERROR, 0);
	}
	// Only the callback's reference is released; o->t belongs to _overlap_table_ref and is used
	// again.
	luaL_unref(o->state, LUA_REGISTRYINDEX, o->f);
	erase(*_overlaps, o);
	allocator().make_delete(o);
}

// Replaces the three axes and leaves the translation alone, so an overlap's position and rotation
// may be given in either order. A scale held in the axes is lost.
void set_rotation(Matrix4x4& tm, const Quaternion& q)
{
	const Matrix3x3 m = matrix3x3(q);
	axis(tm, 0) = m.x;
	axis(tm, 1) = m.y;
	axis(tm, 2) = m.z;
}

// A pose: finite, its position within the bounds. Its axes matter only to the
// shapes placed with them (check_overlap_shape).
Matrix4x4 pose_argument(LuaStack& stack, int i)
{
	const Matrix4x4& tm = stack.get_finite_matrix4x4(i);
	// Finite is not enough for the position, which must also keep within the bounds that
	// position_argument sets.
	const Vector3 p = translation(tm);
	const float limit = physics_limits::MAX_COORDINATE;
	if (!(fabsf(p.x) <= limit && fabsf(p.y) <= limit && fabsf(p.z) <= limit))
		luaL_argerror(stack.state(), stack.index(i), "pose with a position within +-1e+18 expected, got one beyond");
	return tm;
}

// Overlap sizes as a Vector3: finite, none below 0 or above MAX_SIZE; which
// components must be above 0 depends on the shape (check_overlap_size).
Vector3 size_vector_argument(LuaStack& stack, int i)
{
	const Vector3& v = stack.get_finite_vector3(i);
	// Zero passes here because some shapes ignore a component: a sphere of size (0, 0, 2) is
	// valid, its radius being the largest of the three.
	for (float c : {v.x, v.y, v.z})
		if (!(c >= 0.0f && c <= physics_limits::MAX_SIZE)) {
			char text[200];
			snprintf(text, sizeof(text), "sizes each from 0 to %g expected, got (%.9g, %.9g, %.9g)",
			         double(physics_limits::MAX_SIZE), double(v.x), double(v.y), double(v.z));
			luaL_argerror(stack.state(), stack.index(i), text);
		}
	return v;
}

// The shape must be one the kit can test: a size that makes it, and for the
// shapes the kit places with the pose's axes (oriented boxes, capsules) axes
// that make a rotation, of unit length at right angles within what a script's
// arithmetic leaves, made exact here.
void check_overlap_shape(LuaStack& stack, OverlapShape& shape)
{
	// The size is judged only after all parameters are read, because "size" may come before
	// "shape" in the call.
	const Vector3& s = shape.size;
	lua_State* L = stack.state();
	switch (shape.type) {
	case OverlapShape::SPHERE:
		if (!(std::max({s.x, s.y, s.z}) > 0.0f))
			luaL_error(L, "Overlap size (%f, %f, %f) gives no sphere: its largest component must be above 0",
			           double(s.x), double(s.y), double(s.z));
		break;
	case OverlapShape::AABB:
	case OverlapShape::OOBB:
		if (!(s.x > 0.0f && s.y > 0.0f && s.z > 0.0f))
			luaL_error(L, "Overlap size (%f, %f, %f) gives no box: each component must be above 0", double(s.x),
			           double(s.y), double(s.z));
		break;
	case OverlapShape::CAPSULE: {
		// The capsule's length runs along y, and size.y covers half of it with the round end
		// included, so it cannot be less than the radius. Size (0.3, 1, 0.5) gives radius 0.5 and
		// passes; (0.5, 0.4, 0.2) is refused, as 0.4 is below 0.5.
		const float r = std::max(s.x, s.z);
		if (!(r > 0.0f))
			luaL_error(L, "Overlap size (%f, %f, %f) gives no capsule: the larger of size.x and size.z, its radius, "
			              "must be above 0",
			           double(s.x), double(s.y), double(s.z));
		if (!(s.y >= r))
			luaL_error(L, "Overlap size (%f, %f, %f) gives no capsule: size.y, half its length, is less than its "
			              "radius %f (the larger of size.x and size.z)",
			           double(s.x), double(s.y), double(s.z), double(r));
		break;
	}
	default: break;
	}
	if (shape.type != OverlapShape::OOBB && shape.type != OverlapShape::CAPSULE)
		return;
	// Spheres and axis-aligned boxes have returned by now, so a scaled or skewed pose is accepted
	// for them.
	const Vector3 x = axis(shape.tm, 0), y = axis(shape.tm, 1), z = axis(shape.tm, 2);
	auto unit = [](const Vector3& a) { return fabsf(length(a) - 1.0f) < 1e-3f; };
	auto square = [](const Vector3& a, const Vector3& b) { return fabsf(dot(a, b)) < 1e-3f; };
	// An axis of length 1.0005 passes and one of 1.01 does not. The last term refuses mirrored
	// axes: x and y as usual with z turned to (0, 0, -1) gives -1, and no quaternion can express
	// that.
	if (!unit(x) || !unit(y) || !unit(z) || !square(x, y) || !square(y, z) || !square(z, x) || dot(cross(x, y), z) < 0.0f)
		luaL_error(L, "Overlap pose of the %s is no rotation: its axes must be of unit length and at right angles",
		           shape.type == OverlapShape::OOBB ? "oobb" : "capsule");
	// Going through a unit quaternion removes the small error the tolerance let in; the position
	// is kept.
	set_rotation(shape.tm, normalize(quaternion(shape.tm)));
}

// Makes a Raycast from a world, a callback and options in any order. Of options that set the same
// thing, the last one wins.
int make_raycast(lua_State* L)
{
	LuaStack stack(L);
	PhysicsWorld& world = physics_world_argument(stack, 1);
	stack.check_function(2);
	// Options are gathered in a local, so an error in them leaves no reference, heap record or
	// list entry behind.
	ScriptRaycast r;
	for (int i = 3; i <= stack.size(); ++i) {
		const char* option = stack.get_cstring(i);
		if (strcmp(option, "any") == 0)
			r.type = ScriptRaycast::ANY;
		else if (strcmp(option, "closest") == 0)
			r.type = ScriptRaycast::CLOSEST;
		else if (strcmp(option, "all") == 0)
			r.type = ScriptRaycast::ALL;
		else if (strcmp(option, "types") == 0)
			read_types(stack, ++i, r.filter, "raycast");
		else if (strcmp(option, "collision_filter") == 0)
			read_collision_filter(stack, ++i, r.filter, "Unknown collision filter %s");
		else
			return luaL_error(L, "Unknown raycast parameter %s", option);
	}
	r.world = &world;
	r.state = LuaEnvironment::main_state(L);
	// luaL_ref pops the value it stores, so a copy of the function is pushed for it.
	stack.push_value(2);
	r.f = luaL_ref(L, LUA_REGISTRYINDEX);
	ScriptRaycast* record = allocator().make_new<ScriptRaycast>(r);
	_raycasts->push_back(record);
	stack.push_heavy_object(record, RAYCAST);
	return 1;
}

// Runs for the collector and for a script that calls it by hand. The pointer in the userdata is
// set to null first, so a second run finds nothing to delete.
int raycast_gc(lua_State* L)
{
	ScriptRaycast** p = static_cast<ScriptRaycast**>(luaL_checkudata(L, 1, RAYCAST));
	ScriptRaycast* r = *p;
	if (!r)
		return 0;
	*p = nullptr;
	// Unloaded: the state is closing and the registry goes with it.
	if (_raycasts && erase(*_raycasts, r))
		luaL_unref(L, LUA_REGISTRYINDEX, r->f);
	// Reached whether or not the lists still exist, because the record belongs to its userdata.
	allocator().make_delete(r);
	return 0;
}

// Tests a ray with the object's settings and queues the answer. A ray without direction or length
// returns quietly, and its callback is not called.
int cast(lua_State* L)
{
	LuaStack stack(L);
	ScriptRaycast& r = raycast_argument(stack, 1);
	const Vector3 from = position_argument(stack, 2);
	const Vector3 direction = position_argument(stack, 3);
	Ray ray;
	ray.from = from;
	const float n = length(direction);
	// A direction shorter than 0.0001 is not normalised, which avoids dividing by a length near
	// zero. Longer ones become unit vectors, so (0, 0, 5) gives (0, 0, 1) and its length does not
	// set the ray's reach.
	if (n >= 0.0001f)
		ray.dir = direction / n;
	if (stack.size() == 4)
		ray.length = stack.get_non_negative_float(4);
	if (ray.dir == Vector3{0.0f, 0.0f, 0.0f} || ray.length == 0.0f)
		return 0;
	PhysicsWorld* world = live_physics_world(r.world);
	if (!world)
		return luaL_error(L, "PhysicsWorld has been released");
	RayResult result(allocator());
	result.callback = &ray_callback;
	// This pointer comes back in ray_callback, which checks it against _raycasts before using it.
	result.ud = &r;
	if (r.type == ScriptRaycast::CLOSEST) {
		result.type = RayResult::SINGLE;
		world->raycast_closest(ray, r.filter, r.cache, result);
	} else if (r.type == ScriptRaycast::ALL) {
		result.type = RayResult::MULTIPLE;
		world->raycast_all(ray, r.filter, r.cache, result);
	} else {
		result.type = RayResult::TEST;
		world->raycast_any(ray, r.filter, r.cache, result);
	}
	// Only the first waiting cast takes a reference to the userdata. Without it, a script that
	// drops its Raycast right after casting could have the record collected before the answer.
	if (++r.open_requests == 1) {
		stack.push_value(1);
		r.self = luaL_ref(L, LUA_REGISTRYINDEX);
	}
	return 0;
}

int overlap(lua_State* L)
{
	LuaStack stack(L);
	PhysicsWorld& world = physics_world_argument(stack, 1);
	if (!stack.is_function(2))
		return luaL_error(L, "No function supplied to overlap() call");
	OverlapShape shape;
	OverlapFilter filter;
	bool use_global_table = false;
	// Most keys take the value after them, which ++i steps over, so the loop's own step lands on
	// the next key; use_global_table stands alone.
	for (int i = 3; i <= stack.size(); ++i) {
		const char* key = stack.get_cstring(i);
		if (strcmp(key, "shape") == 0) {
			const char* s = stack.get_cstring(++i);
			if (strcmp(s, "sphere") == 0)
				shape.type = OverlapShape::SPHERE;
			else if (strcmp(s, "aabb") == 0)
				shape.type = OverlapShape::AABB;
			else if (strcmp(s, "oobb") == 0)
				shape.type = OverlapShape::OOBB;
			else if (strcmp(s, "capsule") == 0)
				shape.type = OverlapShape::CAPSULE;
			else
				return luaL_error(L, "Unknown shape %s", s);
		} else if (strcmp(key, "position") == 0) {
			translation(shape.tm) = position_argument(stack, ++i);
		} else if (strcmp(key, "rotation") == 0) {
			set_rotation(shape.tm, rotation_argument(stack, ++i));
		} else if (strcmp(key, "pose") == 0) {
			// Replaces the whole matrix, so a position or rotation given earlier in the call is
			// lost, while one given later changes the pose.
			shape.tm = pose_argument(stack, ++i);
		} else if (strcmp(key, "size") == 0) {
			++i;
			// A single number makes all three components equal: 2 becomes (2, 2, 2). It must be
			// above 0, whereas a vector may hold zeros until the shape is checked.
			if (stack.is_number(i)) {
				const float s = size_argument(stack, i);
				shape.size = {s, s, s};
			} else {
				shape.size = size_vector_argument(stack, i);
			}
		} else if (strcmp(key, "types") == 0) {
			read_types(stack, ++i, filter, "overlap");
		} else if (strcmp(key, "collision_filter") == 0) {
			read_collision_filter(stack, ++i, filter, "Unknown collision filter %s");
		} else if (strcmp(key, "use_global_table") == 0) {
			use_global_table = true;
		} else {
			return luaL_error(L, "Unknown overlap parameter %s", key);
		}
	}
	// Comes before the record is made, so a refused shape leaves nothing allocated and no
	// reference in the registry.
	check_overlap_shape(stack, shape);
	ScriptOverlap* o = allocator().make_new<ScriptOverlap>();
	o->state = LuaEnvironment::main_state(L);
	if (use_global_table) {
		if (_overlap_table_ref == NO_REF) {
			lua_newtable(L);
			_overlap_table_ref = luaL_ref(L, LUA_REGISTRYINDEX);
		}
		o->t = _overlap_table_ref;
	}
	stack.push_value(2);
	o->f = luaL_ref(L, LUA_REGISTRYINDEX);
	// Listed before the query is queued, since overlap_callback drops an answer whose record is
	// not in the list.
	_overlaps->push_back(o);
	OverlapResult result(allocator());
	result.callback = &overlap_callback;
	result.ud = o;
	world.overlap(shape, filter, result);
	stack.push_pointer(o);
	return 1;
}

// The key and value pairs after a sweep's count.
void read_sweep_parameters(LuaStack& stack, int first, Sweep& sweep, SweepFilter& filter)
{
	// As in overlap, each key is followed by its value, and ++i steps over it.
	for (int i = first; i <= stack.size(); ++i) {
		const char* key = stack.get_cstring(i);
		if (strcmp(key, "types") == 0)
			read_types(stack, ++i, filter, "sweep");
		else if (strcmp(key, "collision_filter") == 0)
			read_collision_filter(stack, ++i, filter, "Unknown colllision filter %s");
		else if (strcmp(key, "report_initial_overlap") == 0) {
			// The value after the key is passed over whatever it says.
			sweep.flags = Sweep::REPORT_INITIAL_OVERLAP;
			++i;
		} else
			luaL_error(stack.state(), "Unknown sweep parameter %s", key);
	}
}

// Nil without a hit; otherwise at most max_hits hit tables, nearest first.
int push_sweep_result(LuaStack& stack, PhysicsWorld& world, SweepResult& result, int max_hits)
{
	if (!result.any_hit) {
		stack.push_nil();
		return 1;
	}
	std::sort(result.hits.begin(), result.hits.end(), SweepSmallerDistance());
	// Cut after sorting, so the nearest hits are the ones kept: of distances 7, 2 and 4 with
	// max_hits 2, the table holds 2 and 4.
	const unsigned n = std::min(result.hits.size(), static_cast<unsigned>(max_hits));
	const int t = stack.push_new_table();
	for (unsigned i = 0; i < n; ++i) {
		const SweepHit& h = result.hits[i];
		const int e = stack.push_new_table();
		stack.push_vector3(h.position);
		stack.set_table_field(e, "position");
		stack.push_vector3(h.normal);
		stack.set_table_field(e, "normal");
		stack.push_float(h.distance);
		stack.set_table_field(e, "distance");
		// A hit whose actor cannot be found keeps its other fields and has no "actor" field.
		if (ActorConnector* a = dereference(world, h.actor)) {
			stack.push_object(a);
			stack.set_table_field(e, "actor");
		}
		stack.set_table_index(t, static_cast<int>(i) + 1);
	}
	return 1;
}

// From argument 2 to argument 3: false, with an empty table pushed, when the
// two lie too close together to sweep.
bool read_line(LuaStack& stack, Sweep& sweep)
{
	const Vector3 from = position_argument(stack, 2);
	const Vector3 to = position_argument(stack, 3);
	const float d = length(to - from);
	// Also keeps the division below from a distance near zero. Points 3 apart along x give
	// direction (1, 0, 0) and distance 3.
	if (!(d >= 1e-5f)) {
		stack.push_new_table();
		return false;
	}
	sweep.from = from;
	sweep.direction = (to - from) / d;
	sweep.distance = d;
	return true;
}

// Sweeps with the parameters from argument `first` on and pushes the hits.
int run_sweep(LuaStack& stack, PhysicsWorld& world, Sweep& sweep, int max_hits, int first)
{
	// One wanted hit asks the world for a single result; only more than one asks for several.
	sweep.multiple_hits = max_hits > 1;
	SweepFilter filter;
	// Read before the result, which works with the allocator, is constructed, so a bad parameter
	// raises its error first.
	read_sweep_parameters(stack, first, sweep, filter);
	SweepResult result(allocator());
	world.sweep(sweep, filter, result);
	return push_sweep_result(stack, world, result, max_hits);
}

int linear_sphere_sweep(lua_State* L)
{
	LuaStack stack(L);
	PhysicsWorld& world = physics_world_argument(stack, 1);
	SphereSweep sweep;
	if (!read_line(stack, sweep))
		return 1;
	sweep.radius = size_argument(stack, 4);
	const int max_hits = stack.get_int(5);
	return run_sweep(stack, world, sweep, max_hits, 6);
}

int linear_capsule_sweep(lua_State* L)
{
	LuaStack stack(L);
	// The older call has the sphere sweep's arguments: a radius at 4 and the hit count at 5. A
	// rotation at 4 marks the present form.
	if (stack.is_number(4)) {
		logging::warning("Lua",
		                 "PhysicsWorld.linear_capsule_sweep() called without rotation and half_height. Use "
		                 "PhysicsWorld.linear_sphere_sweep() for swept sphere tests.");
		return linear_sphere_sweep(L);
	}
	PhysicsWorld& world = physics_world_argument(stack, 1);
	CapsuleSweep sweep;
	if (!read_line(stack, sweep))
		return 1;
	sweep.rotation = rotation_argument(stack, 4);
	sweep.radius = stack.get_float(5);
	sweep.half_height = stack.get_float(6);
	const int max_hits = stack.get_int(7);
	// Written to refuse NaN as well.
	if (!(sweep.radius >= 0.0f))
		return luaL_error(L, "Radius can't be negative.");
	// The half-height includes the round end, so radius 0.5 needs at least 0.5; at exactly 0.5 the
	// capsule is as long as it is wide.
	if (!(sweep.half_height >= sweep.radius))
		return luaL_error(L, "Half-height can't be less than radius.");
	if (max_hits <= 0)
		return luaL_error(L, "Max hits must be greater than zero.");
	// The kit sweeps no capsule without a radius, nor one of any size.
	if (sweep.radius == 0.0f)
		return luaL_error(L, "Radius must be greater than zero.");
	// This bounds the radius too, which was found above to be no larger than the half-height.
	if (!(sweep.half_height <= physics_limits::MAX_SIZE))
		return luaL_error(L, "Half-height can't be more than %f.", double(physics_limits::MAX_SIZE));
	return run_sweep(stack, world, sweep, max_hits, 8);
}

int linear_obb_sweep(lua_State* L)
{
	LuaStack stack(L);
	PhysicsWorld& world = physics_world_argument(stack, 1);
	OBBSweep sweep;
	if (!read_line(stack, sweep))
		return 1;
	// The box starts centred on the sweep's first point.
	sweep.center = sweep.from;
	sweep.extents = extents_argument(stack, 4);
	const Matrix3x3 m = matrix3x3(rotation_argument(stack, 5));
	// The rotation goes into an identity matrix, so its translation stays zero; the place is given
	// by center alone.
	sweep.rotation = matrix4x4_identity();
	axis(sweep.rotation, 0) = m.x;
	axis(sweep.rotation, 1) = m.y;
	axis(sweep.rotation, 2) = m.z;
	const int max_hits = stack.get_int(6);
	return run_sweep(stack, world, sweep, max_hits, 7);
}

}  // namespace if_physics_queries_internal

void load_physics_world(LuaEnvironment& env)
{
	using namespace if_physics_queries_internal;
	// Created before the functions are registered, because make_raycast and overlap use the lists
	// without testing for null.
	_raycasts = allocator().make_new<Vector<ScriptRaycast*>>(allocator());
	_overlaps = allocator().make_new<Vector<ScriptOverlap*>>(allocator());
	_overlap_table_ref = NO_REF;
	load_physics_world_kinematics(env);
	env.add_module_function("PhysicsWorld", "make_raycast", &make_raycast);
	env.add_module_function(RAYCAST, "__gc", &raycast_gc);
	env.add_module_function(RAYCAST, "cast", &cast);
	env.add_module_function("PhysicsWorld", "overlap", &overlap);
	env.add_module_function("PhysicsWorld", "linear_sphere_sweep", &linear_sphere_sweep);
	env.add_module_function("PhysicsWorld", "linear_capsule_sweep", &linear_capsule_sweep);
	env.add_module_function("PhysicsWorld", "linear_obb_sweep", &linear_obb_sweep);
	load_physics_world_control(env);
}

void unload_physics_world()
{
	using namespace if_physics_queries_internal;
	if (_overlaps) {
		// Overlaps still waiting have no userdata to free them, so their records are deleted here.
		// An answer that arrives later finds no list and is dropped.
		for (unsigned i = 0; i < _overlaps->size(); ++i)
			allocator().make_delete((*_overlaps)[i]);
		allocator().make_delete(_overlaps);
		_overlaps = nullptr;
	}
	// The records themselves go with their userdata when the state closes.
	if (_raycasts) {
		allocator().make_delete(_raycasts);
		_raycasts = nullptr;
	}
	// The reference means something only in the registry it was made in, so the next load must
	// start without one.
	_overlap_table_ref = NO_REF;
}

}  // namespace kelvaron::script_interface_physics
