// The "Application" module's worlds: making, listing and releasing them,
// rendering them through a camera, a viewport and a shading environment, and
// their viewports.

#include "application/application.h"
#include "application/application_options.h"
#include "application/flow/flow.h"
#include "application/rendering/render_interface.h"
#include "application/rendering/shading_environment.h"
#include "application/script/interface/if_application_functions.h"
#include "application/script/interface/if_world_functions.h"
#include "application/script/interface/script_owned_objects.h"
#include "application/script/lua_environment.h"
#include "application/script/lua_type_checks.h"
#include "application/world/world.h"
#include "application/world/world_render_interface.h"
#include "application/world/world_config.h"
#include "application/zozazed/zozazed.h"
#include "engine/renderer/viewport.h"
#include "engine/scene/camera.h"
#include "foundation/config/const_config.h"
#include "ps4/gnm_render_device/gnm_memory.h"

#include <cstdint>

namespace kelvaron::script_interface_application {

namespace if_application_world_internal {

const char* const WORLD = "World";

// How a world came to Lua: made by the scripts (theirs to release) or met in
// the application's list.
enum WorldTag { MET = 0, MADE = 1 };

World& world_at(LuaStack& stack, int i) { return *static_cast<World*>(script_owned_objects::get(stack, i, WORLD)); }

// What worlds take from the fixed heaps, bounded before a world is made: each
// takes its share of the GPU heap, and a replay's ring lives in the debug heap.
constexpr unsigned MAX_WORLDS = 64;
constexpr unsigned MAX_REPLAYS = 8;
// The GPU heap's room a new world leaves at the least, for what every world
// and the frames still need of it.
constexpr uint64_t MIN_GPU_ROOM = 8ull * 1024 * 1024;

void refuse_world_past_the_heaps(lua_State* L, const WorldConfig& config)
{
	Application& app = application();
	if (app.worlds().size() >= MAX_WORLDS)
		luaL_error(L, "Too many worlds: at most %d at once, release one first", int(MAX_WORLDS));
	if (config.enable_replay) {
		unsigned replays = 0;
		for (World* w : app.worlds())
			replays += w->replay() ? 1u : 0u;
		if (replays >= MAX_REPLAYS)
			luaL_error(L, "Too many replays: at most %d worlds made with Application.ENABLE_REPLAY at once, release one "
			           "first", int(MAX_REPLAYS));
	}
	// Without a GPU (no heaps set up) there is nothing to fill.
	if (GNMAllocator* gpu = gnm_memory::garlic_allocator()) {
		const uint64_t size = gnm_memory::garlic_size(), used = gpu->get_used_memory_size();
		if (used + MIN_GPU_ROOM > size)
			luaL_error(L, "The GPU heap has no room for another world: %d of its %d MiB are used",
			           int(used / (1024 * 1024)), int(size / (1024 * 1024)));
	}
}

// The flags of a new world, read in full before anything is made.
WorldConfig world_config(LuaStack& stack)
{
	Application& app = application();
	WorldConfig config;
	config.physics_world_settings = app.default_physics_world_settings();
	while (!stack.empty()) {
		int flag = stack.get_int(1);
		switch (flag) {
		case DISABLE_SOUND: config.disable_sound = true; break;
		case DISABLE_PHYSICS: config.disable_physics = true; break;
		case DISABLE_RENDERING: config.disable_rendering = true; break;
		case ENABLE_REPLAY: config.enable_replay = true; break;
		case DISABLE_APEX_CLOTH: config.physics_world_settings.apex_cloth = false; break;
		case APEX_LOD_RESOURCE_BUDGET:
			stack.consume(1);
			config.physics_world_settings.apex_lod_resource_budget = stack.get_non_negative_float(1);
			break;
		default: luaL_error(stack.state(), "Unknown flag %d", flag);
		}
		stack.consume(1);
	}
	ConstConfigItem settings = app.settings();
	if (settings["sound"]["disabled"] || false)
		config.disable_sound = true;
	if (!app.options().sound())
		config.disable_sound = true;
	config.decals = IdString64(settings["surface_properties"] || "");
	return config;
}

void unload_world(void* object, int tag, void*)
{
	if (tag == MADE)
		application().release_world(*static_cast<World*>(object));
}

// The render side catches up with the world's simulated time and gets its state.
void post_render_state(World& world)
{
	world.tick_render_timer();
	if (RenderInterface* ri = application().render_interface())
		ri->update_world(world, world.render_timer().t(), world.render_timer().delta());
}

// The world that holds the viewport, or null. Only addresses are compared: a
// viewport the scripts still name may have gone with its world.
World* owner_of(const void* viewport)
{
	for (World* w : application().worlds()) {
		for (unsigned i = 0; i < w->num_viewports(); ++i)
			if (w->viewport(i) == viewport)
				return w;
	}
	return nullptr;
}

// The rendered world's environment at i. The render side would read one that
// is gone, so one no world holds is refused without being read, and one that
// goes with another world is refused too.
ShadingEnvironment& rendered_environment(LuaStack& stack, int i, World& world)
{
	const void* p = stack.get_object<ShadingEnvironment>(i);
	for (World* w : application().worlds())
		if (w != &world && script_interface_world::holds_shading_environment(*w, p))
			luaL_error(stack.state(), "The shading environment belongs to another world");
	return script_interface_world::shading_environment_argument(stack, i, world);
}

// The camera at i. The render side looks its handle up among the rendered
// world's objects, so a camera another world registered would name some other
// object there. One that has no handle yet is drawn as the default camera.
Camera& rendered_camera(LuaStack& stack, int i, World& world)
{
	Camera& camera = stack.get_reference<Camera>(i);
	if (camera.render_handle != RenderStateObject::NOT_INITIALIZED && !world.render_interface().assigned(camera))
		luaL_error(stack.state(), "The camera belongs to another world");
	return camera;
}

}  // namespace if_application_world_internal

// The world's userdata: the one it was first pushed with, so that equal worlds
// are equal values.
void push_world(LuaStack& stack, World& world)
{
	using if_application_world_internal::WORLD;
	if (!script_owned_objects::push_existing(stack, &world, WORLD))
		script_owned_objects::push(stack, &world, WORLD, if_application_world_internal::MET);
}

using namespace if_application_world_internal;

Viewport& live_viewport(LuaStack& stack, int i, World** owner)
{
	Viewport* viewport = stack.get_object<Viewport>(i);
	World* w = owner_of(viewport);
	if (!w)
		lua_type_checks::released_error(stack.state(), "Viewport");
	if (owner)
		*owner = w;
	return *viewport;
}

int new_world(lua_State* L)
{
	LuaStack stack(L);
	WorldConfig config = world_config(stack);
	refuse_world_past_the_heaps(L, config);
	Zozazed* zozazed = application().zozazed();
	if (!config.disable_sound && zozazed && zozazed->worlds_full())
		return luaL_error(L, "Too many sound worlds: release one, or make this world with Application.DISABLE_SOUND");
	World* world = application().new_world(*LuaEnvironment::get(L), config);
	LuaStack result(L);
	script_owned_objects::push(result, world, WORLD, MADE);
	return 1;
}

int release_world(lua_State* L)
{
	LuaStack stack(L);
	World& world = world_at(stack, 1);
	// A callback of the update (flow, queries, the animation callback) or a
	// flow's script node would leave the update or the flow to go on in a
	// world that is gone; other worlds may go.
	if (world.is_updating())
		return luaL_error(L, "The world is being updated: it cannot be released from within its own update");
	if (flow::is_running_in(world))
		return luaL_error(L, "A flow is running: the world cannot be released while a flow runs");
	script_owned_objects::forget(stack, 1, WORLD);
	application().release_world(world);
	return 0;
}

int worlds(lua_State* L)
{
	LuaStack stack(L);
	Vector<World*>& all = application().worlds();
	lua_createtable(L, static_cast<int>(all.size()), 0);
	for (unsigned i = 0; i < all.size(); ++i) {
		push_world(stack, *all[i]);
		lua_rawseti(L, -2, static_cast<int>(i) + 1);
	}
	return 1;
}

// The world rendered last; among worlds rendered at the same time the one with
// most units, the earlier at equal counts.
int main_world(lua_State* L)
{
	LuaStack stack(L);
	World* best = nullptr;
	double best_time = 0.0;
	unsigned best_units = 0;
	for (World* w : application().worlds()) {
		double t = w->debug_render_time();
		if (t > best_time || (t == best_time && w->num_units() > best_units)) {
			best = w;
			best_time = t;
			best_units = w->num_units();
		}
	}
	if (!best)
		return 0;
	push_world(stack, *best);
	return 1;
}

int update_render_world(lua_State* L)
{
	LuaStack stack(L);
	post_render_state(world_at(stack, 1));
	return 0;
}

int render_world(lua_State* L)
{
	LuaStack stack(L);
	World& world = world_at(stack, 1);
	Camera& camera = rendered_camera(stack, 2, world);
	World* owner = nullptr;
	Viewport& viewport = live_viewport(stack, 3, &owner);
	// The render side finds the viewport among the rendered world's objects only.
	if (owner != &world)
		return luaL_error(L, "The viewport belongs to another world");
	ShadingEnvironment& shading_environment = rendered_environment(stack, 4, world);
	RenderInterface* ri = application().render_interface();
	// The renderer would run out of command memory for the frame's views.
	if (ri && !ri->can_render_world())
		return luaL_error(L, "At most %d world renders fit in one frame",
		                  static_cast<int>(RenderInterface::MAX_WORLD_RENDERS_PER_FRAME));
	world.set_debug_camera_tm(camera.world());
	world.set_debug_render_time(application().time_since_launch());
	post_render_state(world);
	if (ri)
		ri->render_world(world, camera, viewport, shading_environment, 0);
	return 0;
}

int create_viewport(lua_State* L)
{
	LuaStack stack(L);
	World& world = world_at(stack, 1);
	IdString32 name = stack.get_id_string_32(2);
	RenderInterface* ri = application().render_interface();
	if (!ri || !ri->has_viewport_template(name))
		return luaL_error(L, "Could not find viewport template %s", stack.get_cstring(2));
	stack.push_object(application().create_viewport(world, name));
	return 1;
}

int destroy_viewport(lua_State* L)
{
	LuaStack stack(L);
	World& world = world_at(stack, 1);
	World* owner = nullptr;
	Viewport& viewport = live_viewport(stack, 2, &owner);
	if (owner != &world)
		return luaL_error(L, "The viewport belongs to another world (it != _viewports.end())");
	application().destroy_viewport(world, viewport);
	return 0;
}

void load_worlds(LuaEnvironment& environment)
{
	// Worlds carry the World module's table as their metatable, whoever fills it.
	environment.add_module(WORLD);
}

void unload_worlds(LuaEnvironment& environment)
{
	LuaStack stack(environment.state());
	script_owned_objects::forget_all(stack, WORLD, &unload_world, nullptr);
}

}  // namespace kelvaron::script_interface_application
