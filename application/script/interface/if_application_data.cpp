// The "Application" module's application-wide state: script data, user
// settings, value hashes and the time-step policy.

#include "application/application.h"
#include "application/rendering/render_interface.h"
#include "application/script/interface/if_application_functions.h"
#include "application/script/lua_environment.h"
#include "application/script/utility/lua_config_value.h"
#include "application/script/utility/script_dynamic_data.h"
#include "foundation/collection/murmur_hash.h"
#include "foundation/config/dynamic_config_value.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/timer/time_step_policy.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kelvaron::script_interface_application {

namespace if_application_data_internal {

DynamicConfigValue& user_settings() { return *application().user_settings(); }

Allocator& settings_allocator()
{
	Allocator* a = user_settings().allocator();
	return a ? *a : memory_globals::default_allocator();
}

// Far more entries than any settings list holds: a key beyond it would have
// the array grow to it, a slip that could exhaust memory.
constexpr int MAX_USER_SETTING_INDEX = 1 << 16;

// A key of a user-settings path: a Lua index counts from 1.
int array_index(LuaStack& stack, int i)
{
	int key = stack.get_int(i);
	if (key < 1 || key > MAX_USER_SETTING_INDEX)
		luaL_error(stack.state(), "User setting index %d out of range", key);
	return key - 1;
}

bool is_hex_digits(const char* s, size_t n)
{
	if (n < 1 || n > 16)
		return false;
	for (size_t i = 0; i < n; ++i) {
		if (!((s[i] >= '0' && s[i] <= '9') || (s[i] >= 'a' && s[i] <= 'f')))
			return false;
	}
	return true;
}

void big_endian(unsigned long long v, unsigned bytes, unsigned char* out)
{
	for (unsigned i = 0; i < bytes; ++i)
		out[i] = static_cast<unsigned char>(v >> (8 * (bytes - 1 - i)));
}

// Reads a keyword's whole number that a count or rate must be.
unsigned count(LuaStack& stack, const char* keyword, int minimum)
{
	int n = stack.get_int(1);
	if (n < minimum)
		luaL_error(stack.state(), "Bad value %d for %s", n, keyword);
	stack.consume(1);
	return static_cast<unsigned>(n);
}

float number(LuaStack& stack)
{
	float f = stack.get_finite_float(1);
	stack.consume(1);
	return f;
}

// Steps, multipliers and jumps are never negative: every step the policy
// gives is a time that passes.
float non_negative_number(LuaStack& stack)
{
	float f = stack.get_non_negative_float(1);
	stack.consume(1);
	return f;
}

// A range of steps, its minimum no larger than its maximum.
void step_range(LuaStack& stack, const char* keyword, float& min, float& max)
{
	min = non_negative_number(stack);
	max = non_negative_number(stack);
	if (max < min)
		luaL_error(stack.state(), "Bad range %f to %f for %s", double(min), double(max), keyword);
}

// Applies the keyword entries to policy; a Lua error leaves the caller's copy.
void apply_time_step_keywords(LuaStack& stack, TimeStepPolicy& policy)
{
	while (!stack.empty()) {
		const char* keyword = stack.get_cstring(1);
		stack.consume(1);
		if (strcmp(keyword, "variable") == 0) {
			policy.set_variable();
		} else if (strcmp(keyword, "fixed") == 0) {
			policy.set_fixed(count(stack, keyword, 1));
		} else if (strcmp(keyword, "throttle") == 0) {
			policy.set_throttle(count(stack, keyword, 0));
		} else if (strcmp(keyword, "no_throttle") == 0) {
			policy.set_no_throttle();
		} else if (strcmp(keyword, "smoothing") == 0) {
			unsigned frames = count(stack, keyword, 0);
			unsigned outliers = count(stack, keyword, 0);
			float lerp = number(stack);
			// The policy's own checks, as errors of the script that broke them.
			if (!(frames >= 1 && frames <= TimeStepPolicy::HISTORY_ITEM_BUFFER_SIZE))
				luaL_error(stack.state(), "Smoothing takes 1 to %u frames, not %u "
				                          "(_smoothing_frames >= 1 && _smoothing_frames <= HISTORY_ITEM_BUFFER_SIZE)",
				           TimeStepPolicy::HISTORY_ITEM_BUFFER_SIZE, frames);
			if (!(2 * outliers + 1 <= frames))
				luaL_error(stack.state(), "Smoothing over %u frames drops at most %u outliers, not %u "
				                          "(2*_smoothing_outliers + 1 <= _smoothing_frames)",
				           frames, (frames - 1) / 2, outliers);
			if (!(lerp >= 0.0f && lerp <= 1.0f))
				luaL_error(stack.state(), "Smoothing blends by 0 to 1 (_smoothing_lerp >= 0.0f && _smoothing_lerp <= 1.0f)");
			policy.set_smoothing(frames, outliers, lerp);
		} else if (strcmp(keyword, "no_smoothing") == 0) {
			policy.set_no_smoothing();
		} else if (strcmp(keyword, "debt_payback") == 0) {
			policy.set_debt_payback(count(stack, keyword, 0));
		} else if (strcmp(keyword, "external_step_range") == 0) {
			float min = 0.0f, max = 0.0f;
			step_range(stack, keyword, min, max);
			policy.set_external_step_range(min, max);
		} else if (strcmp(keyword, "external_multiplier") == 0) {
			policy.set_external_multiplier(non_negative_number(stack));
		} else if (strcmp(keyword, "system_step_range") == 0) {
			float min = 0.0f, max = 0.0f;
			step_range(stack, keyword, min, max);
			policy.set_system_step_range(min, max);
		} else if (strcmp(keyword, "clear_history") == 0) {
			policy.clear_history();
		} else if (strcmp(keyword, "jump") == 0) {
			policy.jump(non_negative_number(stack));
		} else {
			luaL_error(stack.state(), "Unknown parameter %s", keyword);
		}
		while (!stack.empty() && stack.is_number(1))
			stack.consume(1);
	}
}

}  // namespace if_application_data_internal

using namespace if_application_data_internal;

int set_data(lua_State* L)
{
	LuaStack stack(L);
	return script_dynamic_data::set(*application().dynamic_data(), stack);
}

int get_data(lua_State* L)
{
	LuaStack stack(L);
	return script_dynamic_data::get(*application().dynamic_data(), stack);
}

int has_data(lua_State* L)
{
	LuaStack stack(L);
	return script_dynamic_data::has(*application().dynamic_data(), stack);
}

// The renderer looks the settings up by name: settings that a script made one
// value of another kind are refused here.
int apply_user_settings(lua_State* L)
{
	const DynamicConfigValue& settings = user_settings();
	if (!settings.is_object() && !settings.is_nil())
		return luaL_error(L, "The user settings are no table of named settings: set them with "
		                     "Application.set_user_setting(table)");
	RenderInterface* ri = application().render_interface();
	if (ri && !ri->can_apply_user_settings())
		return luaL_error(L, "The user settings are applied at most once a frame");
	application().apply_user_settings();
	if (ri)
		ri->note_user_settings_applied();
	return 0;
}

// Keys 1..n-1 lead from the root to the node the last argument replaces:
// strings through objects, whole numbers through arrays; a node of the other
// kind on the way is replaced.
int set_user_setting(lua_State* L)
{
	LuaStack stack(L);
	int n = stack.size();
	if (n < 1)
		return luaL_error(L, "Application.set_user_setting needs a value");
	Allocator& a = settings_allocator();
	// The value is converted first: a table that cannot be stored changes nothing.
	DynamicConfigValue value(a);
	config_value_from_stack_entry(stack, n, value);
	DynamicConfigValue* node = &user_settings();
	for (int i = 1; i < n; ++i) {
		if (stack.is_string(i)) {
			if (!node->is_object()) {
				node->set_nil(a);
				node->set_empty_object();
			}
			node = &(*node)[stack.get_cstring(i)];
		} else if (stack.is_number(i)) {
			int index = array_index(stack, i);
			if (!node->is_array()) {
				node->set_nil(a);
				node->set_empty_array();
			}
			node = &(*node)[index];
		}
	}
	node->set_nil(a);
	node->swap(value);
	return 0;
}

int user_setting(lua_State* L)
{
	LuaStack stack(L);
	const DynamicConfigValue* node = &user_settings();
	for (int i = 1, n = stack.size(); i <= n; ++i) {
		if (stack.is_string(i))
			node = &(*node)[stack.get_cstring(i)];
		else if (stack.is_number(i))
			node = &(*node)[array_index(stack, i)];
	}
	config_value_to_stack_entry(stack, *node);
	return 1;
}

int make_hash(lua_State* L)
{
	LuaStack stack(L);
	unsigned long long h = 0;
	for (int i = 1, n = stack.size(); i <= n; ++i) {
		unsigned char bytes[8];
		const void* data = bytes;
		size_t size = 0;
		switch (stack.type(i)) {
		case LUA_TBOOLEAN:
			bytes[0] = stack.to_boolean(i) ? 1 : 0;
			size = 1;
			break;
		case LUA_TNIL:
			data = "nil";
			size = 4;
			break;
		case LUA_TNUMBER: {
			float f = stack.get_float(i);
			unsigned u = 0;
			memcpy(&u, &f, 4);
			big_endian(u, 4, bytes);
			size = 4;
			break;
		}
		case LUA_TSTRING: {
			const char* s = stack.get_cstring(i, &size);
			if (is_hex_digits(s, size)) {
				big_endian(strtoull(s, nullptr, 16), 8, bytes);
				size = 8;
			} else {
				data = s;
			}
			break;
		}
		default: continue;
		}
		h = murmur_hash_64(data, static_cast<int>(size), h & 0xffffffffull);
	}
	char text[17];
	snprintf(text, sizeof(text), "%llx", h);
	stack.push_cstring(text);
	return 1;
}

int set_time_step_policy(lua_State* L)
{
	LuaStack stack(L);
	TimeStepPolicy& policy = *application().time_step_policy();
	TimeStepPolicy changed = policy;
	apply_time_step_keywords(stack, changed);
	policy = changed;
	return 0;
}

}  // namespace kelvaron::script_interface_application
