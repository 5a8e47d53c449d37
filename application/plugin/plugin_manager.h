#pragma once
// The plug-in manager: plug-ins registered before start-up and the walks that
// hand them the engine's life events (resources, game, worlds, render resources).

#include "application/plugin/plugin_api.h"
#include "foundation/collection/id_string.h"

namespace kelvaron {

class Application;
class LuaEnvironment;
class ResourceManager;
class World;

namespace plugin_manager {

constexpr unsigned MAX_PLUGINS = 128;

// Registers a plug-in by its get-api function, which answers its PluginApi for id 0.
void add_static_plugin(void* (*get_api)(unsigned id));
void load_plugins(Application* app);
void unload_plugins();

void setup_resources(ResourceManager* rm);
void shutdown_resources();
void setup_game(LuaEnvironment* env, Application* app);
void update_game(float dt);
void shutdown_game();
void register_world(World* w);
void unregister_world(World* w);

// The loaded plug-in registered under id, or null.
PluginApi* get_plugin_api(IdString32 id);

// These go only to plug-ins that answer an id, in ascending id order.
void reset_render_resources();
void restore_render_resources();
void resize_buffers(int width, int height);

}  // namespace plugin_manager

namespace plugin_manager_internal {

void add_static_plugin(const StaticPlugin& plugin);
void add_dynamic_plugin(const DynamicPlugin& plugin);
void load_plugin(const Plugin& plugin);
void load_static_plugins();

// For tests: how many plug-ins each list holds.
unsigned num_static_plugins();
unsigned num_loaded_plugins();
// For tests: forgets every registration, as a fresh process would have none.
void reset_static_plugins();

}  // namespace plugin_manager_internal

}  // namespace kelvaron
