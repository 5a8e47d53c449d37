#pragma once
// The live tests of the engine objects scripts hold as light userdata: each
// finds a script's pointer among the live objects of its kind in the
// application's worlds by address alone, so that a pointer kept past its
// object is refused (and named) without being read.

namespace kelvaron::script_live_objects {

// Adds the tests to the shared type checks (lua_type_checks::add_live_test).
void add_live_tests();

}  // namespace kelvaron::script_live_objects
