/*
 * Hands resource packages to Lua and takes them back, with a test of what each state permits. push
 * records a package together with its maker in script_owned_objects, get reads it back, and take
 * and take_all drop the record and give the package to the caller. check_state is not called by
 * any of these, so a caller has to run it before it acts on the package. For an unload or a
 * release it also looks for locked resources that would lose their last reference.
 */
#include "application/script/interface/script_resource_package.h"

#include "application/application.h"
#include "application/application_globals.h"
#include "application/script/interface/script_owned_objects.h"
#include "application/script/lua_stack.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/resource/patched_resource_package.h"
#include "foundation/resource/resource_manager.h"

namespace kelvaron::script_resource_package {

namespace script_resource_package_internal {

const char* release_function(int maker)
{
	// Any tag other than MOD is answered with the Application function.
	return maker == MOD ? "Mod.release_resource_package" : "Application.release_resource_package";
}

// The states of a member that allow each operation, one bit per state.
unsigned allowed_states(Operation operation)
{
	// States serve as shift counts, so each value has to stay below the 32 bits of the mask.
	auto bit = [](ResourcePackage::State s) { return 1u << s; };
	unsigned loading = bit(ResourcePackage::LOADING_BUNDLE_RESOURCES) | bit(ResourcePackage::QUEUED);
	switch (operation) {
	case LOAD: return bit(ResourcePackage::CREATED);
	case HAS_LOADED: return loading | bit(ResourcePackage::LOADED) | bit(ResourcePackage::FLUSHED);
	// FLUSHED is left out, so a second flush is refused, while an unload is allowed both before
	// and after a flush.
	case FLUSH: return loading | bit(ResourcePackage::LOADED);
	case UNLOAD: return loading | bit(ResourcePackage::LOADED) | bit(ResourcePackage::FLUSHED);
	// A member that is loading or loaded has to be flushed or unloaded before its package can be
	// released.
	case RELEASE: return bit(ResourcePackage::CREATED) | bit(ResourcePackage::FLUSHED) | bit(ResourcePackage::UNLOADED);
	}
	// An operation outside the enum gets an empty mask, which refuses it in every state.
	return 0;
}

const char* state_text(ResourcePackage::State s)
{
	switch (s) {
	case ResourcePackage::CREATED: return "not loaded";
	case ResourcePackage::LOADING_BUNDLE_RESOURCES:
	case ResourcePackage::QUEUED: return "loading";
	case ResourcePackage::LOADED: return "loaded";
	case ResourcePackage::FLUSHED: return "flushed";
	case ResourcePackage::UNLOADED: return "unloaded";
	}
	return "broken";
}

const char* operation_text(Operation operation)
{
	// Indexed by Operation, so the texts must keep the order of that enum.
	const char* const texts[] = {"load", "poll", "flush", "unload", "release"};
	return texts[operation];
}

// An unload that would destroy an object something still points into (a
// playing effect, a spawned unit, a playing voice) is refused with the error
// the resource manager would end the program with, before anything goes.
void check_unlocked(LuaStack& stack, PatchedResourcePackage& package)
{
	ResourceManager& rm = *application_globals::application()->resource_manager();
	TempAllocatorWithStackBuffer<1024> ta(memory_globals::thread_pool());
	Vector<ResourceLocator> released(ta);
	for (unsigned i = 0; i < package.num_packages(); ++i) {
		ResourcePackage::State s = package.package(i).state();
		// Members in these two states add nothing to the list; counting their resources would make
		// a last reference seem to go when it does not.
		if (s != ResourcePackage::CREATED && s != ResourcePackage::UNLOADED)
			package.package(i).loaded_resources(released);
	}
	// The list spans all members, so a resource that two of them hold appears twice and both
	// releases are counted.
	for (const ResourceLocator& r : released) {
		const void* object = rm.get_raw(r.type, r.name);
		if (!object || !rm.is_online(r.type, r.name) || !rm.is_locked(object))
			continue;
		// Each listing releases one reference.
		uint32_t n = 0;
		// This inner pass runs only for locked resources, since the others were skipped above.
		for (const ResourceLocator& other : released)
			n += other.type == r.type && other.name == r.name;
		// With 3 references and 2 listings one reference survives and the unload may go on; with 2
		// references and 2 listings the object would be destroyed, so it is refused.
		if (n >= rm.references(r.type, r.name))
			luaL_error(stack.state(), "Unloading a locked resource %s", rm.lock_name(object).to_id_hex());
	}
}

}  // namespace script_resource_package_internal

using namespace script_resource_package_internal;

void push(LuaStack& stack, PatchedResourcePackage& package, Maker maker)
{
	script_owned_objects::push(stack, &package, TYPE_NAME, maker);
}

PatchedResourcePackage& get(LuaStack& stack, int i)
{
	return *static_cast<PatchedResourcePackage*>(script_owned_objects::get(stack, i, TYPE_NAME));
}

void check_state(LuaStack& stack, PatchedResourcePackage& package, Operation operation)
{
	unsigned allowed = allowed_states(operation);
	// One member in a wrong state refuses the operation for the whole package, and this is settled
	// before any resource is looked at.
	for (unsigned i = 0; i < package.num_packages(); ++i) {
		ResourcePackage::State s = package.package(i).state();
		if (!(allowed & (1u << s)))
			luaL_error(stack.state(), "Cannot %s a ResourcePackage that is %s", operation_text(operation), state_text(s));
	}
	// A release needs the lock test too, because a FLUSHED member may be released and its
	// resources are still listed.
	if (operation == UNLOAD || operation == RELEASE)
		check_unlocked(stack, package);
}

PatchedResourcePackage& take(LuaStack& stack, int i, Maker maker)
{
	PatchedResourcePackage& package = get(stack, i);
	int made_by = script_owned_objects::tag(stack, i, TYPE_NAME);
	// Raised before the record is dropped, so after the error the script can still release the
	// package with the function named.
	if (made_by != maker)
		luaL_error(stack.state(), "This ResourcePackage is released with %s", release_function(made_by));
	script_owned_objects::forget(stack, i, TYPE_NAME);
	return package;
}

namespace script_resource_package_internal {

// Carries the typed callback and its data through the single untyped pointer that forget_all
// passes along.
struct TakeAll {
	void (*f)(PatchedResourcePackage& package, Maker maker, void* data);
	void* data;
};

void take_one(void* object, int tag, void* data)
{
	TakeAll& t = *static_cast<TakeAll*>(data);
	// The tag is the maker that push stored, so it converts straight back to Maker.
	t.f(*static_cast<PatchedResourcePackage*>(object), static_cast<Maker>(tag), t.data);
}

}  // namespace script_resource_package_internal

void take_all(LuaStack& stack, void (*f)(PatchedResourcePackage& package, Maker maker, void* data), void* data)
{
	// A local whose address is handed out below, so it is good only until take_all returns.
	TakeAll t{f, data};
	script_owned_objects::forget_all(stack, TYPE_NAME, &take_one, &t);
}

}  // namespace kelvaron::script_resource_package
