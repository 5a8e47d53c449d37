#pragma once
// Single float values inside a unit, named by a key (a path of 32-bit ids
// ending in 0): light colour, intensity and falloff, camera ranges and field
// of view, material variables of meshes. Scripts and the story player read and
// animate them through these two functions.

namespace kelvaron {

class Unit;

namespace unit_properties {

// Writes the value to every object the key selects; a key that selects
// nothing changes nothing.
void set_property(Unit& unit, const unsigned* key, float value);
// The value of the first object the key selects, or 3.4028235e38 when none
// matches or the property cannot be read.
float get_property(Unit& unit, const unsigned* key);

}  // namespace unit_properties

}  // namespace kelvaron
