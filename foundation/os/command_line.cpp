/*
 * Keeps the argument pointers given to set and hands them out as strings, and answers questions
 * about platform names from a fixed table.
 */
#include "foundation/os/command_line.h"

#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/vector.h"
#include "foundation/os/os_platform.h"

#include <cstring>

namespace kelvaron {

namespace command_line {
int _argc = 0;
const char** _argv = nullptr;

void set(int argc, const char** argv)
{
	_argc = argc;
	_argv = argv;
}

void get(Vector<DynamicString>& out)
{
	if (os_platform::debugger_attached())
		out.push_back("-debugger");
	for (int i = 0; i < _argc; ++i)
		out.push_back(_argv[i]);
}
}  // namespace command_line

namespace command_line_internal {
const char* _platform_name = "ps4";
const char* const _platform_names[] = {"win32", "android", "macosx", "ios", "ps4", "xb1"};
}  // namespace command_line_internal

const char* platform_name() { return command_line_internal::_platform_name; }
unsigned num_platforms() { return 6; }

const char* platform_name(unsigned index)
{
	// The bound equals the table's length and num_platforms(), so a new name means changing all
	// three. Index 6 and above gives null.
	return index < 6 ? command_line_internal::_platform_names[index] : nullptr;
}

bool is_platform_name(const char* s)
{
	// The match is exact and case-sensitive: "ps4" is found, "PS4" is not.
	for (const char* name : command_line_internal::_platform_names)
		if (strcmp(name, s) == 0)
			return true;
	return false;
}

namespace memory {
// Both figures are the largest 64-bit value, not a measurement.
SystemInfo system_info() { return SystemInfo{0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFFull}; }
}  // namespace memory

}  // namespace kelvaron
