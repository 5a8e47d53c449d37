// The AI modules' set-up, and the module "AI": every pair of units that
// stand within a cube of one another, found by one sort and sweep instead of
// a query per pair.

#include "application/script/interface/if_ai.h"

#include "application/script/lua_environment.h"
#include "application/script/lua_stack.h"
#include "application/world/unit.h"
#include "engine/ai/box_prune.h"
#include "foundation/collection/vector.h"
#include "foundation/math/matrix4x4.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/profiler/profile.h"

#include <algorithm>
#include <cfloat>

namespace kelvaron::script_ai {

namespace if_ai_internal {

// find_intersecting_units(units, radius): {a1, b1, a2, b2, ...}, the 0-based
// places in `units` of each pair closer than 2 x radius on every axis.
int find_intersecting_units(lua_State* L)
{
	LuaStack stack(L);
	Profile profile("find_intersecting_units");
	StepProfile steps;
	steps.step("setup");
	const int n = stack.table_size(1);
	TempAllocatorWithStackBuffer<4096> ta(memory_globals::thread_pool());
	Vector<Vector3> positions(ta);
	positions.reserve(n > 0 ? static_cast<unsigned>(n) : 0);
	Vector3 lo = {FLT_MAX, FLT_MAX, FLT_MAX};
	Vector3 hi = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
	const int t = stack.index(1);
	for (int i = 1; i <= n; ++i) {
		lua_rawgeti(L, t, i);
		const Vector3 p = translation(stack.get_unit(-1)->scene_graph().world(0));
		lua_pop(L, 1);
		positions.push_back(p);
		lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
		hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
	}
	// A cube's half size: below zero, or not finite, it is no size.
	const float radius = stack.get_non_negative_float(2);
	const int axis = hi.y - lo.y > hi.x - lo.x ? 1 : 0;

	steps.step("prune");
	Vector<box_prune::CollisionPair> pairs(ta);
	box_prune::sphere_prune(positions, radius, axis, pairs);

	steps.step("writeout");
	lua_createtable(L, static_cast<int>(2 * pairs.size()), 0);
	int k = 0;
	for (const box_prune::CollisionPair& pair : pairs) {
		lua_pushnumber(L, pair.i1);
		lua_rawseti(L, -2, ++k);
		lua_pushnumber(L, pair.i2);
		lua_rawseti(L, -2, ++k);
	}
	return 1;
}

}  // namespace if_ai_internal

void load(LuaEnvironment& environment)
{
	environment.add_module_function("AI", "find_intersecting_units", if_ai_internal::find_intersecting_units);
}

}  // namespace kelvaron::script_ai

namespace kelvaron::script_interface_ai {

void load(LuaEnvironment& environment, Application& application, Allocator& allocator)
{
	script_broadphase::load(environment, allocator);
	script_flock::load(environment, application, allocator);
	script_ai::load(environment);
	script_navmesh::load(environment);
}

}  // namespace kelvaron::script_interface_ai
