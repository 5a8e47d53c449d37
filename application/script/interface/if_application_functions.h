#pragma once
// The handlers of the "Application" module, spread over the files of the
// module by what they deal with and registered together by its loader.

#include <lua.hpp>

namespace kelvaron {

class Allocator;
class Application;
class LuaEnvironment;
class LuaStack;
class Viewport;
class World;

namespace script_interface_application {

// The references load stored.
Application& application();
Allocator& allocator();

// Platform, build, settings, time and logging (if_application.cpp).
int platform(lua_State* L);
int source_platform(lua_State* L);
int build(lua_State* L);
int build_identifier(lua_State* L);
int settings(lua_State* L);
int sysinfo(lua_State* L);
int get_time(lua_State* L);
int time_string_format(lua_State* L);
int application_log(lua_State* L);
int argv(lua_State* L);
int quit(lua_State* L);
int collect_garbage_full(lua_State* L);
int sleep(lua_State* L);
int time_since_launch(lua_State* L);
int session_id(lua_State* L);
int set_stall_warning_threshold(lua_State* L);
int set_stall_warnings_enabled(lua_State* L);
int monkey_patch(lua_State* L);
int back_buffer_size(lua_State* L);
// The back buffer's size in pixels; 1280 x 720 while the renderer is not open.
void screen_size(unsigned& width, unsigned& height);
int render_config_resource(lua_State* L);

// Script data, user settings, hashing and the time-step policy (if_application_data.cpp).
int set_data(lua_State* L);
int get_data(lua_State* L);
int has_data(lua_State* L);
int apply_user_settings(lua_State* L);
int set_user_setting(lua_State* L);
int user_setting(lua_State* L);
int make_hash(lua_State* L);
int set_time_step_policy(lua_State* L);

// The developer console (if_application_console.cpp).
int console_send(lua_State* L);
int console_port(lua_State* L);
int console_command(lua_State* L);

// Worlds and their rendering (if_application_world.cpp).
enum WorldFlag {
	DISABLE_SOUND = 0,
	DISABLE_PHYSICS = 1,
	DISABLE_RENDERING = 2,
	ENABLE_REPLAY = 3,
	DISABLE_APEX_CLOTH = 4,
	APEX_LOD_RESOURCE_BUDGET = 5,
};
// Pushes the world's one userdata, made on its first push.
void push_world(LuaStack& stack, World& world);
int new_world(lua_State* L);
int release_world(lua_State* L);
int worlds(lua_State* L);
int main_world(lua_State* L);
int update_render_world(lua_State* L);
int render_world(lua_State* L);
int create_viewport(lua_State* L);
// The viewport at i when a live world holds it (that world in owner, when
// given); anything else raises the Viewport type error without being read.
Viewport& live_viewport(LuaStack& stack, int i, World** owner = nullptr);
int destroy_viewport(lua_State* L);
void load_worlds(LuaEnvironment& environment);
// Releases the worlds the scripts made and never released.
void unload_worlds(LuaEnvironment& environment);

// The render configuration, GPU memory and mesh builders (if_application_render.cpp).
int set_render_setting(lua_State* L);
int render_config(lua_State* L);
int render_caps(lua_State* L);
int memory_usage(lua_State* L);
int create_mesh_builder(lua_State* L);
// The kind of the render settings' (block 1) or caps' (block 0) variable when
// text cannot set it (the render thread would stop on it), else -1; -1 too
// for a missing name, which the render thread reports.
int unsettable_config_variable_type(unsigned block, const char* name);
int destroy_mesh_builder(lua_State* L);
// Destroys the mesh builders the scripts made and never destroyed.
void unload_mesh_builders(LuaEnvironment& environment);
// Whether p is a builder create_mesh_builder made and destroy_mesh_builder has
// not freed; p is only compared.
bool is_live_mesh_builder(lua_State* L, const void* p);

// Resources and packages (if_application_resources.cpp).
int resource_package(lua_State* L);
int release_resource_package(lua_State* L);
int set_resource_property_preference_order(lua_State* L);
int autoload_resource_package(lua_State* L);
int can_get(lua_State* L);
int set_autoload_enabled(lua_State* L);
int get_animation(lua_State* L);

}  // namespace script_interface_application

}  // namespace kelvaron
