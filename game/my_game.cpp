/*
 * Runs the game's Lua scripts from boot to shutdown. The constructor creates the environment and
 * hooks its state into crash reports; init then loads the script interfaces and the crypt settings
 * before the boot script, and calls the scripts' own "init" last. Each update passes the frame
 * time to the scripts and then to the plugins. The error callback leads to lua_crash, which stops
 * the program when no console client is connected and otherwise sets _paused, which update acts on
 * at its end. The destructor lets the scripts shut down before it unloads what they use.
 */
#include "game/my_game.h"

#include "application/application.h"
#include "application/plugin/plugin_manager.h"
#include "application/rendering/render_interface.h"
#include "application/script/lua_stack_dump.h"
#include "application/script/script_interface.h"
#include "foundation/collection/array.h"
#include "foundation/collection/string_stream.h"
#include "foundation/config/const_config.h"
#include "foundation/error/error.h"
#include "foundation/error/log.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/network/console_port.h"
#include "foundation/profiler/profile.h"
#include "foundation/resource/patched_resource_package.h"
#include "game/hash_sha256.h"
#include "game/if_game_extensions.h"
#include "game/rsa_crypt.h"
#include "ps4/ps4_psn/psn/psn.h"
#include "rozu/setup.h"

#include <cstring>

namespace kelvaron {

namespace my_game_internal {

// The running game, for the console commands that act on it.
MyGame* _game_console_interface = nullptr;

// Added to every crash report: where the Lua code was when the program stopped.
void on_error(lua_State** state)
{
	// The callback keeps its own copy of the state pointer and passes that copy's address, hence
	// the double pointer.
	lua_State* L = *state;
	{
		// Each dump has its own scope and is logged at once: the first one's memory is given back
		// before the second starts, and the stack is already in the log should reading the locals
		// fail.
		TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
		StringStream ss(ta);
		lua_debugger::stack_dump(L, ss, 0);
		logging::error("Crash", "Lua Stack\n%s", ss.c_str());
	}
	{
		TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
		StringStream ss(ta);
		lua_debugger::local_dump(L, ss, 0);
		logging::error("Crash", "Lua Locals\n%s", ss.c_str());
	}
}

// Builds the callback for both adding and removing, so that the destructor hands over the same
// function and state as the constructor did.
Callback16 crash_callback(lua_State* L) { return Callback16(&on_error, L); }

// Hexadecimal text into bytes; false for anything else.
bool decode_hex(const char* text, Array<char>& out)
{
	const size_t n = strlen(text);
	if (n % 2 != 0)
		return false;
	// Two digits make a byte. Empty text succeeds with an empty array; after a failure the array
	// may be partly filled, so callers must check the result first.
	out.resize(static_cast<unsigned>(n / 2));
	for (size_t i = 0; i < n; ++i) {
		const char c = text[i];
		const int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
		if (v < 0)
			return false;
		// The even digit sets the high half and the odd one adds the low half: "1f" stores 0x10,
		// then ors in 0x0f to give 0x1f.
		if (i % 2 == 0)
			out[static_cast<unsigned>(i / 2)] = static_cast<char>(v << 4);
		else
			out[static_cast<unsigned>(i / 2)] |= static_cast<char>(v);
	}
	return true;
}

// The default key pair and the hash salt are the game's configuration: the
// settings' "crypt" block, never values built into the program. Their values
// are never logged.
void configure_crypt(ConstConfigItem settings, Allocator& a)
{
	ConstConfigItem crypt = settings["crypt"];
	// On a config item, || yields the setting's value or the fallback on its right, not a bool.
	hash_sha256_set_salt(crypt["hash_salt"] || static_cast<const char*>(nullptr));
	const char* private_key = crypt["rsa_default_private_key"] || "";
	const char* public_key = crypt["rsa_default_public_key"] || "";
	// Having no default key at all is a valid setup and gives no warning. With one half given, the
	// other decodes to 0 bytes and fails the size test below.
	if (!*private_key && !*public_key)
		return;
	const int key_size = crypt["rsa_default_key_size"] || 256;
	Array<char> private_blob(a), public_blob(a);
	const bool decoded = decode_hex(private_key, private_blob) && decode_hex(public_key, public_blob);
	// Each blob is twice the key size: 256 bytes need a blob of 512, written as 1024 hex digits.
	if (!decoded || key_size <= 0 || private_blob.size() != 2u * key_size || public_blob.size() != 2u * key_size)
		logging::warning("crypt", "The default RSA key of the settings must be two blobs of %d bytes in hexadecimal.",
		                 2 * key_size);
	else
		rsa_crypt_set_default_key(private_blob.begin(), public_blob.begin(), static_cast<size_t>(key_size));
	if (private_blob.size())
		memset(private_blob.begin(), 0, private_blob.size());
}

bool console_client_connected()
{
	return console_port::server().has_clients();
}

}  // namespace my_game_internal

using namespace my_game_internal;

// Members are built in declaration order, which matters here: _application precedes _script, whose
// find_script reads it, and _script precedes the debugger that refers to it.
MyGame::MyGame(Application& application)
    : _allocator("mygame", memory_globals::default_allocator(), true),
      _script_allocator("script", memory_globals::default_allocator(), true), _application(application),
      _script(LuaScriptSource{&MyGame::find_script, this}), _debugger(_script, application), _paused(false),
      _unload_later(_allocator)
{
	add_crash_callback(crash_callback(_script.state()));
}

MyGame::~MyGame()
{
	rsa_crypt_shutdown();
	_game_console_interface = nullptr;
	unhook_receivers();
	// Called while the interfaces are still loaded, so the scripts can use them to clean up.
	_script.call_global("shutdown", HANDLE_ERROR);
	// What the scripts made and never released goes with them.
	script_interface_psn::unload(_script);
	script_interface::unload_all(_script, _application, _script_allocator);
	// Collected after the unloading, so that finalizers run while the plugins and the application
	// are still there.
	_script.garbage_collector().collect_full();
	plugin_manager::shutdown_game();
	// Removed in the body, since _script and its state are destroyed once the body ends.
	remove_crash_callback(crash_callback(_script.state()));
	rozu_shutdown();
	psn::shutdown();
	// Left until the scripts and plugins have shut down, so that they are done with these
	// resources.
	if (ResourceManager* rm = _application.resource_manager())
		rm->unload(_unload_later);
	if (ResourcePackages* packages = _application.resource_packages())
		packages->unload(_unload_later);
}

lua_resource::Stored MyGame::find_script(void* game, IdString64 name)
{
	return lua_resource::stored(static_cast<MyGame*>(game)->_application.get_resource(IdString64("lua"), name));
}

ResourceManager* MyGame::resource_manager() { return _application.resource_manager(); }

void MyGame::init_psn(ThreadManager& thread_manager, ConstConfigItem& settings)
{
	psn::setup(thread_manager, settings, _application);
}

void MyGame::init()
{
	Profile scope("MyGame::init");
	{
		Profile load("load_script_data");
		// Set before any script code is loaded, so that errors during boot reach lua_crash too.
		_script.set_error_callback(&MyGame::static_lua_crash, this);
		_script.clear_stack();
		script_interface::load_all(_script, _application, _script_allocator);
		script_interface_game_extensions::load(_script, this, _application);
		script_interface_psn::load(_script, _application);
		rozu_setup(*_application.resource_manager(), *_application.thread_manager());
		rozu_script_interface_setup(_script, _application);
		// The service starts before configure_crypt hands it the default key, and both come before
		// the boot script, which may already call the Crypt and Hash functions.
		rsa_crypt_init(_allocator);
		configure_crypt(_application.settings(), _allocator);
		_game_console_interface = this;
		register_console();
		plugin_manager::setup_game(&_script, &_application);
		// Both stay 0 without a render interface, and the plugins are still told that size.
		unsigned width = 0, height = 0;
		if (RenderInterface* ri = _application.render_interface())
			ri->back_buffer_size(0, width, height);
		plugin_manager::resize_buffers(static_cast<int>(width), static_cast<int>(height));

		const char* boot_script = _application.settings()["boot_script"] || "";
		// With a console client connected, lua_crash just sets the pause and returns, so a failed
		// boot has to be stopped here.
		if (_script.require(boot_script, HANDLE_ERROR).error())
			panic_stop();
		_script.clear_stack();
	}
	{
		Profile lua_init("init()");
		// Follows the boot script, which gets the chance to define this global.
		if (_script.call_global("init", HANDLE_ERROR).error())
			panic_stop();
		_script.clear_stack();
	}
	hook_receivers();
}

void MyGame::update(float dt)
{
	psn::update();
	Profile scope("MyGame::update");
	rozu_update(dt);
	_script.clear_stack();
	_script.collect_one_frame_of_garbage();
	LuaStack args = _script.stack();
	args.push_double(dt);
	_script.call_global("update", HANDLE_ERROR, args.top(1));
	_script.submit_statistics();
	plugin_manager::update_game(dt);
	// Tested at the end, so a script error in this update pauses before the next frame. One raised
	// in render lets the following update run through first.
	if (_paused) {
		logging::command("Game paused. (Use 'game unpause' to continue.)");
		pause_loop();
	}
}

void MyGame::render()
{
	Profile scope("MyGame::render");
	_script.call_global("render", HANDLE_ERROR);
}

void MyGame::lua_crash(LuaStack& stack)
{
	error_internal::wait_for_console_connection();
	print_error_context();
	// A script can raise any value, such as a table, for which there may be no text.
	logging::error("Lua", "%s", stack.to_cstring(-1) ? stack.to_cstring(-1) : "(error value is not a string)");
	if (!console_client_connected())
		panic_stop();
	error_pause();
	// Cleared last, as the message logged above is read from this stack.
	stack.clear();
}

// The error callback is a plain function with a context pointer; init passes this as that pointer.
void MyGame::static_lua_crash(LuaStack& stack, void* game) { static_cast<MyGame*>(game)->lua_crash(stack); }

Game& make_game(Allocator& a, Application& application) { return *a.make_new<MyGame>(application); }

}  // namespace kelvaron
