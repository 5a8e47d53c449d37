#include "application/application.h"
#include "application/gui/gui.h"
#include "application/gui/gui_world.h"
#include "application/rendering/render_interface.h"
#include "application/script/interface/if_gui.h"
#include "application/script/interface/if_world_functions.h"
#include "application/script/lua_stack.h"
#include "application/world/world.h"
#include "engine/material/material_manager.h"
#include "foundation/collection/vector.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/resource/resource_manager.h"
#include "ps4/gnm_render_device/gnm_memory.h"

#include <cstdint>
#include <cstring>
#include <functional>

namespace kelvaron::script_interface_world {

namespace if_world_gui_internal {

const IdString64 MATERIAL_TYPE("material");
const IdString64 MP4_TYPE("mp4");
constexpr char GUI[] = "Gui";
constexpr char VIDEO_PLAYER[] = "VideoPlayer";

// Destroys the object at 2 of the world at 1: another world's object is not
// this GUI world's to delete.
template <auto Argument, auto List, auto Destroy, const char* Kind>
int destroy_made(lua_State* L)
{
	LuaStack stack(L);
	World& world = world_argument(stack, 1);
	auto& object = Argument(stack, 2);
	GuiWorld& gui_world = *world.gui_world();
	bool held = false;
	for (const auto* p : std::invoke(List, gui_world))
		held = held || p == &object;
	if (!held)
		return luaL_error(L, "%s %p was not made by this world", Kind, static_cast<void*>(&object));
	std::invoke(Destroy, gui_world, object);
	return 0;
}

// The options after the placement, in any order. Every material is checked
// before the GUI is made, so a refused call makes nothing.
void gui_options(LuaStack& stack, World& world, Gui::Init& init, Vector<MaterialManager*>& materials)
{
	lua_State* L = stack.state();
	while (stack.size() > 0) {
		const char* key = stack.get_cstring(1);
		stack.consume(1);
		if (strcmp(key, "material") == 0) {
			const IdString64 name = stack.get_resource_id(1);
			ResourceManager& rm = world.resource_manager();
			if (!rm.can_get(MATERIAL_TYPE, name))
				luaL_error(L, "Gui material not found %s", stack.get_cstring(1));
			MaterialManager& manager = rm.get<MaterialManager>(MATERIAL_TYPE, name);
			// The GUI world would stop the program on a material not made yet.
			for (const auto& entry : manager.materials())
				if (!entry.second.material)
					luaL_error(L, "Gui material %s is not initialized", stack.get_cstring(1));
			stack.consume(1);
			materials.push_back(&manager);
		} else if (strcmp(key, "immediate") == 0) {
			init.immediate = true;
		} else if (strcmp(key, "shadow_caster") == 0) {
			init.shadow_caster = true;
		} else if (init.screen && strcmp(key, "scale") == 0) {
			init.w_scale = stack.get_finite_float(1);
			init.h_scale = stack.get_finite_float(2);
			stack.consume(2);
		} else if (init.screen && strcmp(key, "dock_right") == 0) {
			init.dock_right = true;
		} else if (init.screen && strcmp(key, "dock_top") == 0) {
			init.dock_top = true;
		} else {
			luaL_error(L, "Bad argument to create_gui");
		}
	}
}

int create_gui(LuaStack& stack, World& world, Gui::Init& init)
{
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	Vector<MaterialManager*> materials(ta);
	gui_options(stack, world, init, materials);
	stack.push_object(world.gui_world()->create_gui(init, materials));
	return 1;
}

}  // namespace if_world_gui_internal

using namespace if_world_gui_internal;

int create_screen_gui(lua_State* L)
{
	LuaStack stack(L);
	World& world = world_argument(stack, 1);
	stack.consume(1);
	Gui::Init init;
	unsigned width = 1280;
	unsigned height = 720;
	if (RenderInterface* ri = application().render_interface())
		ri->back_buffer_size(0, width, height);
	init.screen_width = static_cast<float>(width);
	init.screen_height = static_cast<float>(height);
	if (stack.size() >= 2 && stack.is_number(1)) {
		init.x = stack.get_finite_float(1);
		init.y = stack.get_finite_float(2);
		stack.consume(2);
	}
	return create_gui(stack, world, init);
}

int create_world_gui(lua_State* L)
{
	LuaStack stack(L);
	World& world = world_argument(stack, 1);
	Gui::Init init;
	init.screen = false;
	init.tm = stack.get_finite_matrix4x4(2);
	// The render side scales the GUI's plane by one over its size.
	init.width = stack.get_positive_float(3);
	init.height = stack.get_positive_float(4);
	stack.consume(4);
	return create_gui(stack, world, init);
}

int destroy_gui(lua_State* L)
{
	return destroy_made<script_interface_gui::gui_argument, &GuiWorld::guis, &GuiWorld::destroy_gui, GUI>(L);
}

// Each video player decodes into frames of the GPU's onion heap: players are
// bounded, and one is made only while the heap has room for its frames, so
// that a script cannot fill the heap with them.
constexpr unsigned MAX_VIDEO_PLAYERS = 16;
constexpr uint64_t MIN_VIDEO_ROOM = 32ull * 1024 * 1024;

void refuse_video_player_past_the_heap(lua_State* L)
{
	unsigned players = 0;
	for (World* w : application().worlds())
		players += w->gui_world() ? w->gui_world()->video_players().size() : 0;
	if (players >= MAX_VIDEO_PLAYERS)
		luaL_error(L, "Too many video players: at most %d at once, destroy one first", int(MAX_VIDEO_PLAYERS));
	if (GNMAllocator* onion = gnm_memory::onion_allocator()) {
		const uint64_t size = gnm_memory::onion_size(), used = onion->get_used_memory_size();
		if (used + MIN_VIDEO_ROOM > size)
			luaL_error(L, "The GPU heap has no room for another video player: %d of its %d MiB are used",
			           int(used / (1024 * 1024)), int(size / (1024 * 1024)));
	}
}

int create_video_player(lua_State* L)
{
	LuaStack stack(L);
	World& world = world_argument(stack, 1);
	const IdString64 name = stack.get_resource_id(2);
	// What the player would stop the program on is refused first.
	if (!world.resource_manager().can_get(MP4_TYPE, name))
		return luaL_error(L, "Resource not loaded, type: `mp4`, name: `%s`", stack.get_cstring(2));
	if (!world.render_interface().render_interface())
		return luaL_error(L, "Video %s needs a world that renders", stack.get_cstring(2));
	refuse_video_player_past_the_heap(L);
	VideoPlayer* vp = world.gui_world()->create_video_player(name);
	if (!vp)
		return luaL_error(L, "Video %s could not be played", stack.get_cstring(2));
	if (stack.size() >= 3)
		vp->set_loop(lua_toboolean(L, stack.index(3)) != 0);
	stack.push_heavy_object<VideoPlayer>(vp, "VideoPlayer");
	return 1;
}

int destroy_video_player(lua_State* L)
{
	return destroy_made<script_interface_gui::video_player_argument, &GuiWorld::video_players,
	                    &GuiWorld::destroy_video_player, VIDEO_PLAYER>(L);
}

}  // namespace kelvaron::script_interface_world
