#pragma once
// How resource packages travel between Lua and the engine: a "ResourcePackage"
// userdata holding the package, emptied when the package is released, and a
// record of which module made each live package, so that it goes back to the
// allocator that made it.

namespace kelvaron {

class LuaStack;
class PatchedResourcePackage;

namespace script_resource_package {

static const char* const TYPE_NAME = "ResourcePackage";

enum Maker { APPLICATION = 1, MOD = 2 };

// What a script does to a package; each is allowed in some states of its members.
enum Operation { LOAD, HAS_LOADED, FLUSH, UNLOAD, RELEASE };

// Pushes a new userdata for the package and records its maker.
void push(LuaStack& stack, PatchedResourcePackage& package, Maker maker);
// The package at i; a value of another type raises the type error, a released
// one "ResourcePackage has been released".
PatchedResourcePackage& get(LuaStack& stack, int i);
// Raises a Lua error, before anything happens, when a member of the package is
// in a state that does not allow the operation (loading twice, flushing before
// loading, releasing while loading...). An unload or release that would
// destroy a resource something still holds locked is refused too.
void check_state(LuaStack& stack, PatchedResourcePackage& package, Operation operation);
// For a release through `maker`'s module: the package at i, after which the
// userdata refers to nothing and the record is gone. A package that another
// module made raises an error naming the function that releases it.
PatchedResourcePackage& take(LuaStack& stack, int i, Maker maker);
// Calls f for every package made through the scripts and never released, and
// forgets them all; the userdata that still refer to them become released.
void take_all(LuaStack& stack, void (*f)(PatchedResourcePackage& package, Maker maker, void* data), void* data);

}  // namespace script_resource_package

}  // namespace kelvaron
