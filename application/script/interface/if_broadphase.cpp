// The Lua modules "Broadphase" and "BroadphaseAux": units kept in a wrapped
// grid broadphase and found near a point or a unit, nearest first.
//
// Items hold the unit's reference, not its address: a unit destroyed while
// still in a broadphase is skipped by every answer instead of being read.

#include "application/script/interface/if_ai.h"

#include "application/script/lua_environment.h"
#include "application/script/lua_stack.h"
#include "application/world/unit.h"
#include "application/world/unit_reference.h"
#include "engine/ai/broadphase.h"
#include "foundation/collection/vector.h"
#include "foundation/math/matrix4x4.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace kelvaron::script_broadphase {

namespace if_broadphase_internal {

constexpr const char* TYPE = "Broadphase";
// The largest unsigned value, used as a maximum that the count of written matches does not reach
// in practice.
constexpr unsigned UNLIMITED = 0xFFFFFFFFu;

// Set by load and used by both create and destroy, so the allocator must outlive the broadphases
// that scripts hold.
Allocator* _allocator = nullptr;

// The broadphase and the radius it was made for, which bounds every item and
// query radius.
struct ScriptBroadphase {
	Broadphase broadphase;
	float cell_radius;
	ScriptBroadphase(Allocator& a, float r, int expected) : broadphase(a, r, expected), cell_radius(r) {}
};

// The reference number itself is carried in the bits of the pointer. The result is not an address
// and must not be dereferenced; as_reference turns it back into a reference.
void* as_data(UnitReference r) { return reinterpret_cast<void*>(static_cast<uintptr_t>(r.ref)); }
UnitReference as_reference(const void* data)
{
	return UnitReference{static_cast<unsigned>(reinterpret_cast<uintptr_t>(data))};
}

// A userdata whose object was destroyed holds null, which becomes a Lua error here. luaL_error
// does not return, so the dereference sees a live object.
ScriptBroadphase& broadphase(LuaStack& stack, int i)
{
	ScriptBroadphase* b = stack.get_heavy_object<ScriptBroadphase>(i, TYPE);
	if (!b)
		luaL_error(stack.state(), "Broadphase has been released");
	return *b;
}

// Both tests are written as negated comparisons so that a NaN, which fails every comparison, is
// refused too. With a cell radius of 10, the radii 0 and 10 pass while -1, 10.5 and NaN raise.
float radius(LuaStack& stack, int i, const ScriptBroadphase& b, const char* what)
{
	const float r = stack.get_float(i);
	if (!(r >= 0) || !(r <= b.cell_radius))
		luaL_error(stack.state(), "%s radius %f must lie between 0 and the broadphase's cell radius %f.", what,
		           static_cast<double>(r), static_cast<double>(b.cell_radius));
	return r;
}

Vector3 position(LuaStack& stack, int i) { return stack.get_finite_vector3(i); }

// Takes the position from the world pose of scene graph node 0.
Vector3 root_position(const Unit& unit) { return translation(unit.scene_graph().world(0)); }

// Comparing squared distances gives the same order as comparing distances and needs no square
// root.
struct SortByDistanceTo {
	Vector3 centre;
	bool operator()(const Broadphase::GridItem& a, const Broadphase::GridItem& b) const
	{
		return distance_squared(a.p, centre) < distance_squared(b.p, centre);
	}
};

bool live(const Broadphase::GridItem& item) { return unit_reference::dereference(as_reference(item.data)) != nullptr; }

// Compares reference numbers without looking the unit up, so it also works for an item whose unit
// is gone.
bool is(const Broadphase::GridItem& item, UnitReference unit)
{
	return as_reference(item.data).ref == unit.ref;
}

// Writes the live matches other than `excluded` (none when its ref is ~0)
// nearest first into the table at `table`, at most `max` of them; returns
// how many.
unsigned write_sorted(LuaStack& stack, int table, Vector<Broadphase::GridItem>& matches, const Vector3& centre,
                      UnitReference excluded, unsigned max)
{
	// Sorting comes before the cut at `max`, so the matches left out are the farthest ones.
	std::sort(matches.begin(), matches.end(), SortByDistanceTo{centre});
	unsigned count = 0;
	// The table's index is resolved once, before the loop starts pushing values onto the stack.
	const int t = stack.index(table);
	for (const Broadphase::GridItem& m : matches) {
		// Tested before anything is written, so a maximum of 0 writes nothing. Skipped matches do
		// not use up the maximum: with max 2 and the matches dead, A, excluded, B, C, the table
		// gets A and B.
		if (count == max)
			break;
		if (is(m, excluded) || !live(m))
			continue;
		// Raised before the write because Lua arrays start at 1. Entries of the table beyond the
		// final count are not cleared, so a table that is used again must be read by the returned
		// count.
		++count;
		stack.push_unit_reference(as_reference(m.data));
		lua_rawseti(stack.state(), t, static_cast<int>(count));
	}
	return count;
}

// The live matches, less one for the first that is `excluded`.
unsigned count_matches(const Vector<Broadphase::GridItem>& matches, UnitReference excluded)
{
	// For the live matches A, X, X, B with X excluded, the first X is dropped and the second is
	// counted, which gives 3. No sorting is needed, since only the number is returned.
	unsigned count = 0;
	bool seen = false;
	for (const Broadphase::GridItem& m : matches) {
		if (!live(m))
			continue;
		if (!seen && is(m, excluded)) {
			seen = true;
			continue;
		}
		++count;
	}
	return count;
}

// Passed as the excluded unit when nothing is to be left out; it works as long as no unit's
// reference has this value.
constexpr UnitReference NO_UNIT{0xFFFFFFFFu};

// Broadphase(cell_radius, expected_objects): argument 1 is the module table.
int create(lua_State* L)
{
	LuaStack stack(L);
	const float cell_radius = stack.get_float(2);
	const int expected = stack.get_int(3);
	// The negated comparison refuses zero, negative values and NaN; infinity would pass it and
	// needs the second test.
	if (!(cell_radius > 0) || !std::isfinite(cell_radius))
		return luaL_error(L, "Broadphase cell radius %f must be above 0.", static_cast<double>(cell_radius));
	if (expected < 0)
		return luaL_error(L, "Broadphase expected object count %d must not be negative.", expected);
	// Made only after the arguments have passed, since luaL_error leaves the function at once. The
	// userdata pushed below then holds the object until destroy deletes it.
	ScriptBroadphase* b = _allocator->make_new<ScriptBroadphase>(*_allocator, cell_radius, expected);
	stack.push_heavy_object(b, TYPE);
	return 1;
}

int destroy(lua_State* L)
{
	LuaStack stack(L);
	// Reads the userdata's slot directly instead of going through broadphase(), which would raise
	// for an object already released. Destroying twice is therefore harmless.
	ScriptBroadphase** block = static_cast<ScriptBroadphase**>(luaL_checkudata(L, 1, TYPE));
	if (*block)
		_allocator->make_delete(*block);
	*block = nullptr;
	return 0;
}

int add(lua_State* L)
{
	LuaStack stack(L);
	ScriptBroadphase& b = broadphase(stack, 1);
	// The arguments are read and checked before the add, so a bad one raises with the broadphase
	// unchanged. The id returned is what move and remove expect as argument 2.
	const Unit* unit = stack.get_unit(2);
	const Vector3 p = position(stack, 3);
	const float r = radius(stack, 4, b, "Item");
	stack.push_id(b.broadphase.add(as_data(unit->reference()), p, r));
	return 1;
}

int move(lua_State* L)
{
	LuaStack stack(L);
	ScriptBroadphase& b = broadphase(stack, 1);
	const unsigned item = stack.get_id(2);
	b.broadphase.move(item, position(stack, 3));
	return 0;
}

int remove(lua_State* L)
{
	LuaStack stack(L);
	broadphase(stack, 1).broadphase.remove(stack.get_id(2));
	return 0;
}

int query(lua_State* L)
{
	LuaStack stack(L);
	ScriptBroadphase& b = broadphase(stack, 1);
	const Vector3 centre = position(stack, 2);
	const float r = radius(stack, 3, b, "Query");
	// The result table is required here, while the excluding queries fall back to returning a
	// count when it is absent.
	luaL_checktype(L, 4, LUA_TTABLE);
	TempAllocatorWithStackBuffer<1024> ta(memory_globals::thread_pool());
	Vector<Broadphase::GridItem> matches(ta);
	b.broadphase.query(centre, r, matches);
	stack.push_id(write_sorted(stack, 4, matches, centre, NO_UNIT, UNLIMITED));
	return 1;
}

int all(lua_State* L)
{
	LuaStack stack(L);
	ScriptBroadphase& b = broadphase(stack, 1);
	TempAllocatorWithStackBuffer<1024> ta(memory_globals::thread_pool());
	Vector<Broadphase::GridItem> items(ta);
	b.broadphase.all(items);
	// The size is only a hint for Lua's allocation: dead items are skipped below, so the table may
	// end up with fewer entries.
	lua_createtable(L, static_cast<int>(items.size()), 0);
	// Counts live items only, which keeps the result free of holes: live, dead, live fills entries
	// 1 and 2.
	int n = 0;
	for (const Broadphase::GridItem& item : items) {
		if (!live(item))
			continue;
		// An entry is an array of position, radius and unit, in that order. lua_rawseti pops the
		// value it stores, so the entry is back on top after each field and index -2 finds the
		// right table each time.
		lua_createtable(L, 3, 0);
		stack.push_vector3(item.p);
		lua_rawseti(L, -2, 1);
		stack.push_float(item.radius);
		lua_rawseti(L, -2, 2);
		stack.push_unit_reference(as_reference(item.data));
		lua_rawseti(L, -2, 3);
		lua_rawseti(L, -2, ++n);
	}
	return 1;
}

// The shared tail of the two excluding queries: `next` is the index of the
// optional result table.
int excluding_query(LuaStack& stack, ScriptBroadphase& b, const Vector3& centre, float r, UnitReference excluded,
                    int next)
{
	TempAllocatorWithStackBuffer<1024> ta(memory_globals::thread_pool());
	Vector<Broadphase::GridItem> matches(ta);
	b.broadphase.query(centre, r, matches);
	// Without a table the caller gets the number of matches and nothing is written. The size is
	// tested first so that the index is known to exist.
	if (stack.size() < next || !stack.is_table(next)) {
		stack.push_id(count_matches(matches, excluded));
		return 1;
	}
	// A maximum counts only when a number directly follows the table; anything else there means no
	// limit.
	const unsigned max = stack.size() > next && stack.is_number(next + 1) ? stack.get_id(next + 1) : UNLIMITED;
	stack.push_id(write_sorted(stack, next, matches, centre, excluded, max));
	return 1;
}

int query_exclude_unit(lua_State* L)
{
	LuaStack stack(L);
	ScriptBroadphase& b = broadphase(stack, 1);
	const Vector3 centre = position(stack, 2);
	const float r = radius(stack, 3, b, "Query");
	const UnitReference excluded = stack.get_unit(4)->reference();
	return excluding_query(stack, b, centre, r, excluded, 5);
}

int query_by_unit(lua_State* L)
{
	LuaStack stack(L);
	ScriptBroadphase& b = broadphase(stack, 1);
	const Unit* unit = stack.get_unit(2);
	const float r = radius(stack, 3, b, "Query");
	// The search is centred on the unit's root node, and the unit itself is left out of the
	// answer.
	return excluding_query(stack, b, root_position(*unit), r, unit->reference(), 4);
}

// query_broadphases(centre or unit, radius, broadphase, [broadphase ...], [result])
int query_broadphases(lua_State* L)
{
	LuaStack stack(L);
	Vector3 centre;
	UnitReference excluded = NO_UNIT;
	// A point excludes nobody; a unit supplies its root position as the centre and is itself
	// excluded.
	if (stack.is_vector3(1)) {
		centre = position(stack, 1);
	} else {
		const Unit* unit = stack.get_unit(1);
		centre = root_position(*unit);
		excluded = unit->reference();
	}
	// Not checked yet, because the limit belongs to the individual broadphase. The loop below
	// checks it against the cell radius of each one it visits.
	const float r = stack.get_float(2);
	TempAllocatorWithStackBuffer<1024> ta(memory_globals::thread_pool());
	Vector<Broadphase::GridItem> matches(ta);
	int i = 3;
	// Stops at the first argument that is not a broadphase, which leaves i at the place of the
	// optional table. For (centre, radius, b1, b2, t) it ends at 5.
	for (; i <= stack.size() && stack.is_heavy_type(i, TYPE); ++i) {
		ScriptBroadphase& b = broadphase(stack, i);
		// Called for its check alone; the value is already in r.
		radius(stack, 2, b, "Query");
		// The same vector goes to each query, and the one sort in write_sorted then orders matches
		// by distance across the broadphases.
		b.broadphase.query(centre, r, matches);
	}
	// Also the way out when no broadphase was given. A result table is left untouched.
	if (matches.empty()) {
		stack.push_id(0);
		return 1;
	}
	if (i <= stack.size() && stack.is_table(i)) {
		stack.push_id(write_sorted(stack, i, matches, centre, excluded, UNLIMITED));
		return 1;
	}
	stack.push_id(count_matches(matches, excluded));
	return 1;
}

}  // namespace if_broadphase_internal

void load(LuaEnvironment& environment, Allocator& allocator)
{
	using namespace if_broadphase_internal;
	_allocator = &allocator;
	environment.add_module_metafunction("Broadphase", "__call", create);
	environment.add_module_function("Broadphase", "__gc", destroy);
	environment.add_module_function("Broadphase", "add", add);
	environment.add_module_function("Broadphase", "move", move);
	environment.add_module_function("Broadphase", "remove", remove);
	environment.add_module_function("Broadphase", "query", query);
	environment.add_module_function("Broadphase", "all", all);
	environment.add_module_function("Broadphase", "query_exclude_unit", query_exclude_unit);
	environment.add_module_function("Broadphase", "query_by_unit", query_by_unit);
	environment.add_module_function("BroadphaseAux", "query_broadphases", query_broadphases);
}

}  // namespace kelvaron::script_broadphase
