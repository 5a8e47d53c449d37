#pragma once
// The AI modules of the script API: broadphases (`Broadphase`,
// `BroadphaseAux`), flocks (`Flock`), unit pair finding (`AI`) and the
// engine's navigation meshes (`NavigationMesh`). Objects scripts make here
// live on the allocator given to `load`.

namespace kelvaron {
class Allocator;
class Application;
class LuaEnvironment;
class LuaStack;
namespace navigation {
class Mesh;
}
}  // namespace kelvaron

namespace kelvaron::script_broadphase {

void load(LuaEnvironment& environment, Allocator& allocator);

}  // namespace kelvaron::script_broadphase

namespace kelvaron::script_flock {

void load(LuaEnvironment& environment, Application& application, Allocator& allocator);

}  // namespace kelvaron::script_flock

namespace kelvaron::script_ai {

void load(LuaEnvironment& environment);

}  // namespace kelvaron::script_ai

namespace kelvaron::script_navmesh {

void load(LuaEnvironment& environment);
// The navigation mesh at i: a light userdata naming a mesh of a level of a
// live world, a world's merged mesh or one LevelResource made. Anything else,
// a freed mesh among them, raises the type error naming "NavigationMesh"
// without being read.
navigation::Mesh& mesh_argument(LuaStack& stack, int i);
// Whether p names such a mesh; p is only compared.
bool is_live_navigation_mesh(const void* p);

}  // namespace kelvaron::script_navmesh

namespace kelvaron::script_interface_ai {

void load(LuaEnvironment& environment, Application& application, Allocator& allocator);

}  // namespace kelvaron::script_interface_ai
