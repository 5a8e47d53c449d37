#pragma once
// Engine objects that scripts make and release, held in Lua by a full userdata
// of the type's name: a record per live object of the userdata and a small tag
// (which module made it), so that a release empties the userdata (later uses
// raise "%s has been released") and what the scripts leave can be found.

struct lua_State;

namespace kelvaron {

class LuaStack;

namespace script_owned_objects {

// Pushes a new userdata holding object and records it with tag.
void push(LuaStack& stack, void* object, const char* type_name, int tag);
// Pushes the userdata the live object was recorded with; false, pushing
// nothing, when it has none.
bool push_existing(LuaStack& stack, void* object, const char* type_name);
// The object at i; a value of another type raises the type error, a released
// one "%s has been released".
void* get(LuaStack& stack, int i, const char* type_name);
// The tag the object at i was recorded with, 0 when none.
int tag(LuaStack& stack, int i, const char* type_name);
// Forgets the object at i: the userdata refers to nothing from now on.
void forget(LuaStack& stack, int i, const char* type_name);
// Calls f for every live object of the type, forgetting each first.
void forget_all(LuaStack& stack, const char* type_name, void (*f)(void* object, int tag, void* data), void* data);

// Pushes the registry's table under `field`, made (with weak keys when asked)
// when there is none yet: the modules' records of what the scripts hold.
void push_registry_table(lua_State* L, const char* field, bool weak_keys = false);

// Links from an object the scripts hold (a full or light userdata, the user)
// to others it uses that the engine can delete (a visualizer's flock and
// world, a navigation mesh's world): the user keeps their userdata, so that
// they are not collected while it lives, and their release, which empties
// their userdata, shows on every use of the user.
//
// Keeps the full userdata at `owner` as link n (from 1) of the value at `user`.
void link(LuaStack& stack, int user, int n, int owner);
// The object link n of the value at `user` holds; null once it went, or when
// there is no such link.
void* linked(LuaStack& stack, int user, int n);
// linked, raising "<type_name> has been released" for none.
void* linked_or_raise(LuaStack& stack, int user, int n, const char* type_name);
// Drops the links of the value at `user`. A full userdata's go with it; a
// light userdata's stay until dropped.
void unlink(LuaStack& stack, int user);

}  // namespace script_owned_objects

}  // namespace kelvaron
