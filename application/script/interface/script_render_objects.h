#pragma once
// Argument handling shared by the Lua modules of render objects (meshes,
// terrains, cameras, viewports): shader pass flags by name, material indices
// and the script data kept on an object.

#include <cstdint>

namespace kelvaron {

class DynamicData;
class IdString32;
class Light;
class LineObject;
class LuaStack;
class Unit;
class World;

namespace script_render_objects {

// `flags` with the bit of the flag named at argument i set or cleared by the
// boolean at i + 1. A name the render configuration does not list raises the
// Lua error, whatever the boolean, before anything changes.
uint64_t switch_pass_flag(LuaStack& stack, int i, uint64_t flags);

// The material index at argument i when it is below count (a negative one is
// not); else the Lua error naming the owner as "<owner_kind> <owner_name>".
unsigned material_index(LuaStack& stack, int i, unsigned count, const char* owner_kind, const char* owner_name);

// set_data, get_data and has_data on an object's script data: the object is
// argument 1, the key path (and the value) follow. Each returns the Lua result count.
int set_data(LuaStack& stack, DynamicData& data);
int get_data(LuaStack& stack, DynamicData& data);
int has_data(LuaStack& stack, DynamicData& data);

// Raises a Lua error unless the light is one of the unit's: a unit changes
// only the materials it made itself.
void check_unit_light(LuaStack& stack, Unit& unit, const Light& light);
// Raises the unit layer's lookup error unless the name is empty or the unit's
// material resource has a material of that name, before anything changes.
void check_light_material(LuaStack& stack, Unit& unit, IdString32 material);

// The colour value at i (a Quaternion holding alpha, red, green and blue in
// 0 to 255) as 0xAARRGGBB: each component truncated toward zero, its low
// 8 bits kept.
uint32_t color_argument(LuaStack& stack, int i);

// Whether p is a line object one of the world's drawers holds; p is only compared.
bool holds_line_object(World& world, const void* p);
// The line object at i. Anything but a line object's handle raises the type
// error naming "LineObject"; one already returned to its drawer, or that no
// world of the application holds, raises "LineObject has been released"
// without being read.
LineObject& line_object_argument(LuaStack& stack, int i);

}  // namespace script_render_objects

}  // namespace kelvaron
