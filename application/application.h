/*
 * Declares the object through which the rest of the program reaches the shared services. The
 * accessors hand out raw pointers that the Application keeps owning; they are null until the
 * matching setup step of init() has run, so callers that may run early have to check them. Control
 * enters through run(), or through init() and update() when the caller drives the frames, and the
 * destructor ends it. The console receivers are public members or free functions because the
 * console calls back through plain function pointers.
 */
#pragma once
// Owner of every engine service of the running program: starts them in a fixed
// order, drives the game object frame by frame, reboots the game and shuts the
// services down again.

#include "application/game.h"
#include "application/world/world_config.h"
#include "engine/physics/physics_world_settings.h"
#include "foundation/collection/const_string.h"
#include "foundation/collection/dynamic_data.h"
#include "foundation/collection/id_string.h"
#include "foundation/collection/vector.h"
#include "foundation/config/const_config.h"
#include "foundation/memory/trace_allocator.h"
#include "foundation/resource/property_array.h"
#include "foundation/timer/time_step_policy.h"
#include "foundation/timer/timer.h"

namespace kelvaron {

// Forward declarations suffice because the class holds these types by pointer or reference only.
// Code that calls into one of them includes that type's own header.
class Allocator;
class ApplicationOptions;
class Application;
class DebugNameComponent;
class DynamicConfigValue;
class FileSystem;
class Grapher;
class IDlcManager;
class IModManager;
class IExplodedDatabase;
class InputManager;
class JobManager;
class LuaEnvironment;
class Network;
class PerformanceHud;
class PhysicsSDK;
class Profiler;
class RenderInterface;
class ResourceLoader;
class ResourceManager;
class ResourcePackages;
class PatchedResourcePackage;
class SoundDevice;
class Statistics;
class ThreadManager;
class ThreadPool;
class Viewport;
class World;
class Zozazed;

// Console receivers outside the class. editor_command() casts `user` to Application, so it must be
// hooked with one; localizer_cb() ignores `user` and is hooked with null.
void editor_command(void* user, DynamicConfigValue& m);
void localizer_cb(void* user, DynamicConfigValue& m);

using MakeGameF = Game& (*)(Allocator&, Application&);
using GameFactory = MakeGameF;

// Meant to be initialised once: a second init() asserts while the first is still in force.
// Replacing the game during the run goes through reboot().
class Application {
public:
	Application(ApplicationOptions& options, MakeGameF make_game);
	~Application();

	// init() once, then update() until it returns false.
	void run();
	void init();
	// One frame; false once the application should quit.
	bool update();
	void pump() { _pumped = true; }
	// Only raises a flag, so it can be called in the middle of a frame; the services stay up until
	// the destructor runs.
	void quit() { _quit = true; }
	bool quitting() const { return _quit; }
	// Deletes the current Game and builds a new one, so pointers to the old game or its Lua
	// debugger are invalid afterwards. Both file names are given without ".ini" and may be null.
	void reboot(const char* ini, const char* editor_ini, bool unload_autoloaded);

	// Copies the ids, at most PropertyArray::MAX_PROPERTIES of them, so the caller's array need
	// not outlive the call. A longer list changes nothing.
	void set_property_preference_order(IdString64* ids, unsigned n);
	bool rendering_enabled() const { return true; }
	static const char* build_identifier();
	const char* source_platform() const;
	// Called by boot_command() when the debugger reports in during the start-up wait.
	void set_script_debugger_connected(bool connected) { _script_debugger_connected = connected; }
	bool script_debugger_connected() const { return _script_debugger_connected; }

	// The frozen settings; the root item of `_settings`.
	ConstConfigItem settings() const;
	// Null while no settings are loaded. reboot() frees the root and loads another, so the pointer
	// should be fetched anew and not kept across a reboot.
	const ConstConfigRoot* settings_root() const { return _settings; }
	// Loads without installing: the caller owns the result and gives it back to `a`. Unlike
	// reboot(), it takes complete file names, with their extension.
	ConstConfigRoot* load_settings(const char* ini, const char* editor_ini, Allocator& a);
	// Recomputes the screen aspect and passes the user settings to the renderer, which must
	// already be set up. Call it after changing user_settings() for the change to take effect.
	void apply_user_settings();

	void load_zozazed_master(IdString64 master);

	// Worlds of the game, wired to the shared services and announced to the
	// render interface and the plug-ins; the list keeps creation order.
	World* new_world(LuaEnvironment& environment, const WorldConfig& config);
	void release_world(World& world);
	// Every world's render side takes the state written for it so far, and
	// the render thread handles everything posted before: it reads nothing
	// afterwards that a world let go of before the call.
	void settle_render_worlds();
	// Asserts when the render configuration has no template of that name.
	Viewport* create_viewport(World& world, IdString32 template_name);
	void destroy_viewport(World& world, Viewport& viewport);
	Vector<World*>& worlds() { return _worlds; }
	// The application's own world, updated and rendered every frame; never in worlds().
	World* debug_world() { return _debug_world; }
	// The names of entities, one for the whole program.
	DebugNameComponent* debug_name_component() { return _debug_name_component; }
	Viewport* debug_viewport() { return _debug_viewport; }

	ResourceManager* resource_manager() { return _resource_manager; }
	ThreadManager* thread_manager() { return _thread_manager; }
	RenderInterface* render_interface() { return _render_interface; }
	ResourcePackages* resource_packages() { return _resource_packages; }
	IExplodedDatabase* resource_database() { return _resource_database; }
	Zozazed* zozazed() { return _zozazed; }
	JobManager* job_manager() { return _job_manager; }
	// Changeable settings, apart from the frozen ones; the object survives a reboot.
	DynamicConfigValue* user_settings() { return _user_settings; }
	ApplicationOptions& options() { return _options; }
	FileSystem* bundle_file_system() { return _bundle_file_system; }
	IDlcManager* dlc_manager() { return _dlc_manager; }
	IModManager* mod_manager() { return _mod_manager; }
	PhysicsSDK* physics_sdk() { return _physics_sdk; }
	Network* network() { return _network; }
	SoundDevice* sound_device() { return _sound; }
	// Both delta times are 0 from setup_timer() until a frame has been measured.
	float delta_time() const { return _delta_time; }
	float smoothed_delta_time() const { return _smoothed_delta_time; }
	// Starts again at 0 on each reboot(), so it is not the age of the process.
	double time_since_launch() const { return _time_since_launch; }
	Statistics* statistics() { return _statistics; }
	Grapher* grapher() { return _grapher; }
	// Null when the program runs without one.
	PerformanceHud* performance_hud() { return _performance_hud; }
	Profiler* profiler() { return _profiler; }
	InputManager* input_manager() { return _input_manager; }
	// Negative, -1, until apply_user_settings() has run; check before dividing by it or building a
	// projection from it.
	float screen_aspect() const { return _screen_aspect; }
	const char* render_config_resource() const { return _render_config_resource; }
	PhysicsWorldSettings& default_physics_world_settings() { return _default_physics_world_settings; }
	const PropertyArray* property_preference_order() const { return &_property_preference_order; }
	DynamicData* dynamic_data() { return &_dynamic_data; }
	TimeStepPolicy* time_step_policy() { return &_time_step_policy; }
	// Null inside the game factory, since the pointer is stored only once the factory returns, and
	// null again after shutdown() has deleted the game.
	Game* game() { return _game; }
	IdString64 boot_package_resource() const { return _boot_package_resource; }
	PatchedResourcePackage* boot_package() { return _boot_package; }
	PatchedResourcePackage* fallback_resources_package() { return _fallback_resources_package; }
	PatchedResourcePackage* render_config_package() { return _render_config_package; }
	Allocator& allocator() { return _allocator; }
	// A loaded resource's object, or null when it is not loaded.
	const void* get_resource(IdString64 type, IdString64 name);

	// The developer console's receivers.
	void setup_console();
	void shutdown_console();
	void setup_boot_commands();
	void unhook_boot_commands();
	void setup_commands();
	// The console takes a plain function and a user pointer. These static functions cast that
	// pointer back to the Application and forward to the member of the same name.
	static void boot_command_cb(void* user, DynamicConfigValue& m);
	static void command_cb(void* user, DynamicConfigValue& m);
	void boot_command(DynamicConfigValue& m);
	void command(DynamicConfigValue& m);
	void wait_for_script_debugger();
	void pump_console_for_connected_tools();

	// Developer crash tests and the resource memory report (Lua and the console).
	bool crash(ConstString name);
	bool memory_resources_command(ConstString cmd, ConstString type);

	// The class owns its services through raw pointers, so a copy would shut them down a second
	// time.
	Application(const Application&) = delete;
	Application& operator=(const Application&) = delete;

private:
	// Has access to everything below, so a change to a private member has to be checked against
	// that struct as well.
	friend struct ApplicationFrame;

	// Reached through the destructor. It expects a completed init(), since its steps delete what
	// the setup steps made.
	void shutdown();

	// The setup and shutdown steps are called from init() and shutdown() and check little
	// themselves; moving one means checking which pointers it reads and which later step reads its
	// own.
	void setup_threading();
	void shutdown_threading();
	void setup_file_queue();
	void shutdown_file_queue();
	void setup_profiler();
	void shutdown_profiler();
	void setup_statistics();
	void shutdown_statistics();
	void setup_file_client();
	void shutdown_file_client();
	void setup_settings();
	void shutdown_settings();
	void setup_timer();
	void setup_jobs();
	void shutdown_jobs();
	void setup_resources();
	void shutdown_resources();
	void setup_renderer();
	void config_renderer();
	void deconfig_renderer();
	void shutdown_renderer();
	void setup_input();
	void shutdown_input();
	void setup_physics();
	void setup_physics_properties();
	void shutdown_physics();
	void setup_boot_packages();
	void shutdown_boot_packages();
	void setup_boot_package(PatchedResourcePackage** slot, IdString64 name);
	void fill_boot_time_package(PatchedResourcePackage& package, IdString64 name, IdString32 debug_name);
	PatchedResourcePackage* load_boot_time_package(IdString64 name, IdString32 debug_name);
	void unload_boot_time_package(PatchedResourcePackage*& package);
	void unload_all_autoloaded();
	void bring_in_resources();
	void set_missing_resources(ConstConfigItem missing_resources);
	void clear_physics_properties();
	void release_all_resource_contexts();
	void setup_sound();
	void restart_zozazed(bool load);
	void shutdown_sound();
	void setup_network();
	void shutdown_network();

	void measure_frame_time();

	World* make_world(LuaEnvironment* environment, Grapher* grapher, const WorldConfig& config);
	void setup_debug_world();
	void setup_performance_hud();
	void shutdown_performance_hud();
	void update_performance_hud();
	void shutdown_debug_world();
	void update_debug_world();
	void setup_entities();
	void shutdown_entities();
	void update_entities();
	void render_debug_world();

	// The allocators have to stay ahead of the members that use them. Members are constructed in
	// declaration order and destroyed in reverse, so `_worlds` and `_dynamic_data` get a live
	// `_allocator` and return their memory before it goes.
	TraceAllocator _allocator;
	TraceAllocator _static_allocator;
	TraceAllocator _sound_banks_allocator;
	TraceAllocator _unit_allocator;
	// Held by reference and still read on reboot and on console commands, so the options must
	// outlive the Application.
	ApplicationOptions& _options;
	MakeGameF _make_game;
	Game* _game;
	// Owned, from `_static_allocator`; reboot() swaps it for a newly loaded root.
	ConstConfigRoot* _settings;
	DynamicConfigValue* _user_settings;
	ThreadManager* _thread_manager;
	ThreadPool* _thread_pool;
	JobManager* _job_manager;
	RenderInterface* _render_interface;
	int _frame_fence;
	float _screen_aspect;
	IExplodedDatabase* _resource_database;
	FileSystem* _bundle_file_system;
	ResourceLoader* _resource_loader;
	ResourceManager* _resource_manager;
	ResourcePackages* _resource_packages;
	IModManager* _mod_manager;
	IDlcManager* _dlc_manager;
	InputManager* _input_manager;
	Profiler* _profiler;
	Statistics* _statistics;
	Grapher* _grapher;
	World* _debug_world;
	// This pointer and the next get their null here because the constructor's list does not name
	// them.
	PerformanceHud* _performance_hud = nullptr;
	DebugNameComponent* _debug_name_component = nullptr;
	Viewport* _debug_viewport;
	bool _script_debugger_connected;
	bool _quit;
	TimeStepPolicy _time_step_policy;
	// Reference point for the next frame's delta; setup_timer() gives it its first value.
	OpaqueTime _time;
	// A double because the sum keeps growing. Near 131072 seconds, about 36 hours, a float can
	// only move in steps of 1/64 second, roughly the length of a frame.
	double _time_since_launch;
	float _delta_time;
	float _smoothed_delta_time;
	PhysicsSDK* _physics_sdk;
	Vector<World*> _worlds;
	IdString64 _boot_package_resource;
	PatchedResourcePackage* _boot_package;
	PatchedResourcePackage* _render_config_package;
	PatchedResourcePackage* _fallback_resources_package;
	const char* _render_config_resource;
	SoundDevice* _sound;
	IdString64 _zozazed_master;
	Zozazed* _zozazed;
	Network* _network;
	DynamicData _dynamic_data;
	bool _pumped;
	// The Application's own copy, kept whether or not a resource database exists to receive it.
	PropertyArray _property_preference_order;
	PhysicsWorldSettings _default_physics_world_settings;
	// True from the first lines of init(), not from its end, until shutdown() has finished.
	bool _initialized;
};

}  // namespace kelvaron
