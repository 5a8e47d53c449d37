// The Lua input module's touch panel functions: contacts named by their slot.

#include "application/script/interface/if_input.h"
#include "application/script/interface/if_input_support.h"
#include "application/script/lua_environment.h"
#include "engine/input/touch_panel.h"
#include "foundation/error/error.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"

namespace kelvaron {

namespace if_touch_panel_internal {

using namespace if_input_support;

TouchPanel& panel(lua_State* L) { return static_cast<TouchPanel&>(controller(L)); }

// The contact slot at argument 1. A slot outside the panel is refused before
// the panel would assert on it; unless any slot will do, one without a
// contact raises "unknown contact id %d".
unsigned contact_argument(lua_State* L, const TouchPanel& p, bool must_be_alive)
{
	int id = LuaStack(L).get_int(1);
	if (id < 0 || static_cast<unsigned>(id) >= TouchPanel::MAX_CONTACTS)
		luaL_error(L, "Contact slot %d is not a slot of the panel: they are 0 to %d", id,
		           static_cast<int>(TouchPanel::MAX_CONTACTS) - 1);
	if (must_be_alive && !p.alive(static_cast<unsigned>(id)))
		luaL_error(L, "unknown contact id %d", id);
	return static_cast<unsigned>(id);
}

unsigned live_contact(lua_State* L) { return contact_argument(L, panel(L), true); }

int num_contacts(lua_State* L)
{
	lua_pushinteger(L, panel(L).num_contacts());
	return 1;
}

int contacts(lua_State* L)
{
	TouchPanel& p = panel(L);
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	Array<unsigned> slots(ta);
	p.contacts(slots);
	luaL_checkstack(L, static_cast<int>(slots.size()), "too many contacts");
	for (unsigned slot : slots)
		lua_pushinteger(L, slot);
	return static_cast<int>(slots.size());
}

int has_contact(lua_State* L)
{
	TouchPanel& p = panel(L);
	lua_pushboolean(L, p.alive(contact_argument(L, p, false)));
	return 1;
}

int accelerator_resolution(lua_State* L)
{
	LuaStack(L).push_vector3(panel(L).accelerator_resolution());
	return 1;
}

int resolution(lua_State* L)
{
	Vector2 r = panel(L).resolution();
	LuaStack(L).push_vector3(vector3(r.x, r.y, 0.0f));
	return 1;
}

int edge(lua_State* L)
{
	TouchPanel& p = panel(L);
	switch (p.edge(live_contact(L))) {
	case TouchPanel::EDGE_NONE: return 0;
	case TouchPanel::EDGE_TOP: lua_pushstring(L, "TOP"); return 1;
	case TouchPanel::EDGE_BOTTOM: lua_pushstring(L, "BOTTOM"); return 1;
	case TouchPanel::EDGE_LEFT: lua_pushstring(L, "LEFT"); return 1;
	case TouchPanel::EDGE_RIGHT: lua_pushstring(L, "RIGHT"); return 1;
	default: KV_ASSERT_TEXT(false, "false", "Invalid edge flag!"); return 0;
	}
}

int location(lua_State* L)
{
	Vector2 v = panel(L).location(live_contact(L));
	LuaStack(L).push_vector3(vector3(v.x, v.y, 0.0f));
	return 1;
}

int location_delta(lua_State* L)
{
	Vector2 v = panel(L).location_delta(live_contact(L));
	LuaStack(L).push_vector3(vector3(v.x, v.y, 0.0f));
	return 1;
}

int pressure(lua_State* L)
{
	lua_pushnumber(L, panel(L).pressure(live_contact(L)));
	return 1;
}

int major_axis_size(lua_State* L)
{
	lua_pushnumber(L, panel(L).major_axis(live_contact(L)));
	return 1;
}

int minor_axis_size(lua_State* L)
{
	lua_pushnumber(L, panel(L).minor_axis(live_contact(L)));
	return 1;
}

int size(lua_State* L)
{
	lua_pushnumber(L, panel(L).size(live_contact(L)));
	return 1;
}

int is_touch_up(lua_State* L)
{
	lua_pushboolean(L, panel(L).is_touch_up(live_contact(L)));
	return 1;
}

int is_touch_down(lua_State* L)
{
	lua_pushboolean(L, panel(L).is_touch_down(live_contact(L)));
	return 1;
}

int is_primary(lua_State* L)
{
	lua_pushboolean(L, panel(L).is_primary(live_contact(L)));
	return 1;
}

}  // namespace if_touch_panel_internal

namespace script_input_controller {

void add_touch_interface(LuaEnvironment& env, const char* module, TouchPanel& panel)
{
	using namespace if_touch_panel_internal;
	static const Function entries[] = {
	    {"type", &type},
	    {"name", &name},
	    {"active", &active},
	    {"connected", &connected},
	    {"disconnected", &disconnected},
	    {"num_contacts", &num_contacts},
	    {"contacts", &contacts},
	    {"has_contact", &has_contact},
	    {"num_axes", &num_axes},
	    {"axis", &axis},
	    {"axis_name", &axis_name},
	    {"axis_index", &axis_index},
	    {"accelerator_resolution", &accelerator_resolution},
	    {"resolution", &resolution},
	    {"edge", &edge},
	    {"location", &location},
	    {"location_delta", &location_delta},
	    {"pressure", &pressure},
	    {"major_axis_size", &major_axis_size},
	    {"minor_axis_size", &minor_axis_size},
	    {"size", &size},
	    {"is_touch_up", &is_touch_up},
	    {"is_touch_down", &is_touch_down},
	    {"is_primary", &is_primary},
	    {"num_buttons", &num_buttons},
	    {"button", &button},
	    {"pressed", &pressed},
	    {"released", &released},
	    {"any_pressed", &any_pressed},
	    {"any_released", &any_released},
	    {"button_name", &button_name},
	    {"button_index", &button_index},
	};
	InputController& controller = panel;
	add_functions(env, module, entries, sizeof(entries) / sizeof(entries[0]), controller);
}

}  // namespace script_input_controller

}  // namespace kelvaron
