#pragma once
// The live tests of the engine objects scripts hold as handles: each finds
// the object a handle names among the live objects of its kind in the
// application's worlds by address alone, so that one that went without its
// handle hearing of it is refused without being read.

namespace kelvaron::script_live_objects {

// Adds the tests to the shared type checks (lua_type_checks::add_live_test).
void add_live_tests();

}  // namespace kelvaron::script_live_objects
