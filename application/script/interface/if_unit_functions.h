#pragma once
// The groups of the "Unit" module's functions, each registered by its own
// file, in the order the module lists them.

namespace kelvaron {

class Application;
class LuaEnvironment;

namespace script_interface_unit {

// Nodes, transforms and links (if_unit_nodes.cpp).
void load_nodes(LuaEnvironment& environment);
// Cameras, meshes, LOD objects, lights, terrains, visibility, materials,
// decals and bounding boxes (if_unit_render.cpp).
void load_render(LuaEnvironment& environment);
// Actors (if_unit_physics.cpp).
void load_physics(LuaEnvironment& environment);
// Simple animations, crossfades, the state machine, root mode, merge
// options, bone LOD and time scale (if_unit_animation.cpp).
void load_animation(LuaEnvironment& environment);
// Script data, names, identity, flow and properties (if_unit_data.cpp).
void load_data(LuaEnvironment& environment);

Application& application();

}  // namespace script_interface_unit

}  // namespace kelvaron
