#pragma once
// The "World" module's functions, spread over files by what they deal with and
// registered together, in the module's order, by its loader.

#include <lua.hpp>

namespace kelvaron {

class Application;
class DynamicData;
class IdString64;
class LuaEnvironment;
class ResourceManager;
class LuaStack;
class ParticleWorld;
class ShadingEnvironment;
class SoundWorld;
class Unit;
class World;

namespace script_interface_world {

// The application load was given.
Application& application();
// The world at i: another value raises the type error naming "World", a
// released world "World has been released".
World& world_argument(LuaStack& stack, int i);
// The unit at i, which must live in world: a world keeps its units in its own
// lists, and forgets the ones it destroys; one of another world would stay
// listed after its own world freed it.
Unit& world_unit_argument(LuaStack& stack, int i, World& world);

// Updates, clocks, script data and equality (if_world_update.cpp).
int update(lua_State* L);
int update_animations(lua_State* L);
int update_animations_with_callback(lua_State* L);
int update_scene(lua_State* L);
int time(lua_State* L);
int delta_time(lua_State* L);
// The world's script data, of the world at 1; the arguments after it are the
// data functions' own.
DynamicData& world_data(LuaStack& stack);
int equal(lua_State* L);

// Shading environments (if_world_shading.cpp).
bool holds_shading_environment(World& world, const void* p);
// The world's environment at i; anything else, one destroyed included, raises
// the type error naming "ShadingEnvironment" without being read.
ShadingEnvironment& shading_environment_argument(LuaStack& stack, int i, World& world);
int create_shading_environment(lua_State* L);
int set_shading_environment(lua_State* L);
int destroy_shading_environment(lua_State* L);

// Debug line objects and the scatter system (if_world_services.cpp).
int create_line_object(lua_State* L);
int destroy_line_object(lua_State* L);
int clear_permanent_lines(lua_State* L);
int scatter_system(lua_State* L);

// Particle effects and the "particles" console command (if_world_particles.cpp).
// The particle world of the world at 1.
ParticleWorld& particle_world_argument(LuaStack& stack);
// The same for a request that the render side is told of: refused with a Lua
// error once the world's render state has no room for it.
ParticleWorld& particle_world_to_tell(LuaStack& stack);
int create_particles(lua_State* L);
// The effect id at i: one the world never handed out, or whose effect a
// destroy ended, is a Lua error; one whose effect played out by itself is
// taken, as the world ignores what is sent to it.
unsigned effect_id(LuaStack& stack, int i, ParticleWorld& pw);
int move_particles(lua_State* L);
int link_particles(lua_State* L);
int find_particles_variable(lua_State* L);
int set_particles_variable(lua_State* L);
int num_particles(lua_State* L);
int advance_particles_time(lua_State* L);
int particles_console(lua_State* L);
void load_particles_console_command(LuaEnvironment& env);

// GUIs and video players (if_world_gui.cpp).
int create_screen_gui(lua_State* L);
int create_world_gui(lua_State* L);
int destroy_gui(lua_State* L);
int create_video_player(lua_State* L);
int destroy_video_player(lua_State* L);

// Sounds on the world's sound world, and its zozazed world (if_world_sound.cpp).
// The sound world of the world at 1.
SoundWorld& sound_world_argument(LuaStack& stack);
int play_sound(lua_State* L);
// The voice id at i. 0, what play_sound gives when nothing plays (no sound
// output, no free voice), and the id of a voice that played out by itself
// are taken, as the sound world ignores them; one the world never handed
// out, or whose voice a stop ended, is a Lua error.
unsigned voice_id(LuaStack& stack, int i, SoundWorld& sw);
int set_sound_position(lua_State* L);
int set_mixer_volume(lua_State* L);
int set_sound_environment(lua_State* L);
int link_sound(lua_State* L);
int zozazed_world(lua_State* L);

// The flow callback object and the frustum inspector (if_world_switches.cpp).
int set_flow_callback_object(lua_State* L);
int set_frustum_inspector_camera(lua_State* L);

// Spawning, destroying, listing and linking units (if_world_units.cpp).
// Whether the resource manager would hand out the resource, itself or the
// type's stand-in; it stops the program on anything else.
bool can_get_or_stand_in(const ResourceManager& rm, const IdString64& type, const IdString64& name);
int spawn_unit(lua_State* L);
int destroy_unit(lua_State* L);
int destroy_unit_actor(lua_State* L);
int destroy_unit_physics(lua_State* L);
int num_units(lua_State* L);
int units(lua_State* L);
int link_unit(lua_State* L);
int spawn_unit_with_fallback(lua_State* L);

// Loading, listing and destroying levels (if_world_levels.cpp).
int load_level(lua_State* L);
int load_level_with_object_sets(lua_State* L);
int destroy_level(lua_State* L);
int num_levels(lua_State* L);
int levels(lua_State* L);
int level(lua_State* L);
int storyteller(lua_State* L);
int physics_world(lua_State* L);
int vector_field(lua_State* L);

// The world's replay recorder and the "Replay" module (if_world_replay.cpp).
int replay(lua_State* L);
void load_replay(LuaEnvironment& env);

}  // namespace script_interface_world

}  // namespace kelvaron
