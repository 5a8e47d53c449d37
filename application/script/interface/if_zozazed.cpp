/*
 * Exposes a world's sound interface and the application's sound system to Lua. load stores the
 * application and registers two module tables, whose functions wrap the Lua state in a LuaStack
 * and check script values before passing them on, because some engine calls assert or stop the
 * program on bad input. Functions of the world table reach their object through world_argument,
 * which matches the userdata against the live worlds. Those of the other table go through
 * zozazed(), which can be null. The triggers share source(), which turns the trailing script
 * arguments into a source id.
 */
#include "application/script/interface/if_zozazed.h"

#include "application/application.h"
#include "application/script/interface/script_unit_arguments.h"
#include "application/script/lua_binding.h"
#include "application/script/lua_environment.h"
#include "application/script/lua_stack.h"
#include "application/sound/speakers.h"
#include "application/world/unit.h"
#include "application/world/world.h"
#include "application/zozazed/sound_scape.h"
#include "application/zozazed/zozazed.h"
#include "application/zozazed/zozazed_world_interface.h"
#include "foundation/collection/sort_set.h"
#include "foundation/collection/vector.h"
#include "foundation/error/log.h"
#include "foundation/math/matrix4x4.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/resource/resource_manager.h"

#include <algorithm>
#include <cstring>

namespace kelvaron::script_interface_zozazed {

namespace if_zozazed_internal {

// Set by load and dereferenced without a check by the two accessors below, so load has to run
// before any function here is called.
Application* _application = nullptr;

// Serves both as the module name in load and as the type name world_argument checks the userdata
// against, so a change here affects both.
const char* const WORLD = "ZozazedWorld";
const char* const ZOZAZED = "Zozazed";
// Sizes the two fixed arrays in set_environment. The error text there spells out the 8 and has to
// change along with this value.
constexpr unsigned MAX_BLENDS = 8;

Application& application() { return *_application; }
// Null when the application has no sound system, so callers test the result before using it.
Zozazed* zozazed() { return _application->zozazed(); }

// The interface is argument 1 of the functions in the world table, so their own arguments start at
// 2.
ZozazedWorldInterface& zozazed_world(LuaStack& stack) { return world_argument(stack, 1); }

// The system keeps one listener per world and asserts on any other.
unsigned listener_index(LuaStack& stack, int i)
{
	const int index = stack.get_int(i);
	// luaL_error does not return, so the code after this test runs for index 0 alone.
	if (index != 0)
		luaL_error(stack.state(), "Only listener 0 is supported, got %d", index);
	return 0;
}

// A pose at the position with the identity rotation. Callers that also have a quaternion pass the
// result on to rotate.
Matrix4x4 at(const Vector3& position)
{
	Matrix4x4 m = matrix4x4_identity();
	translation(m) = position;
	return m;
}

// The rotation rows of m become those of q.
void rotate(Matrix4x4& m, const Quaternion& q)
{
	// Just the three axes are overwritten, so a translation set earlier by at() survives. Any
	// scale the old axes carried is replaced along with them.
	const Matrix4x4 r = matrix4x4(q);
	for (unsigned k = 0; k < 3; ++k)
		axis(m, k) = axis(r, k);
}

// The order is what scripts see: the playing id is the first result and the source id the second,
// matching the 2 that trigger returns.
void push_ids(LuaStack& stack, unsigned playing, unsigned source)
{
	stack.push_int(static_cast<int>(playing));
	stack.push_int(static_cast<int>(source));
}

// Common body of trigger_event and trigger_sound. The flag selects which lookup the name must pass
// and which trigger call is made; argument handling and results are the same for both.
int trigger(lua_State* L, bool event)
{
	LuaStack stack(L);
	ZozazedWorldInterface& world = zozazed_world(stack);
	const IdString32 name = stack.get_id_string_32(2);
	// These checks stay ahead of consume(2), since their error texts read the name from argument
	// 2, and consuming shifts the arguments down.
	if (event && !world.has_event(name))
		return luaL_error(L, "Zozazed event not found: '%s'", stack.get_cstring(2));
	if (!event && !world.has_sound(name))
		return luaL_error(L, "Zozazed sound not found: '%s'", stack.get_cstring(2));
	// An event refuses quietly; a sound would have no slot to play in.
	if (!event && world.event_slots_full())
		return luaL_error(L, "Cannot play the sound '%s': every one of the 256 event slots is playing",
		                  stack.get_cstring(2));
	// Drops the interface and the name so that the source arguments begin at 1, where source()
	// looks for them. In trigger_event(world, name, unit, 3) the unit moves from 3 to 1 and the
	// node index from 4 to 2.
	stack.consume(2);
	const unsigned src = source(world, stack);
	// When no source could be obtained nothing is triggered, and the script receives the two
	// "none" ids rather than an error.
	unsigned playing = ZozazedWorldInterface::NO_PLAYING_EVENT_ID;
	if (src != ZozazedWorldInterface::NO_SOURCE_ID)
		playing = event ? world.trigger_event(name, src, nullptr) : world.trigger_sound(name, src);
	push_ids(stack, playing, src);
	return 2;
}

int trigger_event(lua_State* L) { return trigger(L, true); }
int trigger_sound(lua_State* L) { return trigger(L, false); }

int has_event(lua_State* L)
{
	LuaStack stack(L);
	ZozazedWorldInterface& world = zozazed_world(stack);
	stack.push_bool(world.has_event(stack.get_id_string_32(2)));
	return 1;
}

int is_playing(lua_State* L)
{
	LuaStack stack(L);
	ZozazedWorldInterface& world = zozazed_world(stack);
	stack.push_bool(world.is_playing(stack.get_id(2)));
	return 1;
}

int stop(lua_State* L)
{
	LuaStack stack(L);
	ZozazedWorldInterface& world = zozazed_world(stack);
	world.stop(stack.get_id(2));
	return 0;
}

int stop_all(lua_State* L)
{
	LuaStack stack(L);
	zozazed_world(stack).stop_all();
	return 0;
}

// The fade is argument 2 for both callers, pause_all and resume_all; leaving it out means a fade
// of 0.
float optional_fade(LuaStack& stack) { return stack.size() >= 2 ? stack.get_non_negative_float(2) : 0.0f; }

int pause_all(lua_State* L)
{
	LuaStack stack(L);
	ZozazedWorldInterface& world = zozazed_world(stack);
	world.pause_all(optional_fade(stack));
	return 0;
}

int resume_all(lua_State* L)
{
	LuaStack stack(L);
	ZozazedWorldInterface& world = zozazed_world(stack);
	world.resume_all(optional_fade(stack));
	return 0;
}

// The names of the table at 3 as a set (sorted, each once).
template <class Apply>
int bus_set(lua_State* L, Apply apply)
{
	// Arguments are the interface, the fade and the table of bus names. The finished set is handed
	// to apply, which is the only difference between pause_buses and resume_buses.
	LuaStack stack(L);
	ZozazedWorldInterface& world = zozazed_world(stack);
	const float fade = stack.get_non_negative_float(2);
	const int n = stack.table_size(3);
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	Vector<IdString32> names(ta);
	for (int i = 1; i <= n; ++i) {
		// Lua arrays count from 1. The element is pushed above the arguments, read from the top
		// and popped again, so the stack has the same height at the start of each round.
		stack.push_table_index(3, i);
		names.push_back(stack.get_id_string_32(stack.size()));
		stack.pop();
	}
	// Sorting by id puts equal names next to each other, so the loop below finds duplicates by
	// looking at the previous name alone. Ids 7, 3, 7 become 3, 7, 7, and 3 and 7 are inserted, in
	// ascending order.
	std::sort(names.begin(), names.end(), [](IdString32 a, IdString32 b) { return a.id() < b.id(); });
	SortSet<IdString32> buses(ta);
	for (unsigned i = 0; i < names.size(); ++i)
		if (i == 0 || names[i] != names[i - 1])
			buses.insert(names[i]);
	apply(world, fade, buses);
	return 0;
}

int pause_buses(lua_State* L)
{
	return bus_set(L, [](ZozazedWorldInterface& w, float fade, const SortSet<IdString32>& b) { w.pause_buses(fade, b); });
}

int resume_buses(lua_State* L)
{
	return bus_set(L, [](ZozazedWorldInterface& w, float fade, const SortSet<IdString32>& b) { w.resume_buses(fade, b); });
}

int set_listener(lua_State* L)
{
	LuaStack stack(L);
	ZozazedWorldInterface& world = zozazed_world(stack);
	const unsigned index = listener_index(stack, 2);
	// A plain position gives a listener without rotation; any other value is read as a full pose.
	world.set_listener(index, stack.is_vector3(3) ? at(stack.get_finite_vector3(3)) : stack.get_finite_matrix4x4(3));
	return 0;
}

int set_listener_mode(lua_State* L)
{
	LuaStack stack(L);
	ZozazedWorldInterface& world = zozazed_world(stack);
	const unsigned index = listener_index(stack, 2);
	const int mode = stack.get_int(3);
	// The mode is an arbitrary integer from the script, so it is compared with the two known
	// values before it is cast to the enum.
	if (mode != Listener::LISTENER_3D && mode != Listener::LISTENER_2D)
		return luaL_error(L, "Unknown listener mode %d", mode);
	world.set_listener_mode(index, Listener::Modes(mode));
	return 0;
}

int set_listener_size(lua_State* L)
{
	LuaStack stack(L);
	ZozazedWorldInterface& world = zozazed_world(stack);
	const unsigned index = listener_index(stack, 2);
	world.set_listener_size(index, stack.get_finite_vector3(3));
	return 0;
}

int set_listeners(lua_State* L)
{
	LuaStack stack(L);
	ZozazedWorldInterface& world = zozazed_world(stack);
	// Each argument sets one bit, so repeated indices count once: 0 and 0 give mask 1, while 0 and
	// 1 give mask 3 and an error. With no indices the mask stays 0 and is refused too. The & 31
	// keeps the shift count in range, since shifting a 32-bit value by 32 or more is undefined.
	unsigned mask = 0;
	for (int i = 2; i <= stack.size(); ++i)
		mask |= 1u << (static_cast<unsigned>(stack.get_int(i)) & 31u);
	// The system keeps one listener and asserts on any other mask.
	if (mask != 1u)
		return luaL_error(L, "Only listener mask 1 is supported, got %u", mask);
	world.set_listener_mask(mask);
	return 0;
}

void check_environment(LuaStack& stack, int i, IdString32 name)
{
	// Without a sound system there is nothing to look the name up in, so it is let through
	// unchecked.
	if (zozazed() && !zozazed()->has_environment(name))
		luaL_error(stack.state(), "Unknown sound environment '%s'", stack.get_cstring(i));
}

int set_environment(lua_State* L)
{
	LuaStack stack(L);
	ZozazedWorldInterface& world = zozazed_world(stack);
	const int n = stack.size();
	// With a single name the world gets one environment. With more arguments they are read as name
	// and weight pairs from argument 2 on.
	if (n <= 2) {
		const IdString32 name = stack.get_id_string_32(2);
		check_environment(stack, 2, name);
		world.set_environment(name);
		return 0;
	}
	// The interface is subtracted before halving. For (world, "a", 0.3, "b", 0.7) n is 5 and count
	// is 2, with the pairs at 2 and 3 and at 4 and 5.
	const unsigned count = static_cast<unsigned>(n - 1) / 2;
	// Has to come before the loop, which writes count entries into arrays of MAX_BLENDS.
	if (count > MAX_BLENDS)
		return luaL_error(L, "More than 8 environment blends not supported");
	IdString32 names[MAX_BLENDS];
	float weights[MAX_BLENDS] = {};
	for (unsigned i = 0; i < count; ++i) {
		const int at = static_cast<int>(2 * i + 2);
		names[i] = stack.get_id_string_32(at);
		check_environment(stack, at, names[i]);
		weights[i] = stack.get_non_negative_float(at + 1);
	}
	world.set_environment_mix(count, names, weights);
	return 0;
}

int set_parameter(lua_State* L)
{
	LuaStack stack(L);
	ZozazedWorldInterface& world = zozazed_world(stack);
	const unsigned id = stack.get_id(2);
	const IdString32 parameter = stack.get_id_string_32(3);
	// The type of argument 4 picks the overload: a number sets a numeric value, anything else is
	// read as a name. The unused one of the two locals keeps a placeholder and is never passed on.
	const bool number = stack.is_number(4);
	const float value = number ? stack.get_finite_float(4) : 0.0f;
	const IdString32 name = number ? IdString32() : stack.get_id_string_32(4);
	// A null result means the parameter may be set; otherwise it is the reason, which goes into
	// the script's error. Asking first keeps a refused parameter from reaching the setters.
	if (const char* refusal = world.event_parameter_refusal(id, parameter))
		return luaL_error(L, "Cannot set the parameter '%s' of event %d: %s", stack.get_cstring(3), int(id), refusal);
	if (number)
		world.set_event_parameter(id, parameter, value);
	else
		world.set_event_parameter(id, parameter, name);
	return 0;
}

// The field `key` of the table at t, or the fallback when it is nil:
// distances, radii and waits are never negative.
float get(LuaStack& stack, int t, const char* key, float fallback)
{
	return stack.get_number_field_or(t, key, LuaStack::NON_NEGATIVE_NUMBER, fallback);
}

// Truncated toward zero; the scape stops the program on any other rule
// than its four.
uint32_t positioning(LuaStack& stack, float value)
{
	// Written as a negated range test so that a NaN, which fails both comparisons, is refused as
	// well. After truncation 3.9 becomes 3, while 4.0 is refused.
	if (!(value > -1.0f && value < 4.0f))
		luaL_error(stack.state(), "Bad positioning");
	return static_cast<uint32_t>(value);
}

int add_sound_scape_source(lua_State* L)
{
	LuaStack stack(L);
	ZozazedWorldInterface& world = zozazed_world(stack);
	// A world without a sound scape gives the script no result, and the remaining arguments are
	// not looked at.
	SoundScape* scape = world.sound_scape();
	if (!scape)
		return 0;
	SoundScape::Source s;
	// Whatever is not filled in below stays zero, padding bytes included.
	memset(&s, 0, sizeof(s));
	s.event = stack.get_id_string_32(2);
	// The scape triggers it later, when nothing could refuse it any more.
	if (!world.has_event(s.event))
		return luaL_error(L, "Zozazed event not found: '%s'", stack.get_cstring(2));
	// Index of the options table. It follows a matrix or a plain position at 4, and moves to 5
	// when a rotation stands between the position and the table.
	int options = 4;
	if (stack.is_matrix4x4(3)) {
		s.tm = stack.get_finite_matrix4x4(3);
	} else {
		s.tm = at(stack.get_finite_vector3(3));
		if (stack.size() >= 4 && stack.is_quaternion(4)) {
			rotate(s.tm, stack.get_finite_quaternion(4));
			options = 5;
		}
	}
	// luaL_checktype works on raw Lua indices, so the LuaStack index is converted first.
	luaL_checktype(L, stack.index(options), LUA_TTABLE);
	// The type of this field decides the shape: a vector makes a box, anything else a sphere. The
	// value is pushed to be inspected, and both branches pop it before the other options are read.
	stack.push_table_field(options, "radius");
	const int radius = stack.size();
	if (stack.is_vector3(radius)) {
		const Vector3 r = stack.get_finite_vector3(radius);
		s.shape = SoundScape::BOX;
		s.box_radius[0] = r.x;
		s.box_radius[1] = r.y;
		s.box_radius[2] = r.z;
		stack.pop();
	} else {
		stack.pop();
		s.shape = SoundScape::SPHERE;
		// Read a second time through get, which applies the non-negative rule and turns a missing
		// radius into 0.
		s.sphere_radius = get(stack, options, "radius", 0.0f);
	}
	s.range = get(stack, options, "range", 10.0f);
	s.positioning = positioning(stack, get(stack, options, "positioning", 0.0f));
	s.distance.min = get(stack, options, "min_distance", 0.0f);
	s.distance.max = get(stack, options, "max_distance", 10.0f);
	s.wait.min = get(stack, options, "min_wait", 0.0f);
	s.wait.max = get(stack, options, "max_wait", 0.0f);
	// Keeps each maximum at or above its minimum, also where the defaults would break that. A
	// script that sets only min_distance to 25 has a max_distance of 10 from the default, which is
	// raised to 25 here.
	s.distance.max = std::max(s.distance.max, s.distance.min);
	s.wait.max = std::max(s.wait.max, s.wait.min);
	// This is the id the script later passes to remove_sound_scape_source.
	stack.push_int(static_cast<int>(scape->add_source(s)));
	return 1;
}

int remove_sound_scape_source(lua_State* L)
{
	LuaStack stack(L);
	ZozazedWorldInterface& world = zozazed_world(stack);
	const unsigned id = stack.get_id(2);
	// A world without a sound scape has no sources to remove, so the call then does nothing.
	if (SoundScape* scape = world.sound_scape())
		scape->remove_source(id);
	return 0;
}

// The Zozazed table: nothing happens without an audio system.

int set_master(lua_State* L)
{
	LuaStack stack(L);
	if (!zozazed())
		return 0;
	const IdString64 type("zozazed_master");
	const IdString64 name = stack.get_resource_id(1);
	ResourceManager& rm = *application().resource_manager();
	// Asking first turns a missing resource into a Lua error that names it, instead of calling get
	// for something the manager cannot supply.
	if (!rm.can_get(type, name))
		return luaL_error(L, "Zozazed master not found %s", stack.get_cstring(1));
	zozazed()->set_master(rm.get<zozazed::MasterResource>(type, name));
	return 0;
}

// One body for the setters that take a bus and a number. Since the member function is a template
// argument, each instantiation is a plain function that can be registered with Lua without any
// extra state.
template <void (Zozazed::*Set)(IdString32, float)>
int bus_value(lua_State* L)
{
	LuaStack stack(L);
	if (!zozazed())
		return 0;
	const IdString32 bus = stack.get_id_string_32(1);
	(zozazed()->*Set)(bus, stack.get_finite_float(2));
	return 0;
}

int get_bus_volume(lua_State* L)
{
	LuaStack stack(L);
	if (!zozazed())
		return 0;
	stack.push_float(zozazed()->get_bus_volume(stack.get_id_string_32(1)));
	return 1;
}

// Restarting the system deletes the one the worlds' interfaces hold.
int load_master(lua_State* L)
{
	// Unlike set_master this does not require a running sound system, so zozazed() is not tested.
	// Both refusals come before the restart, which leaves the current system untouched when the
	// call fails.
	LuaStack stack(L);
	const IdString64 name = stack.get_resource_id(1);
	for (World* w : application().worlds())
		if (w->zozazed() && w->zozazed()->active())
			return luaL_error(L, "Zozazed.load_master() cannot restart the sound system while a world uses it");
	// Else the system would stop and none start in its place.
	ResourceManager* rm = application().resource_manager();
	if (!rm || !rm->can_get(IdString64("zozazed_master"), name))
		return luaL_error(L, "Zozazed master not found %s", stack.get_cstring(1));
	application().load_zozazed_master(name);
	return 0;
}

int load_bank(lua_State* L)
{
	LuaStack stack(L);
	if (!zozazed())
		return 0;
	const IdString64 type("zozazed_bank");
	const IdString64 name = stack.get_resource_id(1);
	ResourceManager& rm = *application().resource_manager();
	if (!rm.can_get(type, name))
		return luaL_error(L, "Resource not loaded, type: `zozazed_bank`, name: `%s`", stack.get_cstring(1));
	rm.get_void_ptr(type, name);
	zozazed()->update_banks();
	return 0;
}

int has_environment(lua_State* L)
{
	LuaStack stack(L);
	// Nil rather than false lets a script tell a missing sound system from an unknown environment.
	if (!zozazed()) {
		stack.push_nil();
		return 1;
	}
	stack.push_bool(zozazed()->has_environment(stack.get_id_string_32(1)));
	return 1;
}

// Tested before a script's integer is cast to a channel. A negative number would otherwise turn
// into a huge unsigned index.
bool is_channel(int channel) { return channel >= 0 && channel < static_cast<int>(Speakers::NUM_CHANNELS); }

int has_speaker(lua_State* L)
{
	LuaStack stack(L);
	if (!zozazed())
		return 0;
	// The tests run left to right: the range check guards the cast, and the sound world check
	// guards the call to speakers().
	const int channel = stack.get_int(1);
	// Without a sound world the system has no speakers.
	stack.push_bool(is_channel(channel) && zozazed()->sound_world() &&
	                zozazed()->speakers().has(Speakers::Channels(channel)));
	return 1;
}

// Channels no layout has are skipped.
int set_bus_speaker_volumes(lua_State* L)
{
	LuaStack stack(L);
	if (!zozazed())
		return 0;
	const IdString32 bus = stack.get_id_string_32(1);
	// With the bus gone, the rest is channel and volume pairs, and each round reads the pair at 1
	// and 2 and then consumes it. Arguments (bus, 0, 1.0, 1, 0.5) leave four values, then two,
	// then none.
	stack.consume(1);
	while (stack.size() >= 2) {
		const int channel = stack.get_int(1);
		const float volume = stack.get_finite_float(2);
		if (is_channel(channel))
			zozazed()->set_bus_channel_volume(bus, static_cast<unsigned>(channel), volume);
		stack.consume(2);
	}
	return 0;
}

const char* enabled(bool on) { return on ? "enabled" : "disabled"; }

int console(lua_State* L)
{
	LuaStack stack(L);
	// Missing words fall back to an empty command and to "toggle", so the strcmp calls below never
	// see a null pointer.
	const char* command = stack.get_cstring_or(1, "");
	const char* option = stack.get_cstring_or(2, "toggle");
	// Logging belongs to the sound system and needs one to exist. The debug drawing flag is static
	// and can be switched without it.
	if (zozazed() && strcmp(command, "log") == 0) {
		zozazed()->set_logging(!zozazed()->logging());
		logging::command("Zozazed logging %s", enabled(zozazed()->logging()));
	} else if (strcmp(command, "debug") == 0) {
		const bool now = ZozazedWorldInterface::debug_drawing();
		// An option other than these three leaves the flag alone, and the line logged afterwards
		// just reports its current state.
		if (strcmp(option, "toggle") == 0)
			ZozazedWorldInterface::set_debug_drawing(!now);
		else if (strcmp(option, "on") == 0)
			ZozazedWorldInterface::set_debug_drawing(true);
		else if (strcmp(option, "off") == 0)
			ZozazedWorldInterface::set_debug_drawing(false);
		logging::command("Zozazed debug drawing %s", enabled(ZozazedWorldInterface::debug_drawing()));
	} else {
		stack.console_command_error("zozazed", command);
	}
	return 0;
}

}  // namespace if_zozazed_internal

using namespace if_zozazed_internal;

// The userdata holds a plain address: it is looked for among the live worlds'
// interfaces before anything reads there.
ZozazedWorldInterface& world_argument(LuaStack& stack, int i)
{
	// Until one of the comparisons below matches, p is used as an address only and must not be
	// dereferenced, since its world may already be gone.
	ZozazedWorldInterface* p = stack.get_heavy_object<ZozazedWorldInterface>(i, WORLD);
	// The debug world can be null and is compared on its own, ahead of the application's list of
	// worlds.
	World* debug = application().debug_world();
	if (debug && debug->zozazed() == p)
		return *p;
	for (World* w : application().worlds())
		if (w->zozazed() == p)
			return *p;
	// Raises the error and does not return; the return after it merely gives the function a value
	// on every path.
	luaL_error(stack.state(), "%s has been released", WORLD);
	return *p;
}

unsigned source(ZozazedWorldInterface& world, LuaStack& stack)
{
	// The caller must already have consumed its own arguments. An empty stack is therefore a
	// request without a position, not a mistake.
	if (stack.size() == 0)
		return world.unpositioned_source();
	if (stack.is_unit_reference(1)) {
		Unit& unit = script_unit_arguments::unit(stack, 1);
		// The node is optional. When no number follows the unit, node 0 is used.
		const unsigned node = stack.size() >= 2 && stack.is_number(2) ? script_unit_arguments::node(stack, 2, unit) : 0;
		return world.source_for_unit(unit, node);
	}
	if (stack.is_matrix4x4(1))
		return world.source_for_pose(stack.get_finite_matrix4x4(1));
	if (stack.is_vector3(1)) {
		Matrix4x4 pose = at(stack.get_finite_vector3(1));
		if (stack.size() >= 2 && stack.is_quaternion(2))
			rotate(pose, stack.get_finite_quaternion(2));
		return world.source_for_pose(pose);
	}
	// A number names an existing source, such as the second result of an earlier trigger call.
	if (stack.is_number(1))
		return stack.get_id(1);
	luaL_error(stack.state(), "Bad trigger_event() parameter");
	return ZozazedWorldInterface::NO_SOURCE_ID;
}

void load(LuaEnvironment& env, Application& app)
{
	// Stored before anything is registered, because the registered functions reach the application
	// through this pointer.
	_application = &app;
	const lua_binding::ModuleFunction world_functions[] = {
	    {"trigger_event", &trigger_event},
	    {"has_event", &has_event},
	    {"trigger_sound", &trigger_sound},
	    {"is_playing", &is_playing},
	    {"stop", &stop},
	    {"stop_all", &stop_all},
	    {"pause_all", &pause_all},
	    {"resume_all", &resume_all},
	    {"pause_buses", &pause_buses},
	    {"resume_buses", &resume_buses},
	    {"set_listener", &set_listener},
	    {"set_listener_mode", &set_listener_mode},
	    {"set_listener_size", &set_listener_size},
	    {"set_listeners", &set_listeners},
	    {"set_environment", &set_environment},
	    {"set_parameter", &set_parameter},
	    {"add_sound_scape_source", &add_sound_scape_source},
	    {"remove_sound_scape_source", &remove_sound_scape_source},
	};
	lua_binding::add_module_functions(env, WORLD, world_functions);
	// The first four constants are the values scripts give as the "positioning" option of a sound
	// scape source, and the two listener constants are the modes set_listener_mode accepts.
	env.set_module_number(WORLD, "CLOSEST_TO_LISTENER", SoundScape::CLOSEST_TO_LISTENER);
	env.set_module_number(WORLD, "NOT_POSITIONED", SoundScape::NOT_POSITIONED);
	env.set_module_number(WORLD, "RANDOM_AROUND_LISTENER", SoundScape::RANDOM_AROUND_LISTENER);
	env.set_module_number(WORLD, "RANDOM_IN_SHAPE", SoundScape::RANDOM_IN_SHAPE);
	env.set_module_number(WORLD, "LISTENER_3D", Listener::LISTENER_3D);
	env.set_module_number(WORLD, "LISTENER_2D", Listener::LISTENER_2D);
	const lua_binding::ModuleFunction functions[] = {
	    {"set_master", &set_master},
	    {"set_bus_volume", &bus_value<&Zozazed::set_bus_volume>},
	    {"set_bus_pitch", &bus_value<&Zozazed::set_bus_pitch>},
	    {"set_bus_reverb_volume", &bus_value<&Zozazed::set_bus_reverb_volume>},
	    {"get_bus_volume", &get_bus_volume},
	    {"load_master", &load_master},
	    {"load_bank", &load_bank},
	    {"has_environment", &has_environment},
	    {"has_speaker", &has_speaker},
	    {"set_bus_speaker_volumes", &set_bus_speaker_volumes},
	};
	lua_binding::add_module_functions(env, ZOZAZED, functions);
	// A name's position is its channel number, so FRONT_LEFT is registered as 0 and RIGHT_HEIGHT
	// as 12. The order has to follow Speakers::Channels; the assertion below checks the count but
	// not the order.
	const char* const channels[] = {"FRONT_LEFT",   "FRONT_RIGHT",  "FRONT_CENTER",          "LOW_FREQUENCY",
	                                "BACK_LEFT",    "BACK_RIGHT",   "FRONT_LEFT_OF_CENTER",  "FRONT_RIGHT_OF_CENTER",
	                                "BACK_CENTER",  "SIDE_LEFT",    "SIDE_RIGHT",            "LEFT_HEIGHT",
	                                "RIGHT_HEIGHT"};
	static_assert(sizeof(channels) / sizeof(channels[0]) == Speakers::NUM_CHANNELS);
	for (unsigned i = 0; i < Speakers::NUM_CHANNELS; ++i)
		env.set_module_number(ZOZAZED, channels[i], i);
	// The argument list is variable in length, with pairs of usage and description, and the final
	// null ends it.
	env.add_console_command("zozazed", &console, "Controls the zozazed sound system", "log", "Toggle zozazed logging",
	                        "debug <ONOFF>", "Toggle debug drawing", nullptr);
	env.deprecated_error(ZOZAZED, "update_banks",
	                     "2012-08-03 Zozazed.update_banks() has been deprecated, calling it is no longer needed.");
}

}  // namespace kelvaron::script_interface_zozazed
