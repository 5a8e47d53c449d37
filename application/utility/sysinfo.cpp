/*
 * Keeps one process-wide text that the first setup call creates and get hands out as a C string.
 */
#include "application/utility/sysinfo.h"

#include "foundation/collection/dynamic_string.h"
#include "foundation/memory/arena_allocator.h"
#include "foundation/memory/memory_globals.h"

namespace kelvaron {

namespace sysinfo_internal {

constexpr unsigned RESERVED = 2048;

// Lives on the static arena, which is never freed piecewise.
DynamicString* _text = nullptr;

}  // namespace sysinfo_internal

void sys_info(DynamicString&, bool) {}

void sysinfo::setup(bool verbose)
{
	using namespace sysinfo_internal;
	// Later calls return here, so only the first call's verbose value counts and the static arena
	// receives a single string.
	if (_text)
		return;
	Allocator& a = memory_globals::application_static_allocator();
	_text = a.make_new<DynamicString>(a);
	_text->buffer.reserve(RESERVED);
	sys_info(*_text, verbose);
}

const char* sysinfo::get() { return sysinfo_internal::_text ? sysinfo_internal::_text->c_str() : ""; }

}  // namespace kelvaron
