// The game's own Lua functions: a scripted breakpoint, textures set on
// materials by name, SHA-256 hashing, RSA string encryption and a number
// conversion; the flock visualizer and the ice painter register their own
// tables from here. Every misuse a script can reach is a Lua error raised
// before anything changes.

#include "game/if_game_extensions.h"

#include "application/application.h"
#include "application/script/lua_debugger.h"
#include "application/script/lua_environment.h"
#include "application/script/lua_stack.h"
#include "engine/material/material.h"
#include "engine/renderer/render_globals.h"
#include "foundation/collection/array.h"
#include "foundation/error/log.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/resource/resource_manager.h"
#include "game/hash_sha256.h"
#include "game/if_flock_visualizer.h"
#include "game/if_ice_painter.h"
#include "game/my_game.h"
#include "game/rsa_crypt.h"

#include <climits>
#include <cstdio>
#include <cstdlib>

namespace kelvaron::script_interface_game_extensions {

namespace if_game_extensions_internal {

// File-wide because a Lua C function receives nothing but its lua_State. Both pointers are null
// until load runs, so the functions below test them before use.
MyGame* _game = nullptr;
Application* _application = nullptr;

int do_break(lua_State*)
{
	// Without a debugger to continue it, a break would hold the game for good:
	// a tool on the console that never spoke to the debugger would not.
	LuaDebugger* debugger = _game ? _game->lua_debugger() : nullptr;
	if (debugger && debugger->attached())
		debugger->do_break();
	else
		logging::warning("Lua", "Script.do_break() without a debugger attached: the script goes on");
	return 0;
}

// Takes the material, the variable name and the texture name. All three are read, and the texture
// looked up, before the material is touched, so a bad call leaves it as it was.
int set_texture(lua_State* L)
{
	LuaStack stack(L);
	const IdString64 name = stack.get_resource_id(3);
	Material& material = stack.get_reference<Material>(1);
	const IdString32 variable = stack.get_id_string_32(2);
	static const IdString64 TEXTURE_TYPE("texture");
	ResourceManager* rm = _application ? _application->resource_manager() : nullptr;
	// The id is a hash that would tell a script writer nothing, so the message reads the name from
	// argument 3 again.
	if (!rm || !rm->can_get(TEXTURE_TYPE, name))
		return luaL_error(L, "Texture name \"%s\" not found in resource manager.", stack.get_cstring(3));
	material.set_texture(variable, render_globals::texture(name, *rm));
	return 0;
}

int sha256_salted(lua_State* L)
{
	LuaStack stack(L);
	const char* text = stack.get_cstring(1);
	// MyGame::init passes the salt on from the settings before the boot script runs. Without one
	// this raises instead of quietly returning an unsalted hash.
	if (!hash_sha256_has_salt())
		return luaL_error(L, "The settings give no hash salt.");
	char result[HASH_SHA256_RESULT_SIZE];
	hash_sha256_string_salted(result, text);
	stack.push_cstring(result);
	return 1;
}

int sha256_unsalted(lua_State* L)
{
	LuaStack stack(L);
	char result[HASH_SHA256_RESULT_SIZE];
	hash_sha256_string(result, stack.get_cstring(1));
	stack.push_cstring(result);
	return 1;
}

// The argument at i when the call has that many, else the fallback.
bool optional_bool(LuaStack& stack, int i, bool fallback) { return stack.size() >= i ? stack.get_bool(i) : fallback; }

// luaL_error does not return, so coming back from here means the service runs and a slot is free.
// Callers read their arguments first and make the key afterwards.
void check_free_slot(lua_State* L)
{
	if (!rsa_crypt_initialized())
		luaL_error(L, "The RSA service is not running.");
	if (rsa_crypt_num_keys() >= MAX_NUM_KEYS)
		luaL_error(L, "All %d RSA key slots are in use.", MAX_NUM_KEYS);
}

int rsa_init_default_key(lua_State* L)
{
	LuaStack stack(L);
	const bool public_only = optional_bool(stack, 1, false);
	check_free_slot(L);
	if (!rsa_crypt_has_default_key())
		return luaL_error(L, "The settings give no default RSA key.");
	// The qualifier is needed: the bare name would find this Lua function, which hides the service
	// function of the same name.
	stack.push_int(kelvaron::rsa_init_default_key(public_only));
	return 1;
}

// Takes the key data, the key size in bytes (256 when left out) and whether the key is public
// (private when left out). Returns the handle that the encrypt and decrypt functions expect.
int rsa_init_key(lua_State* L)
{
	LuaStack stack(L);
	size_t length = 0;
	const char* data = stack.get_cstring(1, &length);
	const int key_size = stack.size() >= 2 ? stack.get_int(2) : 256;
	const bool is_public = optional_bool(stack, 3, false);
	check_free_slot(L);
	if (length % 2 != 0)
		return luaL_error(L, "RSA key data of %u bytes is not even.", static_cast<unsigned>(length));
	// The sign is tested before the cast, as -1 turned into a size_t would become a huge size.
	if (key_size <= 0 || !rsa_crypt_key_data_fits(length, static_cast<size_t>(key_size), is_public))
		return luaL_error(L, "RSA key data of %u bytes is no %s key of %d bytes.", static_cast<unsigned>(length),
		                  is_public ? "public" : "private", key_size);
	stack.push_int(rsa_crypt_init_key(data, length, static_cast<size_t>(key_size), is_public));
	return 1;
}

// Reads a key handle and returns it only if the running service knows it. The service is checked
// first, so a script learns that the service is down rather than that its handle is wrong.
int key_handle(LuaStack& stack, int i)
{
	const int handle = stack.get_int(i);
	if (!rsa_crypt_initialized())
		luaL_error(stack.state(), "The RSA service is not running.");
	if (!rsa_crypt_valid_handle(handle))
		luaL_error(stack.state(), "No RSA key has handle %d.", handle);
	return handle;
}

int rsa_encrypt_string(lua_State* L)
{
	LuaStack stack(L);
	const int handle = key_handle(stack, 1);
	size_t length = 0;
	const char* message = stack.get_cstring(2, &length);
	const bool use_salt = optional_bool(stack, 3, false);
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	Array<char> out(ta);
	// The service takes an int length. A longer message is not encrypted, and the script gets an
	// empty string and 0.
	if (length <= INT_MAX)
		rsa_crypt_encrypt(use_salt, handle, message, static_cast<int>(length), out);
	// Pushed with its size, since encrypted bytes may include zeros. An empty array may have a
	// null begin, hence the literal.
	stack.push_string(out.begin() ? out.begin() : "", out.size());
	stack.push_int(static_cast<int>(out.size()));
	return 2;
}

int rsa_decrypt_string(lua_State* L)
{
	LuaStack stack(L);
	const int handle = key_handle(stack, 1);
	size_t length = 0;
	const char* data = stack.get_cstring(2, &length);
	const bool use_salt = optional_bool(stack, 3, false);
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	Array<char> out(ta);
	if (length <= INT_MAX)
		rsa_crypt_decrypt(use_salt, handle, data, static_cast<int>(length), out);
	// No output means no return value, so a script assigning the result sees nil, whereas
	// encryption returns an empty string and 0.
	if (out.empty())
		return 0;
	stack.push_string(out.begin(), out.size());
	return 1;
}

// Returns text because a Lua number held as a double cannot represent every 64-bit value. "ff" and
// "0xff" both give "255", and text without leading hex digits gives "0".
int hex_string_to_decimal_string(lua_State* L)
{
	LuaStack stack(L);
	// As "%llx" reads it, but saturating rather than undefined past 64 bits.
	const unsigned long long value = strtoull(stack.get_cstring(1), nullptr, 16);
	// The largest value, 18446744073709551615, has 20 digits, so it fits with its terminator.
	char text[32];
	snprintf(text, sizeof(text), "%llu", value);
	stack.push_cstring(text);
	return 1;
}

}  // namespace if_game_extensions_internal

void load(LuaEnvironment& env, MyGame* game, Application& application)
{
	using namespace if_game_extensions_internal;
	// Stored before anything is registered, so that the functions find both pointers from their
	// first call.
	_game = game;
	_application = &application;
	script_flock_visualizer::load(env);
	env.add_module_function("Script", "do_break", do_break);
	env.add_module_function("Material", "set_texture", set_texture);
	env.add_module_function("Hash", "sha256_salted", sha256_salted);
	env.add_module_function("Hash", "sha256_unsalted", sha256_unsalted);
	env.add_module_function("Crypt", "rsa_init_default_key", if_game_extensions_internal::rsa_init_default_key);
	env.add_module_function("Crypt", "rsa_init_key", rsa_init_key);
	env.add_module_function("Crypt", "rsa_encrypt_string", rsa_encrypt_string);
	env.add_module_function("Crypt", "rsa_decrypt_string", rsa_decrypt_string);
	env.add_module_function("Util", "hex_string_to_decimal_string", hex_string_to_decimal_string);
	script_vertex_color_manipulator::load(env);
}

}  // namespace kelvaron::script_interface_game_extensions
