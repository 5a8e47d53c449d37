// The "Unit" module's animation rows: a unit's simple node animations, clips
// crossfaded on its blender, and its state machine's events, variables,
// constraint targets and layer states; root mode, merge options, bone LOD
// and time scale. A part the unit lacks and an index past what the machine
// holds are Lua errors, raised before anything changes.

#include "application/application.h"
#include "application/script/interface/if_unit_functions.h"
#include "application/script/interface/script_unit_arguments.h"
#include "application/script/lua_binding.h"
#include "application/script/lua_environment.h"
#include "application/script/lua_stack.h"
#include "application/world/unit.h"
#include "application/world/unit_resource.h"
#include "application/world/world.h"
#include "engine/animation/animation_blender.h"
#include "engine/animation/animation_state_machine.h"
#include "engine/animation/animation_resource.h"
#include "engine/animation/animation_state_machine_resource.h"
#include "engine/animation/bones_resource.h"
#include "engine/animation/simple_animation_player.h"
#include "engine/scene/scene_graph.h"
#include "foundation/math/local_transform.h"
#include "foundation/math/matrix3x3.h"
#include "foundation/math/matrix4x4.h"
#include "foundation/resource/resource_manager.h"

#include <climits>
#include <cstring>
#include <functional>

namespace kelvaron::script_interface_unit {

namespace if_unit_animation_internal {

namespace args = script_unit_arguments;

const char* const UNIT_MODULE = "Unit";
// Layers handled per call of the layer-state functions.
const unsigned MAX_LAYERS = 32;

AnimationBlender& blender(LuaStack& stack, Unit& u)
{
	if (!u.animation_blender())
		luaL_error(stack.state(), "Unit %s has no animation blender", args::display_name(u));
	return *u.animation_blender();
}

AnimationStateMachine& machine(LuaStack& stack, Unit& u)
{
	if (!u.animation_state_machine())
		luaL_error(stack.state(), "Unit %s has no animation state machine", args::display_name(u));
	return *u.animation_state_machine();
}

// The node list of the group named at argument i (the group 0 without one).
const int32_t* simple_group(LuaStack& stack, Unit& u, int i)
{
	const UnitResource* r = u.resource();
	if (!r || !r->has_simple_animation())
		luaL_error(stack.state(), "Unit %s does not have a simple animation", args::display_name(u));
	const bool named = stack.size() >= i && !stack.is_nil(i);
	const IdString32 group = named ? stack.get_id_string_32(i) : IdString32();
	const auto* g = r->simple_animation_groups().find(group);
	if (g == r->simple_animation_groups().end())
		luaL_error(stack.state(), "No such animation group %s in unit %s",
		           named ? stack.get_cstring(i) : group.to_string(), args::display_name(u));
	return g->second.begin();
}

// Arguments 2 to 6, each when present and not nil. The range lies in the
// clip, whose clock never reads below 0; the speed may play it backwards.
int play_simple_animation(lua_State* L)
{
	LuaStack stack(L);
	Unit& u = args::unit(stack, 1);
	SimpleAnimationPlayer::PlayParameters params;
	const auto given = [&](int i) { return stack.size() >= i && !stack.is_nil(i); };
	if (given(2))
		params.from = stack.get_non_negative_float(2);
	if (given(3))
		params.to = stack.get_non_negative_float(3);
	if (given(4))
		params.loop = stack.get_bool(4);
	if (given(5))
		params.speed = stack.get_time_rate(5, true);
	const int32_t* nodes = simple_group(stack, u, 6);
	World& world = *u.world();
	world.simple_animation_player()->play(&u.scene_graph(),
	                                      reinterpret_cast<const AnimationResource*>(u.resource()->simple_animation_data()),
	                                      nodes, params, u.animation_merge_options());
	world.set_anim_moving(u, 5);
	return 0;
}

int stop_simple_animation(lua_State* L)
{
	LuaStack stack(L);
	Unit& u = args::unit(stack, 1);
	const int32_t* nodes = simple_group(stack, u, 2);
	u.world()->simple_animation_player()->stop(&u.scene_graph(), nodes);
	return 0;
}

// Optional arguments go by position: an explicit nil is a wrong type. A
// fade takes no time or some: a negative one would fade to below nothing.
int crossfade_animation(lua_State* L)
{
	LuaStack stack(L);
	Unit& u = args::unit(stack, 1);
	const IdString64 name = stack.get_resource_id(2);
	static const IdString64 animation_type("animation");
	ResourceManager& rm = *application().resource_manager();
	if (!rm.can_get(animation_type, name))
		return luaL_error(L, "Animation not loaded: %s for unit %s", stack.get_cstring(2), args::display_name(u));
	const int n = stack.size();
	const unsigned layer = n >= 3 ? static_cast<unsigned>(stack.get_int_in(3, INT_MIN, INT_MAX)) : 0u;
	const float blend_time = n >= 4 ? stack.get_non_negative_float(4) : 0.0f;
	const bool loop = n >= 5 ? stack.get_bool(5) : true;
	AnimationBlender::BlendType type = AnimationBlender::BT_NORMAL;
	if (n >= 6) {
		const char* t = stack.get_cstring(6);
		if (strcmp(t, "offset") == 0)
			type = AnimationBlender::BT_OFFSET;
		else if (strcmp(t, "normal") != 0)
			return luaL_error(L, "Bad blend type specified");
	}
	AnimationBlender& b = blender(stack, u);
	const auto* clip = static_cast<const AnimationResource*>(rm.get_void_ptr(animation_type, name));
	// The blender poses the unit's bones from the clip's, one for one.
	if (clip->num_bones != b.bones().num_bones())
		return luaL_error(L, "Animation %s has %d bones, the skeleton of unit %s %d", stack.get_cstring(2),
		                  static_cast<int>(clip->num_bones), args::display_name(u), static_cast<int>(b.bones().num_bones()));
	stack.push_int(static_cast<int>(b.crossfade(clip, layer, blend_time, loop, type, nullptr, 0)));
	return 1;
}

int crossfade_animation_set_time(lua_State* L)
{
	LuaStack stack(L);
	Unit& u = args::unit(stack, 1);
	const unsigned id = stack.get_id(2);
	// A clip's clock reads from 0 on.
	const double t = stack.get_non_negative_float(3);
	blender(stack, u).set_time(id, t);
	return 0;
}

int crossfade_animation_set_speed(lua_State* L)
{
	LuaStack stack(L);
	Unit& u = args::unit(stack, 1);
	const unsigned id = stack.get_id(2);
	// A blender's clips run forwards only.
	const float speed = stack.get_time_rate(3);
	blender(stack, u).set_speed(id, speed);
	return 0;
}

int is_crossfading_animation(lua_State* L)
{
	LuaStack stack(L);
	Unit& u = args::unit(stack, 1);
	stack.push_bool(blender(stack, u).is_crossfading());
	return 1;
}

int has_animation_state_machine(lua_State* L)
{
	LuaStack stack(L);
	stack.push_bool(args::unit(stack, 1).animation_state_machine() != nullptr);
	return 1;
}

int has_animation_event(lua_State* L)
{
	LuaStack stack(L);
	Unit& u = args::unit(stack, 1);
	const IdString32 event = stack.get_id_string_32(2);
	stack.push_bool(machine(stack, u).has_event(event));
	return 1;
}

// At most one key-value pair goes with the event; later ones are ignored.
int animation_event(lua_State* L)
{
	LuaStack stack(L);
	Unit& u = args::unit(stack, 1);
	const IdString32 event = stack.get_id_string_32(2);
	AnimationStateMachine& m = machine(stack, u);
	if (!m.has_event(event))
		return luaL_error(L, "State machine has no such event: %s in unit %s", stack.get_cstring(2),
		                  args::display_name(u));
	AnimationStateMachine::EventParameters params;
	for (int i = 3; stack.size() - i + 1 >= 2 && params.n < 1; i += 2) {
		params.keys[params.n] = stack.get_id(i);
		params.values[params.n] = stack.get_finite_float(i + 1);
		++params.n;
	}
	// A transition the machine cannot take now (a beat condition that no beat
	// meets, among others) would stop the program inside the machine.
	char refusal[256];
	if (m.event_refusal(event, refusal, sizeof(refusal)))
		return luaL_error(L, "%s (event %s in unit %s)", refusal, stack.get_cstring(2), args::display_name(u));
	m.event(event, stack.size() == 2 ? nullptr : &params);
	return 0;
}

// The index of a named variable or constraint target (`found`), raised when
// the machine has none of that name.
int push_found_index(LuaStack& stack, Unit& u, uint32_t found, const char* what)
{
	if (found == STATE_MACHINE_NONE)
		return luaL_error(stack.state(), "State machine has no %s named %s in unit %s", what, stack.get_cstring(2),
		                  args::display_name(u));
	stack.push_int(static_cast<int>(found));
	return 1;
}

// Argument i as an index below `count`; a negative one reads as a large
// unsigned one and is out of range too.
uint32_t index_below(LuaStack& stack, Unit& u, int i, unsigned count, const char* what)
{
	const int given = stack.get_int_in(i, INT_MIN, INT_MAX);
	const unsigned index = static_cast<unsigned>(given);
	if (index >= count)
		luaL_error(stack.state(), "%s index %d out of range in unit %s", what, given, args::display_name(u));
	return index;
}

uint32_t variable_index(LuaStack& stack, Unit& u, AnimationStateMachine& m, int i)
{
	return index_below(stack, u, i, m.resource().variables.size(), "Variable");
}

uint32_t target_index(LuaStack& stack, Unit& u, AnimationStateMachine& m, int i)
{
	return index_below(stack, u, i, m.resource().constraint_targets.size(), "Constraint target");
}

constexpr char VARIABLE[] = "variable";
constexpr char CONSTRAINT_TARGET[] = "constraint target";

// find_<what>(unit, name): the index of the machine's variable or target.
template <auto Find, const char* What>
int find_index(lua_State* L)
{
	LuaStack stack(L);
	Unit& u = args::unit(stack, 1);
	const IdString32 name = stack.get_id_string_32(2);
	return push_found_index(stack, u, std::invoke(Find, machine(stack, u), name), What);
}

// get_<what>(unit, index): the machine's value at an index Index checks.
template <auto Get, auto Index>
int get_indexed(lua_State* L)
{
	LuaStack stack(L);
	Unit& u = args::unit(stack, 1);
	AnimationStateMachine& m = machine(stack, u);
	lua_binding::push_result(stack, std::invoke(Get, m, Index(stack, u, m, 2)));
	return 1;
}

int animation_set_variable(lua_State* L)
{
	LuaStack stack(L);
	Unit& u = args::unit(stack, 1);
	AnimationStateMachine& m = machine(stack, u);
	const uint32_t i = variable_index(stack, u, m, 2);
	// The machine's programs turn variables into weights, speeds and times.
	m.set_variable(i, stack.get_finite_float(3));
	return 0;
}

// A position keeps the target's rotation, a rotation its position.
int animation_set_constraint_target(lua_State* L)
{
	LuaStack stack(L);
	Unit& u = args::unit(stack, 1);
	AnimationStateMachine& m = machine(stack, u);
	const uint32_t i = target_index(stack, u, m, 2);
	Matrix4x4 target = m.get_constraint_target(i);
	if (stack.is_vector3(3)) {
		translation(target) = stack.get_finite_vector3(3);
	} else if (stack.is_quaternion(3)) {
		const Matrix3x3 r = matrix3x3(stack.get_finite_quaternion(3));
		const Vector3* rows[] = {&r.x, &r.y, &r.z};
		for (int row = 0; row < 3; ++row) {
			target.v[row * 4 + 0] = rows[row]->x;
			target.v[row * 4 + 1] = rows[row]->y;
			target.v[row * 4 + 2] = rows[row]->z;
		}
	} else {
		target = stack.get_finite_matrix4x4(3);
	}
	m.set_constraint_target(i, target);
	return 0;
}

const char* const ROOT_MODES[] = {"ignore", "delta_transform", "delta_position", "delta_rotation"};

int animation_root_mode(lua_State* L)
{
	LuaStack stack(L);
	Unit& u = args::unit(stack, 1);
	const unsigned mode = blender(stack, u).root_mode();
	if (mode >= 4)
		return luaL_error(L, "Unknown animation root mode %d", static_cast<int>(mode));
	stack.push_cstring(ROOT_MODES[mode]);
	return 1;
}

int set_animation_root_mode(lua_State* L)
{
	LuaStack stack(L);
	Unit& u = args::unit(stack, 1);
	const char* name = stack.get_cstring(2);
	AnimationBlender& b = blender(stack, u);
	for (unsigned mode = 0; mode < 4; ++mode)
		if (strcmp(name, ROOT_MODES[mode]) == 0) {
			b.set_root_mode(static_cast<AnimationBlender::RootMode>(mode));
			return 0;
		}
	return luaL_error(L, "Unknown animation root mode %s", name);
}

// With the root motion ignored, the pose the root would take if the
// animation's first bone moved it.
int animation_wanted_root_pose(lua_State* L)
{
	LuaStack stack(L);
	Unit& u = args::unit(stack, 1);
	AnimationBlender& b = blender(stack, u);
	const LocalTransform& root = u.scene_graph().local(0);
	if (b.root_mode() != AnimationBlender::RM_IGNORE) {
		stack.push_matrix4x4(matrix4x4(root));
		return 1;
	}
	const PoseInterface pose = b.pose();
	LocalTransform bone = local_transform_identity();
	if (pose.n > 0) {
		bone.rot = matrix3x3(pose.q[0]);
		bone.pos = pose.p[0];
	}
	stack.push_matrix4x4(matrix4x4(bone * root));
	return 1;
}

int disable_animation_state_machine(lua_State* L)
{
	LuaStack stack(L);
	args::unit(stack, 1).disable_animation_state_machine();
	return 0;
}

// The unit's own machine, which its data names, may be in no loaded package.
int enable_animation_state_machine(lua_State* L)
{
	LuaStack stack(L);
	Unit& u = args::unit(stack, 1);
	const UnitResource* r = u.resource();
	if (!u.animation_state_machine() && u.animation_blender() && r && r->has_animation_state_machine() &&
	    !application().resource_manager()->can_get(IdString64("state_machine"), r->animation_state_machine()))
		return luaL_error(L, "State machine not loaded: %s for unit %s", r->animation_state_machine().to_string(),
		                  args::display_name(u));
	u.enable_animation_state_machine();
	return 0;
}

// The named machine must be loaded and the unit able to run one before the
// running machine goes.
int set_animation_state_machine(lua_State* L)
{
	LuaStack stack(L);
	Unit& u = args::unit(stack, 1);
	const IdString64 name = stack.get_resource_id(2);
	static const IdString64 state_machine_type("state_machine");
	ResourceManager& rm = *application().resource_manager();
	if (!rm.can_get(state_machine_type, name))
		return luaL_error(L, "State machine not loaded: %s for unit %s", stack.get_cstring(2), args::display_name(u));
	const unsigned bones = blender(stack, u).bones().num_bones();
	// A machine made for another skeleton would hand the blender clips it
	// cannot pose: one loaded clip of another bone count is enough to refuse it.
	const auto& resource = *static_cast<const AnimationStateMachineResource*>(rm.get_void_ptr(state_machine_type, name));
	static const IdString64 animation_type("animation");
	for (const AnimationLayer& layer : resource.layers)
		for (const AnimationState& state : layer.states)
			for (const IdString64& clip : state.animations)
				if (rm.can_get(animation_type, clip)) {
					const auto& a = *static_cast<const AnimationResource*>(rm.get_void_ptr(animation_type, clip));
					if (a.num_bones != bones)
						return luaL_error(L, "State machine %s plays animation %s of %d bones, the skeleton of unit %s has %d",
						                  stack.get_cstring(2), clip.to_string(), static_cast<int>(a.num_bones),
						                  args::display_name(u), static_cast<int>(bones));
				}
	u.set_animation_state_machine(name);
	return 0;
}

int set_animation_logging(lua_State* L)
{
	LuaStack stack(L);
	Unit& u = args::unit(stack, 1);
	const bool enabled = stack.get_bool(2);
	if (AnimationStateMachine* m = u.animation_state_machine())
		m->set_logging(enabled);
	return 0;
}

int animation_get_state(lua_State* L)
{
	LuaStack stack(L);
	Unit& u = args::unit(stack, 1);
	uint32_t states[MAX_LAYERS];
	const uint32_t n = machine(stack, u).get_state(states, MAX_LAYERS);
	if (n > MAX_LAYERS)
		return luaL_error(L, "Too many layers in state machine for unit %s", args::display_name(u));
	for (uint32_t i = 0; i < n; ++i) {
		if (states[i] == STATE_MACHINE_NONE)
			stack.push_nil();
		else
			stack.push_int(static_cast<int>(states[i]));
	}
	return static_cast<int>(n);
}

// Every state must be one of its layer's, and every layer one of the
// machine's: the machine stops the program on any other.
int animation_set_state(lua_State* L)
{
	LuaStack stack(L);
	Unit& u = args::unit(stack, 1);
	AnimationStateMachine& m = machine(stack, u);
	const int n = stack.size() - 1;
	if (n > static_cast<int>(MAX_LAYERS) || n > static_cast<int>(m.num_layers()))
		return luaL_error(L, "Too many layers in state machine for unit %s", args::display_name(u));
	uint32_t states[MAX_LAYERS];
	for (int i = 0; i < n; ++i) {
		states[i] = stack.is_nil(i + 2) ? STATE_MACHINE_NONE : static_cast<uint32_t>(stack.get_int_in(i + 2, INT_MIN, INT_MAX));
		const unsigned count = m.resource().layers[i].states.size();
		if (states[i] != STATE_MACHINE_NONE && states[i] >= count)
			return luaL_error(L, "State %d out of range in layer %d of the state machine of unit %s: the layer has %u",
			                  static_cast<int>(states[i]), i, args::display_name(u), count);
	}
	m.set_state(states, static_cast<uint32_t>(n));
	return 0;
}

int set_animation_merge_options(lua_State* L)
{
	LuaStack stack(L);
	Unit& u = args::unit(stack, 1);
	AnimationPlayer::MergeOptions options = u.animation_merge_options();
	// Times and drifts are seconds of a clip's clock; a fidelity of 1 keeps
	// the clock exact and one near 0 lets it run freely, none beyond.
	for (int i = 2; i <= stack.size(); i += 2) {
		const char* key = stack.get_cstring(i);
		if (strcmp(key, "max_start_time") == 0)
			options.max_start_time = stack.get_non_negative_float(i + 1);
		else if (strcmp(key, "max_drift") == 0)
			options.max_drift = stack.get_non_negative_float(i + 1);
		else if (strcmp(key, "clock_fidelity") == 0)
			options.clock_fidelity = stack.get_float_in(i + 1, 0.0f, 1.0f);
		else
			return luaL_error(L, "Unknown parameter %s", key);
	}
	u.set_animation_merge_options(options);
	return 0;
}

int set_bones_lod(lua_State* L)
{
	LuaStack stack(L);
	Unit& u = args::unit(stack, 1);
	const int lod = stack.get_int_in(2, INT_MIN, INT_MAX);
	AnimationBlender& b = blender(stack, u);
	const BonesResource& bones = b.bones();
	if (static_cast<unsigned>(lod) >= bones.num_lod_levels())
		return luaL_error(L, "Lod level %d does not exist in unit %s", lod, args::display_name(u));
	uint32_t count = 0;
	memcpy(&count, bones.lod_levels() + 4 * static_cast<unsigned>(lod), sizeof(count));
	b.set_num_active_bones(count);
	return 0;
}

int animation_layer_info(lua_State* L)
{
	LuaStack stack(L);
	Unit& u = args::unit(stack, 1);
	const int layer = stack.get_int_in(2, INT_MIN, INT_MAX);
	AnimationStateMachine& m = machine(stack, u);
	if (static_cast<unsigned>(layer) >= m.num_layers())
		return luaL_error(L, "Unit %s does not have an animation layer %d", args::display_name(u), layer);
	const AnimationStateMachine::LayerInfo info = m.layer_info(static_cast<uint32_t>(layer));
	stack.push_double(info.t);
	stack.push_float(info.length);
	return 2;
}

// The unit's own scale divides the delays of the flow events it queues. Its
// clips run forwards only.
int set_timescale(lua_State* L)
{
	LuaStack stack(L);
	Unit& u = args::unit(stack, 1);
	const float scale = stack.get_time_rate(2);
	if (AnimationStateMachine* m = u.animation_state_machine())
		m->set_timescale(scale);
	if (AnimationBlender* b = u.animation_blender())
		b->set_timescale(scale);
	u.set_timescale(scale);
	return 0;
}

}  // namespace if_unit_animation_internal

using namespace if_unit_animation_internal;

void load_animation(LuaEnvironment& env)
{
	env.add_module_function(UNIT_MODULE, "play_simple_animation", play_simple_animation);
	env.add_module_function(UNIT_MODULE, "stop_simple_animation", stop_simple_animation);
	env.add_module_function(UNIT_MODULE, "crossfade_animation", crossfade_animation);
	env.add_module_function(UNIT_MODULE, "crossfade_animation_set_time", crossfade_animation_set_time);
	env.add_module_function(UNIT_MODULE, "crossfade_animation_set_speed", crossfade_animation_set_speed);
	env.add_module_function(UNIT_MODULE, "is_crossfading_animation", is_crossfading_animation);
	env.add_module_function(UNIT_MODULE, "has_animation_state_machine", has_animation_state_machine);
	env.add_module_function(UNIT_MODULE, "has_animation_event", has_animation_event);
	env.add_module_function(UNIT_MODULE, "animation_event", animation_event);
	env.add_module_function(UNIT_MODULE, "animation_find_variable",
	                        &find_index<&AnimationStateMachine::find_variable, VARIABLE>);
	env.add_module_function(UNIT_MODULE, "animation_get_variable",
	                        &get_indexed<&AnimationStateMachine::get_variable, variable_index>);
	env.add_module_function(UNIT_MODULE, "animation_set_variable", animation_set_variable);
	env.add_module_function(UNIT_MODULE, "animation_find_constraint_target",
	                        &find_index<&AnimationStateMachine::find_constraint_target, CONSTRAINT_TARGET>);
	env.add_module_function(UNIT_MODULE, "animation_get_constraint_target",
	                        &get_indexed<&AnimationStateMachine::get_constraint_target, target_index>);
	env.add_module_function(UNIT_MODULE, "animation_set_constraint_target", animation_set_constraint_target);
	env.add_module_function(UNIT_MODULE, "animation_root_mode", animation_root_mode);
	env.add_module_function(UNIT_MODULE, "set_animation_root_mode", set_animation_root_mode);
	env.add_module_function(UNIT_MODULE, "animation_wanted_root_pose", animation_wanted_root_pose);
	env.add_module_function(UNIT_MODULE, "disable_animation_state_machine", disable_animation_state_machine);
	env.add_module_function(UNIT_MODULE, "enable_animation_state_machine", enable_animation_state_machine);
	env.add_module_function(UNIT_MODULE, "set_animation_state_machine", set_animation_state_machine);
	env.add_module_function(UNIT_MODULE, "set_animation_logging", set_animation_logging);
	env.add_module_function(UNIT_MODULE, "animation_get_state", animation_get_state);
	env.add_module_function(UNIT_MODULE, "animation_set_state", animation_set_state);
	env.add_module_function(UNIT_MODULE, "set_animation_merge_options", set_animation_merge_options);
	env.add_module_function(UNIT_MODULE, "set_bones_lod", set_bones_lod);
	env.add_module_function(UNIT_MODULE, "animation_layer_info", animation_layer_info);
	env.add_module_function(UNIT_MODULE, "set_timescale", set_timescale);
}

}  // namespace kelvaron::script_interface_unit
