// The "Application" module's render configuration (settings and caps read and
// set by name), the GPU memory pools' use, and the mesh builders scripts make.

#include "application/application.h"
#include "application/rendering/render_interface.h"
#include "application/script/interface/if_application_functions.h"
#include "application/script/lua_environment.h"
#include "application/script/lua_stack.h"
#include "application/script/lua_type_checks.h"
#include "engine/geometry/mesh_builder.h"
#include "engine/renderer/render_settings.h"
#include "ps4/gnm_render_device/gnm_memory.h"

#include <cstdio>
#include <cstring>

namespace kelvaron {

namespace if_application_render_internal {

using Variable = render_settings::Variable;

// The key of the registry table that maps each live mesh builder made here to
// true: a builder is destroyed only when it is in the table, so a second
// destroy or a stale pointer never reaches freed memory.
const char MESH_BUILDERS_KEY = 0;

RenderInterface* running_render_interface()
{
	RenderInterface* ri = script_interface_application::application().render_interface();
	return ri && ri->rendering() && ri->is_open() ? ri : nullptr;
}

Variable* lookup(RenderInterface::ConfigBlock block, const char* name)
{
	RenderInterface* ri = running_render_interface();
	return ri ? ri->config_variable(block, name) : nullptr;
}

// Only these kinds can be set from text; the render thread treats any other
// kind as a fatal error.
bool settable_from_text(const Variable& v) { return v.is_bool() || v.is_number() || v.is_string(); }

void push_variable(LuaStack& stack, const Variable& v)
{
	lua_State* L = stack.state();
	if (v.is_bool()) {
		stack.push_bool(v.to_bool());
	} else if (v.is_number()) {
		stack.push_float(v.to_number());
	} else if (v.is_string()) {
		stack.push_cstring(v.to_string());
	} else if (v.is_array()) {
		lua_createtable(L, static_cast<int>(v.size()), 0);
		for (unsigned i = 0; i < v.size(); ++i) {
			stack.push_float(v[i]);
			lua_rawseti(L, -2, static_cast<int>(i) + 1);
		}
	} else {
		stack.push_nil();
	}
}

// Pushes the table of live mesh builders, making it on first use.
void push_mesh_builders(lua_State* L)
{
	lua_pushlightuserdata(L, const_cast<char*>(&MESH_BUILDERS_KEY));
	lua_rawget(L, LUA_REGISTRYINDEX);
	if (lua_istable(L, -1))
		return;
	lua_pop(L, 1);
	lua_newtable(L);
	lua_pushlightuserdata(L, const_cast<char*>(&MESH_BUILDERS_KEY));
	lua_pushvalue(L, -2);
	lua_rawset(L, LUA_REGISTRYINDEX);
}

void set_live(lua_State* L, geometry::MeshBuilder* builder, bool live)
{
	push_mesh_builders(L);
	lua_pushlightuserdata(L, builder);
	if (live)
		lua_pushboolean(L, 1);
	else
		lua_pushnil(L);
	lua_rawset(L, -3);
	lua_pop(L, 1);
}

bool is_live(lua_State* L, void* p)
{
	push_mesh_builders(L);
	lua_pushlightuserdata(L, p);
	lua_rawget(L, -2);
	bool live = lua_toboolean(L, -1) != 0;
	lua_pop(L, 2);
	return live;
}

}  // namespace if_application_render_internal

namespace script_interface_application {

using namespace if_application_render_internal;

int unsettable_config_variable_type(unsigned block, const char* name)
{
	Variable* v = lookup(static_cast<RenderInterface::ConfigBlock>(block), name);
	return v && !settable_from_text(*v) ? static_cast<int>(v->type()) : -1;
}

// A kind the setting cannot take from text is refused here, before anything is
// posted, and so is a number setting's value that is no finite number: the
// render thread would make what strtod makes of it, nothing or a value no
// shader constant should get. A name the settings lack is reported by the
// render thread.
int set_render_setting(lua_State* L)
{
	LuaStack stack(L);
	const char* name = stack.get_cstring(1);
	const char* value = stack.get_cstring(2);
	RenderInterface* ri = running_render_interface();
	if (!ri)
		return 0;
	if (int type = unsettable_config_variable_type(RenderInterface::SETTINGS, name); type >= 0)
		return luaL_error(L, "Bad type for RenderInterface config variable: %d", type);
	char number[32];
	const Variable* v = lookup(RenderInterface::SETTINGS, name);
	if (v && v->is_number()) {
		// The render thread reads back exactly the value checked here.
		snprintf(number, sizeof(number), "%.9g", static_cast<double>(stack.get_finite_float(2)));
		value = number;
	}
	ri->set_config_variable(RenderInterface::SETTINGS, name, value);
	return 0;
}

// An array variable comes back as a sequence of its numbers, a nil one as nil.
int render_config(lua_State* L)
{
	LuaStack stack(L);
	const char* block = stack.get_cstring(1);
	const char* name = stack.get_cstring(2);
	const bool settings = strcmp(block, "settings") == 0;
	Variable* v = lookup(settings ? RenderInterface::SETTINGS : RenderInterface::CAPS, name);
	if (!v)
		return luaL_error(L, "Failed looking up %s variable: %s", settings ? "render settings" : "render caps", name);
	push_variable(stack, *v);
	return 1;
}

int render_caps(lua_State* L)
{
	LuaStack stack(L);
	const int n = stack.size();
	luaL_checkstack(L, n, "too many render caps");
	for (int i = 1; i <= n; ++i) {
		const char* name = stack.get_cstring(i);
		Variable* v = lookup(RenderInterface::CAPS, name);
		if (!v)
			return luaL_error(L, "The render-cap '%s', does not exist!", name);
		if (!v->is_bool())
			return luaL_error(L, "The render-cap '%s' is not a boolean (is_bool())", name);
		stack.push_bool(v->to_bool());
	}
	return n;
}

// Megabytes of the onion pool (used, held), then of the garlic pool; zeros
// while the render device is not open.
int memory_usage(lua_State* L)
{
	LuaStack stack(L);
	GNMAllocator* onion = running_render_interface() ? gnm_memory::onion_allocator() : nullptr;
	GNMAllocator* garlic = running_render_interface() ? gnm_memory::garlic_allocator() : nullptr;
	auto mib = [](size_t bytes) { return static_cast<int>(bytes >> 20); };
	stack.push_int(onion ? mib(onion->get_used_memory_size()) : 0);
	stack.push_int(onion ? mib(onion->total_allocated()) : 0);
	stack.push_int(garlic ? mib(garlic->get_used_memory_size()) : 0);
	stack.push_int(garlic ? mib(garlic->total_allocated()) : 0);
	return 4;
}

int create_mesh_builder(lua_State* L)
{
	LuaStack stack(L);
	const int max_face_size = stack.get_int(1);
	if (max_face_size < 0)
		return luaL_error(L, "Bad maximum face size %d", max_face_size);
	geometry::MeshBuilder* builder =
	    allocator().make_new<geometry::MeshBuilder>(allocator(), static_cast<unsigned>(max_face_size));
	set_live(L, builder, true);
	stack.push_object(builder);
	return 1;
}

int destroy_mesh_builder(lua_State* L)
{
	LuaStack stack(L);
	if (!stack.get_pointer(1))
		return luaL_error(L, "Supplied mesh builder is invalid.");
	geometry::MeshBuilder* builder = stack.get_object<geometry::MeshBuilder>(1);
	// Only a builder still in the table may be read: anything else may be freed.
	if (!is_live(L, builder))
		lua_type_checks::released_error(L, "MeshBuilder");
	set_live(L, builder, false);
	allocator().make_delete(builder);
	return 0;
}

bool is_live_mesh_builder(lua_State* L, const void* p) { return is_live(L, const_cast<void*>(p)); }

void unload_mesh_builders(LuaEnvironment& environment)
{
	lua_State* L = environment.state();
	push_mesh_builders(L);
	const int table = lua_gettop(L);
	lua_pushnil(L);
	while (lua_next(L, table)) {
		lua_pop(L, 1);
		allocator().make_delete(static_cast<geometry::MeshBuilder*>(lua_touserdata(L, -1)));
	}
	lua_pop(L, 1);
	lua_pushlightuserdata(L, const_cast<char*>(&MESH_BUILDERS_KEY));
	lua_pushnil(L);
	lua_rawset(L, LUA_REGISTRYINDEX);
}

}  // namespace script_interface_application

}  // namespace kelvaron
