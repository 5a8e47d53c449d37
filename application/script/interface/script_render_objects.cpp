/*
 * Turns Lua stack arguments into values the engine can take and raises a Lua error when one does
 * not fit. The functions keep no state of their own: each reads the stack, tests the value against
 * the object or globals at hand, and either returns or leaves through the error. The script-data
 * functions only cut argument 1 off and pass the rest on to script_dynamic_data. A line object's
 * pointer is matched against the drawers of the application's worlds before it is used as an
 * object.
 */
#include "application/script/interface/script_render_objects.h"

#include "application/application.h"
#include "application/application_globals.h"
#include "application/script/lua_stack.h"
#include "application/script/lua_type_checks.h"
#include "application/script/utility/script_dynamic_data.h"
#include "application/world/unit.h"
#include "engine/material/material_manager.h"
#include "engine/renderer/render_globals.h"
#include "engine/renderer/shader_pass_flags.h"
#include "engine/scene/line_object.h"
#include "engine/scene/line_object_drawer.h"
#include "application/world/world.h"
#include "foundation/math/quaternion.h"

#include <cmath>

namespace kelvaron::script_render_objects {

uint64_t switch_pass_flag(LuaStack& stack, int i, uint64_t flags)
{
	const char* name = stack.get_cstring(i);
	const bool on = stack.get_bool(i + 1);
	const IdString32 id = stack.get_id_string_32(i);
	const ShaderPassFlags* known = render_globals::shader_pass_flags();
	// Without a flag table every name counts as unknown. luaL_error does not return, so known is
	// non-null after this test.
	if (!known || !known->has_flag(id))
		luaL_error(stack.state(), "Shader pass flag \"%s\" not found in render globals.", name);
	return known->set_flag(flags, id, on);
}

unsigned material_index(LuaStack& stack, int i, unsigned count, const char* owner_kind, const char* owner_name)
{
	const int index = stack.get_int(i);
	// The cast turns -1 into 4294967295, so one comparison refuses negative indices too; with a
	// count of 0 every index is refused.
	if (static_cast<unsigned>(index) >= count)
		luaL_error(stack.state(), "Material index %d out of bounds in %s %s", index, owner_kind, owner_name);
	return static_cast<unsigned>(index);
}

// The dynamic-data functions read the key path from index 1 of their view.
int set_data(LuaStack& stack, DynamicData& data)
{
	// For the arguments (object, "a", "b", 5) the size is 4, so the view holds the top 3 and its
	// index 1 is "a".
	LuaStack path = stack.top(stack.size() - 1);
	return script_dynamic_data::set(data, path);
}

int get_data(LuaStack& stack, DynamicData& data)
{
	LuaStack path = stack.top(stack.size() - 1);
	return script_dynamic_data::get(data, path);
}

int has_data(LuaStack& stack, DynamicData& data)
{
	LuaStack path = stack.top(stack.size() - 1);
	return script_dynamic_data::has(data, path);
}

void check_unit_light(LuaStack& stack, Unit& unit, const Light& light)
{
	// Lights are matched by address, so a light of another unit with equal settings is still
	// refused.
	for (unsigned i = 0; i < unit.num_lights(); ++i)
		if (unit.light(static_cast<int>(i)) == &light)
			return;
	luaL_error(stack.state(), "The light is not a light of the unit");
}

void check_light_material(LuaStack& stack, Unit& unit, IdString32 material)
{
	const MaterialManager* manager = unit.material_manager();
	// An empty name passes without a lookup, while a unit without a material manager refuses every
	// other name.
	if (material.nonempty() && !(manager && manager->find_material(material)))
		luaL_error(stack.state(), "Failed looking up material: %s in material manager", material.to_string());
}

namespace script_render_objects_internal {

// Truncated toward zero; the low 8 bits of values beyond any integer's range
// (and of NaN) are 0, so no conversion leaves its range.
uint32_t color_byte(float component)
{
	// Written as a negated less-than because NaN compares false and must take this branch; 9.0e18
	// is below 2^63, so the cast that follows stays in range.
	if (!(std::fabs(component) < 9.0e18f))
		return 0;
	// 300.7 becomes 300 and then 44, and -1 becomes 255: values wrap and are not clamped.
	return static_cast<uint32_t>(static_cast<int64_t>(component)) & 0xFFu;
}

}  // namespace script_render_objects_internal

uint32_t color_argument(LuaStack& stack, int i)
{
	using script_render_objects_internal::color_byte;
	const Quaternion& q = *stack.get_quaternion(i);
	// x lands in the top byte: (255, 128, 0, 64) gives 0xFF800040.
	return color_byte(q.x) << 24 | color_byte(q.y) << 16 | color_byte(q.z) << 8 | color_byte(q.w);
}

bool holds_line_object(World& world, const void* p)
{
	LineObjectDrawer* drawers[] = {world.line_object_drawer(), world.line_object_drawer_no_depth_test(),
	                               world.line_object_drawer_2d()};
	// A world may lack some of its drawers, so null entries are skipped.
	for (LineObjectDrawer* d : drawers)
		if (d && d->holds(p))
			return true;
	return false;
}

// The kind's test, made here directly: the object is among the worlds' drawers' own.
LineObject& line_object_argument(LuaStack& stack, int i)
{
	lua_State* L = stack.state();
	void* p = lua_type_checks::handle_argument(L, stack.index(i), script_type_markers::LINEOBJECT_MARKER, "LineObject");
	Application& app = *application_globals::application();
	for (World* w : app.worlds())
		if (holds_line_object(*w, p))
			return *static_cast<LineObject*>(p);
	// The debug world is optional and is searched separately, after the list of worlds.
	if (app.debug_world() && holds_line_object(*app.debug_world(), p))
		return *static_cast<LineObject*>(p);
	// Control must not come back from this call, as there is no object left to return a reference
	// to.
	lua_type_checks::released_error(L, "LineObject");
}

}  // namespace kelvaron::script_render_objects
