/*
 * Creates and deletes the navigation layer's tracing allocators and connects Detour's global
 * memory and assertion hooks to the engine. rozu_setup has to run before the allocator getters,
 * the script interface or a Detour allocation that should be traced. The allocator pointers are
 * the shared state, and rozu_trace_allocator doubles as the mark that the layer is set up.
 */
#include "rozu/setup.h"

#include "foundation/error/error.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/trace_allocator.h"
#include "rozu/interface/rozu_script_interface.h"

#include <DetourAlloc.h>
#include <DetourAssert.h>

namespace kelvaron {

namespace setup_internal {

TraceAllocator* rozu_trace_allocator = nullptr;
TraceAllocator* recast_detour_trace_allocator = nullptr;
TraceAllocator* tilecache_trace_allocator = nullptr;

// Detour stores pointers and 8-byte fields in the blocks it asks for: 16 keeps
// every one of them aligned.
constexpr unsigned DETOUR_ALIGN = 16;

void* dt_allocator(size_t size, dtAllocHint)
{
	return recast_detour_trace_allocator->allocate(size, DETOUR_ALIGN);
}

void dt_deallocator(void* p) { recast_detour_trace_allocator->deallocate(p); }

void dt_assert_failed(const char* expression, const char* file, int line)
{
	error_internal::error_internal(line, file, "Assertion failed: %s\n\nDETOUR ASSERT!", expression);
}

TraceAllocator* make_trace(const char* name)
{
	return memory_globals::application_static_allocator().make_new<TraceAllocator>(
	    name, memory_globals::default_allocator(), true);
}

// Takes the pointer by reference so that the global itself becomes null. This is what makes
// rozu_is_setup return false after a shutdown.
void delete_trace(TraceAllocator*& a)
{
	memory_globals::application_static_allocator().make_delete(a);
	a = nullptr;
}

}  // namespace setup_internal

using namespace setup_internal;

void rozu_setup(ResourceManager& resource_manager, ThreadManager& thread_manager)
{
	rozu_trace_allocator = make_trace("rozu_allocator");
	recast_detour_trace_allocator = make_trace("recast_detour_allocator");
	// The hooks dereference recast_detour_trace_allocator without a test, so it has to exist
	// before they are installed.
	dtAllocSetCustom(&dt_allocator, &dt_deallocator);
	dtAssertFailSetCustom(&dt_assert_failed);
	rozu_tilecache_setup(resource_manager, thread_manager);
}

void rozu_tilecache_setup(ResourceManager&, ThreadManager&) { tilecache_trace_allocator = make_trace("rozu_tilecache"); }

void rozu_tilecache_shutdown() { delete_trace(tilecache_trace_allocator); }

void rozu_update(float) {}

void rozu_shutdown()
{
	// Makes a shutdown without a setup, or a second one, do nothing.
	if (!rozu_trace_allocator)
		return;
	rozu_tilecache_shutdown();
	dtAllocSetCustom(nullptr, nullptr);
	dtAssertFailSetCustom(nullptr);
	delete_trace(recast_detour_trace_allocator);
	// Deleted last, because the test at the top and rozu_is_setup both read this pointer.
	delete_trace(rozu_trace_allocator);
}

bool rozu_is_setup() { return rozu_trace_allocator != nullptr; }

Allocator& rozu_allocator() { return *rozu_trace_allocator; }
Allocator& recast_detour_allocator() { return *recast_detour_trace_allocator; }
Allocator& rozu_tilecache_allocator() { return *tilecache_trace_allocator; }

// Needs rozu_setup first: rozu_allocator dereferences a pointer that is null until then.
void rozu_script_interface_setup(LuaEnvironment& environment, Application& application)
{
	rozu_script_interface_load(environment, application, rozu_allocator());
	rozu_navmesh_query_script_interface_load(environment, application, rozu_allocator());
	rozu_tilecache_script_interface_load(environment, application, rozu_allocator());
	rozu_crowd_tilecache_script_interface_load(environment, application, rozu_allocator());
}

}  // namespace kelvaron
