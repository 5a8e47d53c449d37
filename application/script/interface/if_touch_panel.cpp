// The Lua input module's touch panel functions: contacts named by their slot.

#include "application/script/interface/if_input.h"
#include "application/script/interface/if_input_support.h"
#include "application/script/lua_binding.h"
#include "application/script/lua_environment.h"
#include "engine/input/touch_panel.h"
#include "foundation/error/error.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"

#include <functional>

namespace kelvaron {

namespace if_touch_panel_internal {

using namespace if_input_support;

// The cast is unchecked: these functions may only be registered for a controller that is a
// TouchPanel, which add_touch_interface ensures by its parameter type.
TouchPanel& panel(lua_State* L) { return static_cast<TouchPanel&>(controller(L)); }

Vector3 on_panel(const Vector2& v) { return vector3(v.x, v.y, 0.0f); }

// The contact slot at argument 1. A slot outside the panel is refused before
// the panel would assert on it; unless any slot will do, one without a
// contact raises "unknown contact id %d".
unsigned contact_argument(lua_State* L, const TouchPanel& p, bool must_be_alive)
{
	// Argument 1 is the contact, not the panel: scripts never pass the panel, which controller(L)
	// finds.
	int id = LuaStack(L).get_int(1);
	if (id < 0 || static_cast<unsigned>(id) >= TouchPanel::MAX_CONTACTS)
		luaL_error(L, "Contact slot %d is not a slot of the panel: they are 0 to %d", id,
		           static_cast<int>(TouchPanel::MAX_CONTACTS) - 1);
	// Comes after the range check, since alive() may only be asked about a real slot.
	if (must_be_alive && !p.alive(static_cast<unsigned>(id)))
		luaL_error(L, "unknown contact id %d", id);
	return static_cast<unsigned>(id);
}

// For functions that read a contact's data, which need a contact in the slot.
unsigned live_contact(lua_State* L) { return contact_argument(L, panel(L), true); }

// Get(panel, contact) of the live contact at argument 1, pushed as its type.
template <auto Get>
int contact_value(lua_State* L)
{
	TouchPanel& p = panel(L);
	const unsigned contact = live_contact(L);
	LuaStack stack(L);
	// Get may be a free function such as location_of or a member such as &TouchPanel::pressure;
	// std::invoke calls either with the same panel and contact.
	lua_binding::push_result(stack, std::invoke(Get, p, contact));
	return 1;
}

// Points on the panel go to scripts as vectors of z 0.
Vector3 location_of(const TouchPanel& p, unsigned contact) { return on_panel(p.location(contact)); }
Vector3 location_delta_of(const TouchPanel& p, unsigned contact) { return on_panel(p.location_delta(contact)); }

int num_contacts(lua_State* L)
{
	lua_pushinteger(L, panel(L).num_contacts());
	return 1;
}

// Returns the slots as separate Lua results, not as a table: contacts in slots 0 and 3 give the
// two values 0 and 3, and no contacts give no value.
int contacts(lua_State* L)
{
	TouchPanel& p = panel(L);
	// Short lists fit in the 256 byte stack buffer, and the array lasts only for this call.
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	Array<unsigned> slots(ta);
	p.contacts(slots);
	// Lua promises a C function only a limited number of free stack slots, so room for all results
	// is made before the first push.
	luaL_checkstack(L, static_cast<int>(slots.size()), "too many contacts");
	for (unsigned slot : slots)
		lua_pushinteger(L, slot);
	return static_cast<int>(slots.size());
}

int has_contact(lua_State* L)
{
	TouchPanel& p = panel(L);
	// Passes false because an empty slot is an answer here, not an error. A slot outside the panel
	// still raises.
	lua_pushboolean(L, p.alive(contact_argument(L, p, false)));
	return 1;
}

int accelerator_resolution(lua_State* L)
{
	// Pushed as the panel gives it, a vector already, while resolution below has to widen two
	// components with on_panel.
	LuaStack(L).push_vector3(panel(L).accelerator_resolution());
	return 1;
}

int resolution(lua_State* L)
{
	LuaStack(L).push_vector3(on_panel(panel(L).resolution()));
	return 1;
}

// Names the panel edge of a live contact. A contact at no edge returns no value, so a script can
// test the result as nil.
int edge(lua_State* L)
{
	TouchPanel& p = panel(L);
	switch (p.edge(live_contact(L))) {
	case TouchPanel::EDGE_NONE: return 0;
	case TouchPanel::EDGE_TOP: lua_pushstring(L, "TOP"); return 1;
	case TouchPanel::EDGE_BOTTOM: lua_pushstring(L, "BOTTOM"); return 1;
	case TouchPanel::EDGE_LEFT: lua_pushstring(L, "LEFT"); return 1;
	case TouchPanel::EDGE_RIGHT: lua_pushstring(L, "RIGHT"); return 1;
	// Reached only by a value outside the enum's cases above; if the assert lets the program go
	// on, the script gets no value.
	default: KV_ASSERT_TEXT(false, "false", "Invalid edge flag!"); return 0;
	}
}

}  // namespace if_touch_panel_internal

namespace script_input_controller {

// Registers the touch functions under the given module name. Rows built on controller_value,
// indexed_value and index_of_name serve what any input controller has; the contact rows are the
// ones defined above.
void add_touch_interface(LuaEnvironment& env, const char* module, TouchPanel& panel)
{
	using namespace if_touch_panel_internal;
	using IC = InputController;
	// Built once and shared by every call. No row holds a panel, since each function finds its own
	// through the Lua state when it runs, so one table can serve several modules.
	static const Function entries[] = {
	    {"type", &controller_value<&IC::type>},
	    {"name", &controller_value<&IC::name>},
	    {"active", &controller_value<&IC::active>},
	    {"connected", &controller_value<&IC::connected>},
	    {"disconnected", &controller_value<&IC::disconnected>},
	    {"num_contacts", &num_contacts},
	    {"contacts", &contacts},
	    {"has_contact", &has_contact},
	    {"num_axes", &controller_value<&IC::num_axes>},
	    {"axis", &axis},
	    {"axis_name", &indexed_value<&IC::axis_name, axis_argument>},
	    {"axis_index", &index_of_name<const char*, &IC::has_axis, &IC::axis_index>},
	    {"accelerator_resolution", &accelerator_resolution},
	    {"resolution", &resolution},
	    {"edge", &edge},
	    {"location", &contact_value<location_of>},
	    {"location_delta", &contact_value<location_delta_of>},
	    {"pressure", &contact_value<&TouchPanel::pressure>},
	    {"major_axis_size", &contact_value<&TouchPanel::major_axis>},
	    {"minor_axis_size", &contact_value<&TouchPanel::minor_axis>},
	    {"size", &contact_value<&TouchPanel::size>},
	    {"is_touch_up", &contact_value<&TouchPanel::is_touch_up>},
	    {"is_touch_down", &contact_value<&TouchPanel::is_touch_down>},
	    {"is_primary", &contact_value<&TouchPanel::is_primary>},
	    {"num_buttons", &controller_value<&IC::num_buttons>},
	    {"button", &indexed_value<&IC::button, button_argument>},
	    {"pressed", &indexed_value<button_pressed, button_argument>},
	    {"released", &indexed_value<button_released, button_argument>},
	    {"any_pressed", &any_pressed},
	    {"any_released", &any_released},
	    {"button_name", &indexed_value<&IC::button_name, button_argument>},
	    {"button_index", &index_of_name<IdString32, &IC::has_button, &IC::button_index>},
	};
	// add_functions is handed the panel as its base class; panel() casts back down from that same
	// base.
	InputController& controller = panel;
	add_functions(env, module, entries, sizeof(entries) / sizeof(entries[0]), controller);
}

}  // namespace script_input_controller

}  // namespace kelvaron
