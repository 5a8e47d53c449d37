/*
 * Fills the Lua module "World" from one table and hands the application to the functions
 * registered there. A row either points to a function written out elsewhere or to one that the
 * action, getter and setter templates build from an argument reader and a member function. At load
 * the application pointer is stored first, then the rows are registered from top to bottom, and
 * the "Replay" module follows. Later calls from scripts come back here through world_argument and
 * application(), which the module's other sources share.
 */
#include "application/script/interface/if_world.h"

#include "application/particle/particle_world.h"
#include "application/script/interface/if_world_functions.h"
#include "application/script/interface/script_owned_objects.h"
#include "application/script/lua_binding.h"
#include "application/script/lua_environment.h"
#include "application/script/utility/script_dynamic_data.h"
#include "application/sound/sound_world.h"
#include "application/world/world.h"

namespace kelvaron::script_interface_world {

namespace if_world_internal {

// Null until load runs, and replaced if load runs again. It is borrowed: nothing here frees the
// application.
Application* _application = nullptr;

// Serves both as the module's name at registration and as the kind of object world_argument asks
// for, so it also shows up in the type error.
const char* const WORLD = "World";

}  // namespace if_world_internal

using namespace if_world_internal;

// Dereferences without a null check, so load must have run before the first call.
Application& application() { return *_application; }

World& world_argument(LuaStack& stack, int i)
{
	// The cast itself checks nothing. It relies on get raising a Lua error for a value of another
	// kind or a released world, so no such pointer reaches it.
	return *static_cast<World*>(script_owned_objects::get(stack, i, WORLD));
}

void load(LuaEnvironment& env, Application& app)
{
	// Set before any row is registered, so no function of the module can be reached while
	// application() has nothing to return.
	_application = &app;
	using lua_binding::action;
	using lua_binding::getter;
	// Reads an id without the checks of effect_id, which raises an error once a destroy has ended
	// the effect. are_particles_playing uses it, as a query may come after that.
	constexpr auto id = &LuaStack::get_id;
	// In a template row the first argument finds the object, the member acts on it and the rest
	// read its parameters: "stop_sound" takes the sound world of the world at 1, has voice_id
	// check the id, then calls SoundWorld::stop. Particle rows that send a request use
	// particle_world_to_tell, which refuses when the render state is full; the query uses
	// particle_world_argument.
	const lua_binding::ModuleFunction functions[] = {
	    {"update", &update},
	    {"update_animations", &update_animations},
	    {"update_animations_with_callback", &update_animations_with_callback},
	    {"update_scene", &update_scene},
	    {"time", &time},
	    {"delta_time", &delta_time},
	    {"spawn_unit", &spawn_unit},
	    {"destroy_unit", &destroy_unit},
	    {"destroy_unit_actor", &destroy_unit_actor},
	    {"destroy_unit_physics", &destroy_unit_physics},
	    {"num_units", &num_units},
	    {"units", &units},
	    {"link_unit", &link_unit},
	    {"unlink_unit", &action<world_argument, &World::unlink, world_unit_argument>},
	    {"update_unit", &action<world_argument, &World::update_unit, world_unit_argument>},
	    {"set_frustum_inspector_camera", &set_frustum_inspector_camera},
	    {"create_line_object", &create_line_object},
	    {"destroy_line_object", &destroy_line_object},
	    {"create_particles", &create_particles},
	    {"destroy_particles",
	     &action<particle_world_to_tell, [](ParticleWorld& w, unsigned id) { w.destroy(id); }, effect_id>},
	    {"stop_spawning_particles", &action<particle_world_to_tell, &ParticleWorld::stop_spawning, effect_id>},
	    {"are_particles_playing", &getter<particle_world_argument, &ParticleWorld::is_playing, id>},
	    {"move_particles", &move_particles},
	    {"link_particles", &link_particles},
	    {"find_particles_variable", &find_particles_variable},
	    {"set_particles_variable", &set_particles_variable},
	    {"num_particles", &num_particles},
	    {"advance_particles_time", &advance_particles_time},
	    {nullptr, nullptr},
	    {"create_screen_gui", &create_screen_gui},
	    {"create_world_gui", &create_world_gui},
	    {"destroy_gui", &destroy_gui},
	    {"create_video_player", &create_video_player},
	    {"destroy_video_player", &destroy_video_player},
	    {"physics_world", &physics_world},
	    {"vector_field", &vector_field},
	    {"set_flow_callback_object", &set_flow_callback_object},
	    {"load_level", &load_level},
	    {"load_level_with_object_sets", &load_level_with_object_sets},
	    {"destroy_level", &destroy_level},
	    {"num_levels", &num_levels},
	    {"levels", &levels},
	    {"level", &level},
	    {"play_sound", &play_sound},
	    {"stop_sound", &action<sound_world_argument, &SoundWorld::stop, voice_id>},
	    {"set_listener", &action<sound_world_argument, &SoundWorld::set_listener_tm, &LuaStack::get_finite_matrix4x4>},
	    {"set_sound_position", &set_sound_position},
	    {"set_sound_range",
	     &action<sound_world_argument, &SoundWorld::set_range, voice_id, &LuaStack::get_non_negative_float>},
	    {"set_sound_volume", &action<sound_world_argument, &SoundWorld::set_amplitude, voice_id, &LuaStack::get_finite_float>},
	    {"set_mixer_volume", &set_mixer_volume},
	    {"set_sound_environment", &set_sound_environment},
	    {"link_sound", &link_sound},
	    {"zozazed_world", &zozazed_world},
	    {"storyteller", &storyteller},
	    {"set_data", &script_dynamic_data::of_object<world_data, script_dynamic_data::set>},
	    {"get_data", &script_dynamic_data::of_object<world_data, script_dynamic_data::get>},
	    {"has_data", &script_dynamic_data::of_object<world_data, script_dynamic_data::has>},
	    {"clear_permanent_lines", &clear_permanent_lines},
	    {"debug_camera_pose", &lua_binding::getter<world_argument, &World::debug_camera_tm>},
	    {"create_shading_environment", &create_shading_environment},
	    {"set_shading_environment", &set_shading_environment},
	    {"destroy_shading_environment", &destroy_shading_environment},
	    {"set_flow_enabled", &lua_binding::setter<world_argument, &World::set_flow_enabled, &LuaStack::get_bool>},
	    {"set_editor_flow_enabled",
	     &lua_binding::setter<world_argument, &World::set_editor_flow_enabled, &LuaStack::get_bool>},
	    {"spawn_unit_with_fallback", &spawn_unit_with_fallback},
	    {"scatter_system", &scatter_system},
	    {"__eq", &equal},
	    {"replay", &replay},
	};
	// The console command comes right after the particle functions; the
	// empty row marks its place.
	for (const auto& f : functions) {
		// Tested before the name is used, since the empty row has neither name nor function to
		// register. A second such row would load the command twice.
		if (!f.name)
			load_particles_console_command(env);
		else
			env.add_module_function(WORLD, f.name, f.f);
	}
	// The "replay" row above only adds World.replay; the "Replay" module itself is loaded here.
	load_replay(env);
}

// Forwards to the utility that also backs set_data, get_data and has_data, so callers need no more
// than a forward declaration of DynamicData.
void clear_dynamic_data(DynamicData& data) { script_dynamic_data::clear(data); }

}  // namespace kelvaron::script_interface_world
