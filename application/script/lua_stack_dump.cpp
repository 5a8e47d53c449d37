/*
 * Walks the frames of a Lua state from a given level outwards and writes them as text or into the
 * caller's records. One text pass prints where each frame stands; the other prints locals through
 * the script's global tostring, called under lua_pcall. Each walk ends at the first level
 * lua_getstack does not find, and the Lua stack is left at its starting height.
 */
#include "application/script/lua_stack_dump.h"

#include "foundation/collection/string_stream.h"

namespace kelvaron::lua_debugger {

namespace lua_stack_dump_internal {

bool is_blank(char c) { return c == '\n' || c == ' ' || c == '\t'; }

// Each run of line breaks, blanks and tabs becomes one blank; leading ones go.
void append_collapsed(StringStream& out, const char* s, size_t n)
{
	bool at_start = true;
	bool in_run = false;
	for (size_t i = 0; i < n; ++i) {
		if (is_blank(s[i])) {
			in_run = true;
			continue;
		}
		if (in_run && !at_start)
			out << ' ';
		in_run = false;
		at_start = false;
		out << s[i];
	}
	// A trailing run leaves a blank too, so " a \n b " becomes "a b ", while text made of blanks
	// alone writes nothing.
	if (in_run && !at_start)
		out << ' ';
}

}  // namespace lua_stack_dump_internal

using namespace lua_stack_dump_internal;

void stack_dump(lua_State* L, StringStream& out, int level)
{
	out << "stack traceback:\n";
	lua_Debug ar;
	for (int lv = level; lua_getstack(L, lv, &ar) && lua_getinfo(L, "Snl", &ar); ++lv) {
		out << "  [" << lv << "] " << ar.short_src << ":";
		// A C function reports -1 for both lines, so it gets neither a line nor a range.
		if (ar.currentline >= 1)
			out << ar.currentline << ":";
		else if (ar.linedefined > 0)
			out << ar.linedefined << "-" << ar.lastlinedefined << ":";
		if (ar.namewhat && *ar.namewhat)
			out << " in function " << (ar.name ? ar.name : "?");
		else if (ar.what && ar.what[0] == 'm')
			out << " in main chunk ";
		else if (ar.what && (ar.what[0] == 'C' || ar.what[0] == 't'))
			out << " ?";
		else
			out << "in function <" << ar.short_src << ":" << ar.linedefined << ">";
		out << "\n";
	}
}

void local_dump(lua_State* L, StringStream& out, int level)
{
	out << "\nlocal_variables:\n";
	lua_Debug ar;
	for (int lv = level; lua_getstack(L, lv, &ar) && lua_getinfo(L, "Snl", &ar); ++lv) {
		if (ar.what && ar.what[0] == 'C')
			continue;
		// At most four slots are in use at once: tostring, the local's value, and the copies of
		// both that the call consumes.
		if (!lua_checkstack(L, 4))
			return;
		int top = lua_gettop(L);
		lua_pushstring(L, "tostring");
		lua_rawget(L, LUA_GLOBALSINDEX);
		bool any = false;
		for (int n = 1;; ++n) {
			lua_settop(L, top + 1);
			const char* name = lua_getlocal(L, &ar, n);
			if (!name)
				break;
			// Lua gives its internal temporaries names in parentheses, such as "(*temporary)".
			if (name[0] == '(')
				continue;
			lua_pushvalue(L, top + 1);
			lua_pushvalue(L, -2);
			// A failing call leaves its error message in the result's slot, so that message is
			// printed as the value.
			lua_pcall(L, 1, 1, 0);
			size_t length = 0;
			const char* text = lua_tolstring(L, -1, &length);
			if (!any)
				out << "  [" << lv << "] ";
			else
				out << ", ";
			any = true;
			out << name << " = ";
			if (text)
				append_collapsed(out, text, length);
		}
		if (any)
			out << "\n";
		lua_settop(L, top);
	}
}

void stack_dump_with_locals(lua_State* L, StringStream& out, int level)
{
	stack_dump(L, out, level);
	local_dump(L, out, level);
}

unsigned stack_dump(lua_State* L, int level, lua_Debug* records, unsigned max)
{
	unsigned n = 0;
	while (n < max && lua_getstack(L, level + static_cast<int>(n), &records[n]) && lua_getinfo(L, "Snl", &records[n]))
		++n;
	return n;
}

}  // namespace kelvaron::lua_debugger
