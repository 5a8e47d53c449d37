#include "application/script/interface/if_physics_world.h"

#include "application/application.h"
#include "application/application_globals.h"
#include "application/script/lua_environment.h"
#include "application/script/lua_stack.h"
#include "engine/physics/physx/physics_sdk.h"
#include "foundation/error/log.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace kelvaron::script_interface_physics_world {

namespace if_physics_world_internal {

// The kit's visualisation parameters by name; a name's index in the table is
// the parameter's (0, the scale, is set by "scale").
constexpr const char* VISUALIZATION_PARAMETERS[] = {
    "world_axes",
    "body_axes",
    "body_mass_axes",
    "body_lin_velocity",
    "body_ang_velocity",
    "body_joint_groups",
    "contact_point",
    "contact_normal",
    "contact_error",
    "contact_force",
    "actor_axes",
    "collision_aabbs",
    "collision_shapes",
    "collision_axes",
    "collision_compounds",
    "collision_fnormals",
    "collision_edges",
    "collision_static",
    "collision_dynamic",
    "collision_pairs",
    "joint_local_frames",
    "joint_limits",
    "particle_system_position",
    "particle_system_velocity",
    "particle_system_collision_normal",
    "particle_system_bounds",
    "particle_system_grid",
    "particle_system_broadphase_bounds",
    "particle_system_max_motion_distance",
    "cull_box",
};
constexpr unsigned NUM_VISUALIZATION_PARAMETERS = sizeof(VISUALIZATION_PARAMETERS) / sizeof(*VISUALIZATION_PARAMETERS);
constexpr unsigned SCALE = 0;

// "on" and "off" set the switch, anything else turns it over.
bool toggle(bool current, const char* value)
{
	if (strcmp(value, "on") == 0)
		return true;
	if (strcmp(value, "off") == 0)
		return false;
	return !current;
}

// The parameter's index, or 0 (the scale, never named) when no parameter has
// that name; the miss is reported with the names there are.
unsigned visualization_parameter(const char* name)
{
	for (unsigned i = 0; i < NUM_VISUALIZATION_PARAMETERS; ++i)
		if (strcmp(name, VISUALIZATION_PARAMETERS[i]) == 0)
			return i + 1;
	logging::command("Parameter not found %s", name);
	for (const char* n : VISUALIZATION_PARAMETERS)
		logging::command("    %s", n);
	return SCALE;
}

// The scale as text: nothing for 0 (no drawing), else a finite number. The
// kit refuses anything else for good, so it is an error line here and the
// scale stays as it was.
float scale_value(LuaStack& stack)
{
	const char* text = stack.get_cstring_or(2, "");
	if (text[0] == 0)
		return 0.0f;
	char* end = nullptr;
	errno = 0;
	const double v = strtod(text, &end);
	const float f = static_cast<float>(v);
	if (end == text || *end != 0 || errno == ERANGE || !std::isfinite(f))
		luaL_error(stack.state(), "physics scale: %s is not a finite number", text);
	return f;
}

// The port of "connect" (argument 3) as text: a port number, else an error
// line and nothing is connected.
int port_value(LuaStack& stack)
{
	const char* text = stack.get_cstring_or(3, "5425");
	char* end = nullptr;
	errno = 0;
	const long v = strtol(text, &end, 10);
	if (end == text || *end != 0 || errno == ERANGE || v < 1 || v > 65535)
		luaL_error(stack.state(), "physics connect: %s is not a port from 1 to 65535", text);
	return static_cast<int>(v);
}

int console(lua_State* L)
{
	LuaStack stack(L);
	const char* word = stack.to_cstring(1);
	if (!word)
		word = "";
	Application* app = application_globals::application();
	PhysicsSDK* sdk = app ? app->physics_sdk() : nullptr;
	if (!sdk)
		return 0;
	const char* value = stack.get_cstring_or(2, "toggle");
	if (strcmp(word, "debug") == 0) {
		sdk->set_debug_draw(toggle(sdk->debug_draw(), value));
	} else if (strcmp(word, "debug_raycasts") == 0) {
		sdk->set_debug_draw_raycasts(toggle(sdk->debug_draw_raycasts(), value));
	} else if (strcmp(word, "debug_overlaps") == 0) {
		sdk->set_debug_draw_overlaps(toggle(sdk->debug_draw_overlaps(), value));
	} else if (strcmp(word, "debug_movers") == 0) {
		sdk->set_debug_draw_movers(toggle(sdk->debug_draw_movers(), value));
	} else if (strcmp(word, "debug_vehicles") == 0) {
		sdk->set_debug_draw_vehicles(toggle(sdk->debug_draw_vehicles(), value));
	} else if (strcmp(word, "debug_events") == 0) {
		sdk->set_log_posted_events(toggle(sdk->log_posted_events(), value));
	} else if (strcmp(word, "scale") == 0) {
		sdk->set_visualization_parameter(SCALE, scale_value(stack));
	} else if (strcmp(word, "show") == 0) {
		if (const unsigned p = visualization_parameter(stack.get_cstring_or(2, ""))) {
			sdk->set_visualization_parameter(p, 1.0f);
			// The parameters are read from a scene: without a world there is
			// no scale to read, and showing sets one.
			if (sdk->num_worlds() == 0 || sdk->visualization_parameter(SCALE) == 0.0f)
				sdk->set_visualization_parameter(SCALE, 1.0f);
		}
	} else if (strcmp(word, "hide") == 0) {
		if (const unsigned p = visualization_parameter(stack.get_cstring_or(2, "")))
			sdk->set_visualization_parameter(p, 0.0f);
	} else if (strcmp(word, "connect") == 0) {
		const char* host = stack.get_cstring_or(2, "127.0.0.1");
		sdk->connect_to_visual_debugger(host, port_value(stack));
	} else if (strcmp(word, "disconnect") == 0) {
		sdk->disconnect_from_visual_debugger();
	} else if (strcmp(word, "dump_metadata") == 0) {
		sdk->dump_metadata();
	} else {
		stack.console_command_error("physics", word);
	}
	return 0;
}

}  // namespace if_physics_world_internal

void load(LuaEnvironment& environment, Application&)
{
	environment.add_console_command(
	    "physics", if_physics_world_internal::console, "Control physics parameters", "debug <ONOFF>",
	    "Toggle debug drawing of shapes", "debug_raycasts <ONOFF>", "Toggle debug drawing of raycasts",
	    "debug_overlaps <ONOFF>", "Toggle debug drawing of overlaps", "debug_movers <ONOFF>",
	    "Toggle debug drawing of movers", "debug_events <ONOFF>", "Toggle debugging of connected events",
	    "scale <VALUE>", "Set visualization scale, use 0 to disable", "show <PARAM>",
	    "Show the specified visualization parameter", "hide <PARAM>", "Hide the specified visualization parameter",
	    "connect", "Connect to physics debuger on this machine (127.0.0.1), port 5425", "connect <HOST> <PORT>",
	    "Connect to physics debugger on specified host and port", "disconnect", "Disconnect from visual debugger",
	    "dump_metadata", "Send a file containing PhysX metadata to the Console", nullptr);
}

}  // namespace kelvaron::script_interface_physics_world
