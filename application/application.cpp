/*
 * Starts and stops the services behind one Application object and rebuilds the game on demand.
 * init() runs the setup steps in dependency order, because later steps use pointers that earlier
 * ones stored, and shutdown(), reached through the destructor, takes them down in roughly the
 * opposite order. reboot() replaces the game, its settings and the boot packages while threading,
 * the renderer and the console stay up. Memory comes from several allocators, and each object has
 * to go back to the one that made it: the game to `_allocator`, settings and thread manager to the
 * static one, profiler and statistics to the debug one.
 */
#include "application/application.h"
#include "application/service_log.h"
#include "application/plugin/plugin_manager.h"

#include "application/application_options.h"
#include "application/graphs/grapher.h"
#include "application/rendering/render_interface.h"
#include "application/script/lua_debugger.h"
#include "application/settings.h"
#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/set.h"
#include "foundation/config/dynamic_config_value.h"
#include "foundation/error/error.h"
#include "foundation/error/log.h"
#include "foundation/io/file_queue.h"
#include "foundation/io/file_system.h"
#include "foundation/math/half.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/network/file_client.h"
#include "foundation/profiler/loading_profiler.h"
#include "foundation/profiler/profiler.h"
#include "foundation/profiler/statistics.h"
#include "foundation/profiler/thread_profiler.h"
#include "foundation/resource/dlc_list.h"
#include "foundation/resource/exploded_database.h"
#include "foundation/thread/semaphore.h"
#include "foundation/thread/thread_manager.h"
#include "foundation/thread/threads.h"
#include "ps4/application/playgo/play_go.h"
#include "ps4/application/save/save.h"

#include <cstring>

namespace kelvaron {

using service_log::started;
using service_log::stopped;

// Stores the arguments and clears the state without starting a service, so an object that never
// ran init() has nothing to shut down. `_screen_aspect` stays at -1 until apply_user_settings()
// computes a value.
Application::Application(ApplicationOptions& options, MakeGameF make_game)
    : _allocator("Application", memory_globals::default_allocator(), true),
      _static_allocator("Application statics", memory_globals::application_static_allocator(), true),
      _sound_banks_allocator("sound resources", memory_globals::default_allocator(), true),
      _unit_allocator("unit resources", memory_globals::default_allocator(), true), _options(options),
      _make_game(make_game), _game(nullptr), _settings(nullptr), _user_settings(nullptr), _thread_manager(nullptr),
      _thread_pool(nullptr), _job_manager(nullptr), _render_interface(nullptr), _frame_fence(-1),
      _screen_aspect(-1.0f), _resource_database(nullptr), _bundle_file_system(nullptr), _resource_loader(nullptr),
      _resource_manager(nullptr), _resource_packages(nullptr), _mod_manager(nullptr), _dlc_manager(nullptr), _input_manager(nullptr), _profiler(nullptr),
      _statistics(nullptr), _grapher(nullptr), _debug_world(nullptr), _debug_viewport(nullptr),
      _script_debugger_connected(false), _quit(false), _time_since_launch(0.0),
      _delta_time(0.0f), _smoothed_delta_time(0.0f), _physics_sdk(nullptr), _worlds(_allocator), _boot_package(nullptr),
      _render_config_package(nullptr), _fallback_resources_package(nullptr), _render_config_resource(nullptr),
      _sound(nullptr), _zozazed(nullptr), _network(nullptr), _dynamic_data(_allocator), _pumped(false),
      _initialized(false)
{
}

Application::~Application()
{
	// init() sets the flag as its first act, so only an object on which init() was called is torn
	// down here.
	if (_initialized)
		shutdown();
}

void Application::run()
{
	init();
	// One update() call is one whole frame, so the loop needs no body. The services keep running
	// after the loop ends; the destructor stops them.
	while (update()) {
	}
}

void Application::init()
{
	KV_ASSERT(!_initialized, "Application initialised twice");
	_initialized = true;

	// Plug-ins load before the services exist, so the service accessors of the Application they
	// receive still return null. The resource manager reaches them by a second call, right after
	// setup_resources().
	plugin_manager::load_plugins(this);
	if (_options.run_thumbnail_server())
		error_internal::set_error_strategy(error_internal::SILENT);
	// Threading comes before the other services because the file queue, profiler, file client, DLC
	// list and save manager are each handed the thread manager by reference.
	setup_threading();
	setup_file_queue();
	setup_profiler();
	setup_statistics();
	LoadingProfiler::setup();
	started("loading profiler");
	// Has to precede setup_settings(), whose directory check asks the file system whether it reads
	// through the file client.
	setup_file_client();
	setup_settings();
	DLCList::setup(*_thread_manager, _options.bundle_or_data_directory());
	started("DLC list");
	setup_timer();
	setup_console();
	setup_jobs();
	setup_resources();
	plugin_manager::setup_resources(_resource_manager);
	half_globals::init();

	// The game is constructed before renderer, input, physics, sound and network are set up. Work
	// that needs those belongs in Game::init(), which runs as the last step below. While the
	// factory runs, game() still returns null.
	_game = &_make_game(_allocator, *this);
	started("game object");

	setup_renderer();
	setup_input();
	config_renderer();
	setup_physics();
	setup_boot_packages();
	setup_physics_properties();
	setup_sound();
	setup_network();

	ConstConfigItem root = settings();
	_game->init_psn(*_thread_manager, root);
	started("game platform services");

	// Where the saves are kept; without the setting, the user's data directory.
	ConstConfigItem save_data_directory = root["save_data_directory"];
	// Read at start-up only: reboot() loads new settings but does not set the save directory
	// again.
	if (save_data_directory.is_string())
		save::set_directory(save_data_directory.to_string());
	save::setup_save(*_thread_manager, *_resource_manager);
	play_go::setup_play_go(_options.bundled());
	started("save and play-go managers");

	// The boot command receiver, hooked in setup_console(), is what reports the debugger's
	// arrival. The wait must therefore stay ahead of unhook_boot_commands().
	wait_for_script_debugger();
	setup_entities();
	setup_debug_world();
	setup_performance_hud();
	unhook_boot_commands();
	setup_commands();
	pump_console_for_connected_tools();

	_game->init();
	started("game");
}

void Application::shutdown()
{
	// The game goes first, while the services it may use in its destructor are still up. Clearing
	// the pointer lets a console command that arrives later find no game instead of a deleted one.
	_allocator.make_delete(_game);
	_game = nullptr;
	stopped("game");

	shutdown_performance_hud();
	shutdown_debug_world();
	shutdown_entities();

	save::shutdown_save();
	play_go::shutdown_play_go();
	stopped("save and play-go managers");

	unload_all_autoloaded();
	shutdown_network();
	shutdown_sound();
	shutdown_input();
	deconfig_renderer();
	shutdown_boot_packages();
	shutdown_physics();
	release_all_resource_contexts();
	shutdown_renderer();
	half_globals::shutdown();
	shutdown_resources();
	shutdown_jobs();
	shutdown_console();
	DLCList::shutdown();
	stopped("DLC list");
	shutdown_settings();
	shutdown_file_client();
	LoadingProfiler::shutdown();
	stopped("loading profiler");
	// The grapher and statistics hold references to the profiler side, so they are released before
	// it; the thread manager, which both profiler and file queue were given, follows them.
	shutdown_statistics();
	shutdown_profiler();
	shutdown_file_queue();
	shutdown_threading();
	// Mirrors the first step of init(): plug-ins stay loaded until the services have been shut
	// down.
	plugin_manager::unload_plugins();
	_initialized = false;
}

void Application::set_property_preference_order(IdString64* ids, unsigned n)
{
	KV_ASSERT_TEXT(n <= PropertyArray::MAX_PROPERTIES, "n <= PropertyArray::MAX_PROPERTIES",
	               "%u properties, at most %u", n, PropertyArray::MAX_PROPERTIES);
	// A list that is too long is dropped whole, even where the assertion does not stop the
	// program, so the fixed array is not overrun and the earlier order remains in force.
	if (n > PropertyArray::MAX_PROPERTIES)
		return;
	for (unsigned i = 0; i < n; ++i)
		_property_preference_order.item[i] = ids[i];
	_property_preference_order.n = n;
	// Without a database the order is only stored; with one, the database is told at once.
	if (_resource_database)
		_resource_database->set_property_preference_order(_property_preference_order);
}

// Names come without extension: "test" loads "test.ini". A null or empty `ini` falls back to the
// file from the options, while a null or empty `editor_ini` leaves the editor settings name empty.
void Application::reboot(const char* ini, const char* editor_ini, bool unload_autoloaded)
{
	logging::info("Application", "Rebooting");
	// The renderer must have finished its work before the game is deleted below.
	_render_interface->wait_until_idle();
	TempAllocatorWithStackBuffer<256> breakpoints_memory(memory_globals::thread_pool());
	Set<LuaDebugger::Breakpoint> breakpoints(breakpoints_memory);
	// Breakpoints live in the game's Lua debugger, which dies with the game. They are parked in a
	// local set here and handed to the new game's debugger before its init(), so they already
	// apply to script run from there.
	if (_game->has_lua_debugger())
		_game->lua_debugger()->save_breakpoints(breakpoints);
	_allocator.make_delete(_game);
	_game = nullptr;

	// Loose data may have changed on disk since the last load, so its database is read again;
	// bundled data is left as it is.
	if (!_options.bundled() && _resource_database)
		_resource_database->reload();

	// Has to be read before the old settings are deallocated, as the comparison below needs the
	// value from both sides of the reload.
	bool autoload_before = settings()["autoload"] || false;

	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	DynamicString ini_name(ta);
	if (ini && ini[0]) {
		ini_name = ini;
		append(ini_name, ".ini");
	} else {
		ini_name = _options.ini_file();
	}
	DynamicString editor_name(ta);
	if (editor_ini && editor_ini[0]) {
		editor_name = editor_ini;
		append(editor_name, ".ini");
	}

	// Settings are released with deallocate() instead of make_delete(), as in shutdown_settings().
	// Items taken from settings() before this point must not be used afterwards.
	_static_allocator.deallocate(_settings);
	_settings = load_settings(ini_name.c_str(), editor_name.c_str(), _static_allocator);
	_time_since_launch = 0.0;

	bool autoload_after = settings()["autoload"] || false;
	// Autoloaded resources go when the caller asks for it or when autoload changes from on to off.
	// With on before and on after they stay loaded, which spares loading them again.
	if (unload_autoloaded || (autoload_before && !autoload_after))
		unload_all_autoloaded();

	// Physics properties are set up again after the packages, the same order init() uses.
	shutdown_boot_packages();
	setup_boot_packages();
	setup_physics_properties();

	// Unlike at start-up, the other services are already running when this game is constructed.
	// The calls after it follow init(): platform services first, then Game::init().
	_game = &_make_game(_allocator, *this);
	if (_game->has_lua_debugger())
		_game->lua_debugger()->restore_breakpoints(breakpoints);
	ConstConfigItem root = settings();
	_game->init_psn(*_thread_manager, root);
	_game->init();
	logging::info("Application", "Rebooted");
}

const char* Application::source_platform() const { return _options.source_platform(); }

// --- threading, file queue, profiler, statistics, file client ---------------

void Application::setup_threading()
{
	init_global_waiting_queue_resource_pool(_static_allocator);
	thread_globals::init();
	// Built from the static allocator and then registered with `threads`, so code without an
	// Application at hand can reach it too.
	_thread_manager = _static_allocator.make_new<ThreadManager>("main");
	threads::set_thread_manager(_thread_manager);
	started("threading");
}

void Application::shutdown_threading()
{
	// The global pointer is cleared before the manager is deleted, so `threads` is not left
	// holding a dangling one. The remaining steps undo setup_threading() in reverse.
	threads::set_thread_manager(nullptr);
	_static_allocator.make_delete(_thread_manager);
	_thread_manager = nullptr;
	thread_globals::shutdown();
	shutdown_global_waiting_queue_resource_pool(_static_allocator);
	stopped("threading");
}

void Application::setup_file_queue()
{
	file_queue::init(_static_allocator, *_thread_manager);
	started("file queue");
}

void Application::shutdown_file_queue()
{
	file_queue::shutdown(_static_allocator);
	stopped("file queue");

}

void Application::setup_profiler()
{
	_profiler = memory_globals::debug_allocator().make_new<Profiler>(memory_globals::debug_allocator(), *_thread_manager);
	// The thread profiler is made from the Profiler, so it is created second here and deleted
	// first in shutdown_profiler().
	profiler::make_thread_profiler(memory_globals::debug_allocator(), *_profiler);
	started("profiler");
}

void Application::shutdown_profiler()
{
	profiler::delete_thread_profiler(memory_globals::debug_allocator());
	memory_globals::debug_allocator().make_delete(_profiler);
	_profiler = nullptr;
	stopped("profiler");
}

void Application::setup_statistics()
{
	_statistics = memory_globals::debug_allocator().make_new<Statistics>(memory_globals::debug_allocator(), *_profiler);
	statistics::make_thread_statistics(memory_globals::debug_allocator(), *_statistics);
	// The grapher keeps company with both statistics and Application: it needs `_statistics` to
	// exist, and shutdown_statistics() deletes it before them.
	_grapher = memory_globals::debug_allocator().make_new<Grapher>(*_statistics, *this);
	started("statistics");
}

void Application::shutdown_statistics()
{
	memory_globals::debug_allocator().make_delete(_grapher);
	_grapher = nullptr;
	statistics::delete_thread_statistics(memory_globals::debug_allocator());
	memory_globals::debug_allocator().make_delete(_statistics);
	_statistics = nullptr;
	stopped("statistics");
}

// Only a host named on the command line starts the client; from then on every
// file system that may use it reads through the file server.
void Application::setup_file_client()
{
	file_client_globals::init(_options.file_client_host(), _options.file_client_project(), _options.source_platform(),
	                          _options.file_client_bundled(), memory_globals::debug_allocator(), *_thread_manager,
	                          nullptr, _options.install_content(), nullptr, !_options.no_file_cache(),
	                          _options.clear_file_cache(), _options.file_client_port());
	if (file_client_globals::use_file_client())
		started("file client");
}

void Application::shutdown_file_client()
{
	// Asked before the shutdown, since afterwards there is no client left to find; the stop
	// message then appears only if a client was there.
	bool in_use = file_client_globals::file_client() != nullptr;
	file_client_globals::shutdown();
	if (in_use)
		stopped("file client");
}

// --- settings ---------------------------------------------------------------

ConstConfigItem Application::settings() const
{
	// Before setup_settings() and after shutdown_settings() there is no root, and callers get an
	// empty item instead of a null dereference.
	return _settings ? ConstConfigItem(*_settings) : ConstConfigItem();
}

ConstConfigRoot* Application::load_settings(const char* ini, const char* editor_ini, Allocator& a)
{
	return settings::load(_options.bundle_or_data_directory(), ini, editor_ini, a, _boot_package_resource);
}

void Application::setup_settings()
{
	const char* directory = _options.bundle_or_data_directory();
	FileSystem fs(directory);
	// A file server lists no directories; the settings file it serves shows
	// whether the project is there.
	bool found = fs.uses_file_client();
	if (!found) {
		// The empty path stands for the root of `fs`, the data directory itself. An error and a
		// plain "no" are treated alike: the directory counts as not found.
		Error<bool> is_directory = fs.is_directory("");
		found = !is_directory.is_error() && is_directory.value();
	}
	KV_ASSERT_TEXT(found, "data directory exists",
	               "Cannot find the %s directory '%s'. Name loose data with -data-dir <dir> -bundle-dir \"\", or "
	               "bundles with -bundle-dir <dir>.",
	               _options.bundled() ? "bundle" : "data", directory);
	_settings = load_settings(_options.ini_file(), _options.editor_ini_file(), _static_allocator);
	// User settings are a separate, changeable object from the default allocator. reboot() does
	// not touch them, so they outlive the game that wrote them.
	_user_settings = memory_globals::default_allocator().make_new<DynamicConfigValue>(memory_globals::default_allocator());
	started("settings");
}

void Application::shutdown_settings()
{
	// The root goes back to the static allocator, the user settings to the default one. Both
	// pointers are cleared, after which settings() yields an empty item.
	if (_settings)
		_static_allocator.deallocate(_settings);
	_settings = nullptr;
	memory_globals::default_allocator().make_delete(_user_settings);
	_user_settings = nullptr;
	stopped("settings");
}

void Application::apply_user_settings()
{
	// Needs both settings objects and the render interface, so it cannot run before
	// setup_renderer().
	_screen_aspect = settings::screen_aspect(settings(), *_user_settings);
	_render_interface->apply_user_settings(0, *_user_settings);
}

void Application::setup_timer()
{
	// The result is thrown away: the call only sets the starting point, so the next delta counts
	// from here and not from an unset time.
	timer::delta(_time);
	_delta_time = 0.0f;
	_smoothed_delta_time = 0.0f;
}

}  // namespace kelvaron
