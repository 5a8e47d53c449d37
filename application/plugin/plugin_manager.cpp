/*
 * Keeps the hook tables of plug-ins and calls their hooks on engine events. Plug-ins added with
 * add_static_plugin wait in a list until load_plugins puts them in the loaded list and, by id, in
 * a map. The resource, game and world hooks walk the loaded list in load order, while the
 * render-resource and resize hooks go through the map and so reach only plug-ins with an id.
 * Adding comes first, then load_plugins, then the setup functions.
 */
#include "application/plugin/plugin_manager.h"

#include "application/application_globals.h"
#include "application/plugin/plugin_interface.h"
#include "foundation/collection/map.h"
#include "foundation/error/error.h"
#include "foundation/memory/arena_allocator.h"
#include "foundation/memory/memory_globals.h"

namespace kelvaron {

namespace plugin_manager_internal {

using plugin_manager::MAX_PLUGINS;

PluginApi* _static_plugins[MAX_PLUGINS];
uint32_t _num_static_plugins = 0;
PluginApi* _dynamic_plugins[MAX_PLUGINS];
uint32_t _num_dynamic_plugins = 0;
PluginApi* _loaded_plugins[MAX_PLUGINS];
uint32_t _num_loaded_plugins = 0;
// Null except between load_plugins and unload_plugins. It holds pointers to the plug-ins' tables
// and doesn't own them.
Map<IdString32, PluginApi*>* _plugin_apis = nullptr;

void add_static_plugin(const StaticPlugin& plugin)
{
	KV_ASSERT_TEXT(_num_static_plugins < MAX_PLUGINS, "_num_static_plugins < MAX_PLUGINS", "");
	if (_num_static_plugins >= MAX_PLUGINS)
		return;
	_static_plugins[_num_static_plugins++] = plugin.api;
}

void add_dynamic_plugin(const DynamicPlugin& plugin)
{
	KV_ASSERT_TEXT(_num_dynamic_plugins < MAX_PLUGINS, "_num_dynamic_plugins < MAX_PLUGINS", "");
	if (_num_dynamic_plugins >= MAX_PLUGINS)
		return;
	_dynamic_plugins[_num_dynamic_plugins++] = plugin.api;
}

void load_plugin(const Plugin& plugin)
{
	KV_ASSERT_TEXT(_num_loaded_plugins < MAX_PLUGINS, "_num_loaded_plugins < MAX_PLUGINS", "");
	if (_num_loaded_plugins >= MAX_PLUGINS)
		return;
	_loaded_plugins[_num_loaded_plugins++] = plugin.api;
	// A null table never enters the map, so the loops over the map use it->second without a test.
	// If two plug-ins give the same id, the later one replaces the earlier in the map, though both
	// stay in the loaded list.
	if (plugin.api && plugin.api->get_id && _plugin_apis)
		(*_plugin_apis)[IdString32(plugin.api->get_id())] = plugin.api;
}

void load_static_plugins()
{
	for (uint32_t i = 0; i < _num_static_plugins; ++i) {
		StaticPlugin plugin;
		plugin.api = _static_plugins[i];
		load_plugin(plugin);
	}
}

unsigned num_static_plugins() { return _num_static_plugins; }
unsigned num_loaded_plugins() { return _num_loaded_plugins; }
void reset_static_plugins() { _num_static_plugins = 0; }

}  // namespace plugin_manager_internal

namespace plugin_manager {

using namespace plugin_manager_internal;

void add_static_plugin(void* (*get_api)(unsigned id))
{
	StaticPlugin plugin;
	// The plug-in's function returns void*, so nothing checks that id 0 really yields a PluginApi.
	plugin.api = static_cast<PluginApi*>(get_api(0));
	// The qualification is needed, as this function hides the internal one of the same name.
	plugin_manager_internal::add_static_plugin(plugin);
}

void load_plugins(Application* app)
{
	application_globals::set_application(app);
	// The map has to exist before load_static_plugins, because load_plugin records no id without
	// it.
	if (!_plugin_apis) {
		Allocator& a = memory_globals::application_static_allocator();
		_plugin_apis = a.make_new<Map<IdString32, PluginApi*>>(a);
	}
	load_static_plugins();
}

void unload_plugins()
{
	// The static list keeps its entries, so a later load_plugins loads the same plug-ins again.
	_num_loaded_plugins = 0;
	_num_dynamic_plugins = 0;
	application_globals::set_application(nullptr);
	if (_plugin_apis) {
		// Taken from the map before the map is deleted, as it can't be asked afterwards.
		Allocator& a = _plugin_apis->allocator();
		a.make_delete(_plugin_apis);
		_plugin_apis = nullptr;
	}
}

void setup_resources(ResourceManager* rm)
{
	// Set before the hooks run; otherwise a plug-in asking for the resource table in its hook
	// would get null.
	plugin_interface::set_resource_manager(rm);
	for (uint32_t i = 0; i < _num_loaded_plugins; ++i)
		if (_loaded_plugins[i] && _loaded_plugins[i]->setup_resources)
			_loaded_plugins[i]->setup_resources(plugin_interface::get_engine_api);
}

void shutdown_resources() { plugin_interface::set_resource_manager(nullptr); }

void setup_game(LuaEnvironment* env, Application* app)
{
	application_globals::set_application(app);
	// The Lua table is likewise null until this is set, so it comes before the hooks.
	plugin_interface::set_script_environment(env);
	for (uint32_t i = 0; i < _num_loaded_plugins; ++i)
		if (_loaded_plugins[i] && _loaded_plugins[i]->setup_game)
			_loaded_plugins[i]->setup_game(plugin_interface::get_engine_api);
}

void update_game(float dt)
{
	for (uint32_t i = 0; i < _num_loaded_plugins; ++i)
		if (_loaded_plugins[i] && _loaded_plugins[i]->update_game)
			_loaded_plugins[i]->update_game(dt);
}

void shutdown_game() {}

void register_world(World* w)
{
	for (uint32_t i = 0; i < _num_loaded_plugins; ++i)
		if (_loaded_plugins[i] && _loaded_plugins[i]->register_world)
			_loaded_plugins[i]->register_world(w);
}

void unregister_world(World* w)
{
	for (uint32_t i = 0; i < _num_loaded_plugins; ++i)
		if (_loaded_plugins[i] && _loaded_plugins[i]->unregister_world)
			_loaded_plugins[i]->unregister_world(w);
}

PluginApi* get_plugin_api(IdString32 id)
{
	if (!_plugin_apis)
		return nullptr;
	// find, unlike operator[], adds no null entry for an unknown id, which the loops below would
	// dereference.
	auto it = _plugin_apis->find(id);
	return it == _plugin_apis->end() ? nullptr : it->second;
}

void reset_render_resources()
{
	if (!_plugin_apis)
		return;
	for (auto it = _plugin_apis->begin(); it != _plugin_apis->end(); ++it)
		if (it->second->reset_render_resources)
			it->second->reset_render_resources();
}

void restore_render_resources()
{
	if (!_plugin_apis)
		return;
	for (auto it = _plugin_apis->begin(); it != _plugin_apis->end(); ++it)
		if (it->second->restore_render_resources)
			it->second->restore_render_resources();
}

void resize_buffers(int width, int height)
{
	if (!_plugin_apis)
		return;
	for (auto it = _plugin_apis->begin(); it != _plugin_apis->end(); ++it)
		if (it->second->resize_buffers)
			it->second->resize_buffers(width, height);
}

}  // namespace plugin_manager

}  // namespace kelvaron
