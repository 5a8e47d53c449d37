#include "ps4/application/script/interface/if_ps4.h"

#include "application/script/lua_environment.h"
#include "application/script/lua_stack.h"
#include "foundation/error/error.h"
#include "foundation/error/log.h"
#include "foundation/math/quaternion.h"
#include "foundation/utility/encoding.h"
#include "platform/ime_dialog/ime_dialog.h"
#include "platform/system/system.h"
#include "platform/system_service/system_events.h"

#include <lua.hpp>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace kelvaron::script_interface_ps4 {

namespace if_ps4_internal {

namespace ss = platform::system_service;
namespace ime = platform::ime_dialog;

constexpr uint16_t MODULE_IME_DIALOG = 0x96;

// The keyboard edits this text in place; one keyboard at a time.
char16_t _ime_dialog_buffer[ime::MAX_TEXT_LENGTH + 1];

void check_error_noret(const char* call, int r)
{
	if (r < 0)
		logging::error("SCE_CHECK_ERROR_NORET", "Error calling %s(): %x", call, static_cast<unsigned>(r));
}

// --- System events ---

struct CallbackStruct {
	lua_State* L;
	int callback_object;
};

// Pushes the object's method, or logs that it has none and pushes nothing.
bool push_method(LuaStack& stack, const CallbackStruct& c, const char* method)
{
	stack.push_script_reference(c.callback_object);
	KV_ASSERT_TEXT(!stack.is_nil(-1), "!stack.is_nil(-1)", "callback object is nil.");
	lua_getfield(c.L, -1, method);
	if (lua_isnil(c.L, -1)) {
		logging::warning("PS4", "System event method %s not implemented", method);
		return false;
	}
	// The method under its object, as object:method() calls it.
	lua_insert(c.L, -2);
	return true;
}

void call_method(const CallbackStruct& c, const char* method, void (*push_arguments)(lua_State*, const void*),
                 const void* arguments)
{
	const int top = lua_gettop(c.L);
	LuaStack stack(c.L, 0);
	if (push_method(stack, c, method)) {
		if (push_arguments)
			push_arguments(c.L, arguments);
		stack.call(HANDLE_ERROR, 0);
	}
	lua_settop(c.L, top);
}

// A fixed-size text from the system, which need not end in a zero.
void push_bounded(lua_State* L, const char* s, size_t size)
{
	lua_pushlstring(L, s, strnlen(s, size));
}

void push_invitation(lua_State* L, const void* p)
{
	const ss::SessionInvitationParam& e = *static_cast<const ss::SessionInvitationParam*>(p);
	push_bounded(L, e.session_id, sizeof(e.session_id));
	if (e.flag & 1)
		push_bounded(L, e.invitation_id, sizeof(e.invitation_id));
	else
		lua_pushnil(L);
}

// The launch arguments as a table: words split at blanks, an empty word (two
// blanks, or a blank at either end) ending the list; "-key value" gives
// key = "value", a key followed by another "-word" or by nothing gives true.
void push_launch_arguments(lua_State* L, const void* p)
{
	const ss::LaunchAppParam& e = *static_cast<const ss::LaunchAppParam*>(p);
	const char* text = reinterpret_cast<const char*>(e.arg);
	const size_t size = strnlen(text, e.size < sizeof(e.arg) ? e.size : sizeof(e.arg));
	const char* words[sizeof(e.arg) / 2 + 1];
	size_t lengths[sizeof(e.arg) / 2 + 1];
	size_t n = 0;
	for (size_t at = 0; at < size;) {
		size_t end = at;
		while (end < size && text[end] != ' ')
			++end;
		if (end == at)
			break;
		words[n] = text + at;
		lengths[n] = end - at;
		++n;
		at = end + 1;
	}
	lua_createtable(L, 0, 4);
	for (size_t i = 0; i < n; ++i) {
		const bool dashed = words[i][0] == '-';
		const char* key = dashed ? words[i] + 1 : words[i];
		lua_pushlstring(L, key, dashed ? lengths[i] - 1 : lengths[i]);
		if (i + 1 < n && words[i + 1][0] != '-') {
			lua_pushlstring(L, words[i + 1], lengths[i + 1]);
			++i;
		} else {
			lua_pushboolean(L, 1);
		}
		lua_settable(L, -3);
	}
}

int update(lua_State* L)
{
	LuaStack stack(L);
	luaL_checktype(L, 1, LUA_TTABLE);
	CallbackStruct c{L, stack.make_script_reference(1)};
	ss::Status status{};
	if (ss::get_status(&status) != 0) {
		stack.free_script_reference(c.callback_object);
		return luaL_error(L, "Error getting system status.");
	}
	for (int32_t i = 0; i < status.event_num; ++i) {
		ss::Event event{};
		if (ss::receive_event(&event) != 0)
			break;
		switch (event.event_type) {
		case ss::EVENT_ON_RESUME: call_method(c, "on_resume", nullptr, nullptr); break;
		case ss::EVENT_SESSION_INVITATION:
			call_method(c, "session_invitation", &push_invitation, &event.data.session_invitation);
			break;
		case ss::EVENT_LAUNCH_APP:
			call_method(c, "event_launch_app", &push_launch_arguments, &event.data.launch_app);
			break;
		default: break;
		}
	}
	stack.free_script_reference(c.callback_object);
	return 0;
}

int initial_user_id(lua_State* L)
{
	platform::system::UserId user = 0;
	if (platform::system::user_service_get_initial_user(&user) != 0)
		return 0;
	lua_pushinteger(L, user);
	return 1;
}

int system_service_status(lua_State* L)
{
	ss::Status status{};
	if (ss::get_status(&status) != 0)
		return luaL_error(L, "Error getting system status.");
	lua_pushboolean(L, status.is_in_background_execution);
	lua_pushboolean(L, status.is_system_ui_overlaid);
	return 2;
}

int hide_splash_screen(lua_State*)
{
	ss::hide_splash_screen();
	return 0;
}

int get_safe_area_ratio(lua_State* L)
{
	ss::DisplaySafeAreaInfo info{};
	ss::get_display_safe_area_info(&info);
	lua_pushnumber(L, info.ratio);
	return 1;
}

// --- The keyboard ---

// A number's whole part as a 32-bit integer; NaN and values beyond 32 bits
// give 0 rather than an undefined conversion.
int32_t whole_int32(lua_Number d)
{
	if (!(d > -2147483649.0 && d < 2147483648.0))
		return 0;
	return static_cast<int32_t>(d);
}

int32_t get_table_int(lua_State* L, const char* key, int32_t fallback)
{
	lua_getfield(L, 1, key);
	const int32_t v = lua_isnil(L, -1) ? fallback : whole_int32(luaL_checknumber(L, -1));
	lua_pop(L, 1);
	return v;
}

float get_table_float(lua_State* L, const char* key, float fallback)
{
	lua_getfield(L, 1, key);
	// Positions are whole pixels: the fraction is dropped.
	const float v = lua_isnil(L, -1) ? fallback : static_cast<float>(whole_int32(luaL_checknumber(L, -1)));
	lua_pop(L, 1);
	return v;
}

// The keyboard edits UTF-16, where a character past U+FFFF is a surrogate
// pair: the engine's wide strings keep one unit per character and would cut
// it to its low 16 bits, and pass a pair back as two broken sequences.
constexpr unsigned FIRST_PAIRED = 0x10000;
bool is_high_surrogate(unsigned u) { return u >= 0xD800 && u < 0xDC00; }
bool is_low_surrogate(unsigned u) { return u >= 0xDC00 && u < 0xE000; }

// The key's text as UTF-16 into `out` (`size` units, terminator included);
// false when absent. Longer text raises "Input text too long".
// The text is decoded: broken UTF-8 is refused before it is measured.
bool get_table_wstr(lua_State* L, const char* key, char16_t* out, unsigned size)
{
	const char* s = LuaStack(L).get_utf8_field_or_null(1, key);
	if (!s)
		return false;
	unsigned units = 1;
	for (const char* p = s; *p;) {
		int c = 0;
		p = encoding::utf8_decode(p, c);
		units += static_cast<unsigned>(c) >= FIRST_PAIRED ? 2 : 1;
	}
	if (units > size)
		luaL_error(L, "Input text too long");
	while (*s) {
		int c = 0;
		s = encoding::utf8_decode(s, c);
		const unsigned u = static_cast<unsigned>(c);
		if (u >= FIRST_PAIRED) {
			*out++ = static_cast<char16_t>(0xD800 + ((u - FIRST_PAIRED) >> 10));
			*out++ = static_cast<char16_t>(0xDC00 + ((u - FIRST_PAIRED) & 0x3FF));
		} else {
			*out++ = static_cast<char16_t>(u);
		}
	}
	*out = 0;
	return true;
}

// The keyboard's UTF-16 text as UTF-8 on the stack: a surrogate without its
// other half becomes U+FFFD, so that the script always gets whole characters.
void push_utf16_as_utf8(lua_State* L, const char16_t* ws)
{
	luaL_Buffer b;
	luaL_buffinit(L, &b);
	for (; *ws; ++ws) {
		unsigned c = *ws;
		if (is_high_surrogate(c) && is_low_surrogate(ws[1])) {
			c = FIRST_PAIRED + ((c - 0xD800) << 10) + (ws[1] - 0xDC00u);
			++ws;
		} else if (is_high_surrogate(c) || is_low_surrogate(c)) {
			c = 0xFFFD;
		}
		char sequence[4];
		const char* end = encoding::utf8_encode(static_cast<int>(c), sequence);
		luaL_addlstring(&b, sequence, static_cast<size_t>(end - sequence));
	}
	luaL_pushresult(&b);
}

// A colour component: the low 8 bits of its whole part, 0 for NaN or a value
// beyond 32 bits.
uint8_t color_component(float f) { return static_cast<uint8_t>(static_cast<uint32_t>(whole_int32(f))); }

bool get_table_color(lua_State* L, const char* key, ime::Color& out)
{
	lua_getfield(L, 1, key);
	if (lua_isnil(L, -1)) {
		lua_pop(L, 1);
		return false;
	}
	LuaStack stack(L);
	const Quaternion q = stack.get_finite_quaternion(-1);
	out = ime::Color{color_component(q.y), color_component(q.z), color_component(q.w), color_component(q.x)};
	lua_pop(L, 1);
	return true;
}

// Texts the keyboard shows besides the one it edits.
constexpr unsigned MAX_LABEL = 256;

int ime_show(lua_State* L)
{
	luaL_checktype(L, 1, LUA_TTABLE);
	const int loaded = platform::system::load_module(MODULE_IME_DIALOG);
	check_error_noret("sceSysmoduleLoadModule", loaded);
	if (loaded != 0) {
		lua_pushinteger(L, loaded);
		return 1;
	}
	if (ime::get_status() != ime::STATUS_NONE)
		return luaL_error(L, "The keyboard is already showing");

	ime::Param param;
	ime::param_init(&param);
	const int user = platform::system::user_service_get_initial_user(&param.user_id);
	check_error_noret("sceUserServiceGetInitialUser", user);
	if (user != 0) {
		lua_pushboolean(L, 0);
		return 1;
	}
	param.user_id = get_table_int(L, "user_id", param.user_id);
	param.type = get_table_int(L, "type", param.type);
	param.supported_languages = static_cast<uint32_t>(
	    get_table_int(L, "supported_languages", static_cast<int32_t>(param.supported_languages)));
	param.enter_label = get_table_int(L, "enter_label", param.enter_label);
	param.option = static_cast<uint32_t>(get_table_int(L, "option", static_cast<int32_t>(param.option)));
	const int32_t max_length = get_table_int(L, "max_length", static_cast<int32_t>(ime::MAX_TEXT_LENGTH));
	if (max_length > static_cast<int32_t>(ime::MAX_TEXT_LENGTH))
		return luaL_error(L, "Input text too long");
	if (max_length < 0)
		return luaL_error(L, "A keyboard's max_length is 0 to %d, not %d", int(ime::MAX_TEXT_LENGTH), int(max_length));
	param.max_text_length = static_cast<uint32_t>(max_length);
	// The text is read into a copy first: the buffer is the keyboard's until
	// the call succeeds.
	char16_t text[ime::MAX_TEXT_LENGTH + 1];
	if (!get_table_wstr(L, "text", text, ime::MAX_TEXT_LENGTH + 1))
		text[0] = 0;
	param.posx = get_table_float(L, "x", param.posx);
	param.posy = get_table_float(L, "y", param.posy);
	param.horizontal_alignment = get_table_int(L, "horizontal_alignment", param.horizontal_alignment);
	param.vertical_alignment = get_table_int(L, "vertical_alignment", param.vertical_alignment);
	char16_t placeholder[MAX_LABEL], title[MAX_LABEL];
	if (get_table_wstr(L, "placeholder", placeholder, MAX_LABEL))
		param.placeholder = placeholder;
	if (get_table_wstr(L, "title", title, MAX_LABEL))
		param.title = title;

	ime::ParamExtended extended;
	memset(&extended, 0, sizeof(extended));
	struct {
		const char* key;
		ime::Color* color;
	} const colors[] = {
	    {"color_base", &extended.color_base},
	    {"color_line", &extended.color_line},
	    {"color_text_field", &extended.color_text_field},
	    {"color_preedit", &extended.color_preedit},
	    {"color_button_default", &extended.color_button_default},
	    {"color_button_function", &extended.color_button_function},
	    {"color_button_symbol", &extended.color_button_symbol},
	    {"color_text", &extended.color_text},
	    {"color_special", &extended.color_special},
	};
	bool any_color = false;
	for (const auto& c : colors)
		any_color = get_table_color(L, c.key, *c.color) || any_color;
	if (any_color)
		extended.option |= ime::EXT_OPTION_SET_COLOR;

	memcpy(_ime_dialog_buffer, text, sizeof(text));
	param.input_text_buffer = _ime_dialog_buffer;
	const int r = ime::init(&param, &extended);
	check_error_noret("sceImeDialogInit", r);
	lua_pushboolean(L, r == 0);
	return 1;
}

int ime_is_showing(lua_State* L)
{
	lua_pushboolean(L, ime::get_status() != ime::STATUS_NONE);
	return 1;
}

int ime_is_finished(lua_State* L)
{
	lua_pushboolean(L, ime::get_status() == ime::STATUS_FINISHED);
	return 1;
}

int ime_abort(lua_State*)
{
	ime::abort();
	return 0;
}

int ime_close(lua_State* L)
{
	const int status = ime::get_status();
	if (status == ime::STATUS_NONE)
		return luaL_error(L, "The keyboard is not showing");
	if (status != ime::STATUS_FINISHED)
		return luaL_error(L, "The keyboard is not finished");
	ime::Result result{};
	const int ret = ime::get_result(&result);
	KV_ASSERT_TEXT(ret == 0, "ret == SCE_OK", "");
	ime::term();
	// The keyboard may have filled the buffer to its end.
	_ime_dialog_buffer[ime::MAX_TEXT_LENGTH] = 0;
	lua_pushinteger(L, result.end_status);
	push_utf16_as_utf8(L, _ime_dialog_buffer);
	return 2;
}

}  // namespace if_ps4_internal

using namespace if_ps4_internal;

void load(LuaEnvironment& env)
{
	env.add_module_function("PS4", "update", &update);
	env.add_module_function("PS4", "initial_user_id", &initial_user_id);
	env.add_module_function("PS4", "system_service_status", &system_service_status);
	env.add_module_function("PS4", "hide_splash_screen", &hide_splash_screen);
	env.add_module_function("PS4", "get_safe_area_ratio", &get_safe_area_ratio);
	env.add_module_function("PS4ImeDialog", "show", &ime_show);
	env.add_module_function("PS4ImeDialog", "is_finished", &ime_is_finished);
	env.add_module_function("PS4ImeDialog", "is_showing", &ime_is_showing);
	env.add_module_function("PS4ImeDialog", "abort", &ime_abort);
	env.add_module_function("PS4ImeDialog", "close", &ime_close);

	struct Number {
		const char* name;
		double value;
	};
	static const Number numbers[] = {
	    {"TYPE_DEFAULT", 0}, {"TYPE_BASIC_LATIN", 1}, {"TYPE_URL", 2}, {"TYPE_MAIL", 3}, {"TYPE_NUMBER", 4},
	    {"END_STATUS_OK", 0}, {"END_STATUS_USER_CANCELED", 1}, {"END_STATUS_ABORTED", 2},
	    {"LANGUAGE_DANISH", 1}, {"LANGUAGE_GERMAN", 2}, {"LANGUAGE_ENGLISH_US", 4}, {"LANGUAGE_SPANISH", 8},
	    {"LANGUAGE_FRENCH", 16}, {"LANGUAGE_ITALIAN", 32}, {"LANGUAGE_DUTCH", 64}, {"LANGUAGE_NORWEGIAN", 128},
	    {"LANGUAGE_POLISH", 256}, {"LANGUAGE_PORTUGUESE_PT", 512}, {"LANGUAGE_RUSSIAN", 1024},
	    {"LANGUAGE_FINNISH", 2048}, {"LANGUAGE_SWEDISH", 4096}, {"LANGUAGE_JAPANESE", 8192},
	    {"LANGUAGE_KOREAN", 16384}, {"LANGUAGE_SIMPLIFIED_CHINESE", 32768},
	    {"LANGUAGE_TRADITIONAL_CHINESE", 65536}, {"LANGUAGE_PORTUGUESE_BR", 131072},
	    {"LANGUAGE_ENGLISH_GB", 262144}, {"LANGUAGE_TURKISH", 524288}, {"LANGUAGE_SPANISH_LA", 1048576},
	    {"ENTER_LABEL_DEFAULT", 0}, {"ENTER_LABEL_SEND", 1}, {"ENTER_LABEL_SEARCH", 2}, {"ENTER_LABEL_GO", 3},
	    {"OPTION_MULTILINE", 1}, {"OPTION_NO_AUTO_CAPITALIZATION", 2}, {"OPTION_PASSWORD", 4},
	    {"OPTION_LANGUAGES_FORCED", 8}, {"OPTION_EXT_KEYBOARD", 16}, {"OPTION_NO_LEARNING", 32},
	    {"OPTION_FIXED_POSITION", 64}, {"OPTION_DISABLE_COPY_PASTE", 128},
	    {"HALIGN_LEFT", 0}, {"HALIGN_CENTER", 1}, {"HALIGN_RIGHT", 2},
	    {"VALIGN_TOP", 0}, {"VALIGN_CENTER", 1}, {"VALIGN_BOTTOM", 2},
	};
	for (const Number& n : numbers)
		env.set_module_number("PS4ImeDialog", n.name, n.value);
}

}  // namespace kelvaron::script_interface_ps4
