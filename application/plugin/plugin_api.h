#pragma once
// The hook table a plug-in hands the engine, and the records the plug-in
// manager keeps of registered plug-ins.

namespace kelvaron {

struct DependencyDatabaseObject;

using GetApiFunction = void* (*)(unsigned id);

// The order of the entries is part of the plug-in interface; any entry may be null.
struct PluginApi {
	void (*setup_dependency_database)(GetApiFunction get_engine_api, DependencyDatabaseObject* database);
	void (*shutdown_dependency_database)(DependencyDatabaseObject* database);
	void (*setup_data_compiler)(GetApiFunction get_engine_api);
	void (*shutdown_data_compiler)();
	void (*setup_resources)(GetApiFunction get_engine_api);
	void (*shutdown_resources)();
	void (*setup_game)(GetApiFunction get_engine_api);
	void (*update_game)(float dt);
	void (*shutdown_game)();
	void (*unregister_world)(void* world);
	void (*register_world)(void* world);
	unsigned (*get_id)();
	void* (*get_render_env)();
	void (*render)(void* render_env);
	void (*reset_render_resources)();
	void (*restore_render_resources)();
	void (*resize_buffers)(int width, int height);
};

struct Plugin {
	PluginApi* api;
};

struct StaticPlugin : Plugin {};
struct DynamicPlugin : Plugin {};

}  // namespace kelvaron
