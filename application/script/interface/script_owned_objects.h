#pragma once
// Engine objects that scripts make and release, held in Lua by a full userdata
// of the type's name: a record per live object of the userdata and a small tag
// (which module made it), so that a release empties the userdata (later uses
// raise "%s has been released") and what the scripts leave can be found.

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

}  // namespace script_owned_objects

}  // namespace kelvaron
