// The Lua modules "ZozazedWorld" and "Zozazed", the console command "zozazed"
// and the World rows that play sounds on a world's sound world: the source
// grammar, the environment blends, the sound scape's options, the listener
// rules and every fault a script can cause.

#include "application/rendering/render_interface.h"
#include "application/sound/sound_world.h"
#include "application/world/render_world.h"
#include "application/world/unit.h"
#include "application/world/world.h"
#include "application/zozazed/zozazed_world_interface.h"
#include "tests/application/script/interface/lua_application_fixture.h"
#include "tests/application/script/interface/lua_unit_fixture.h"
#include "tests/support/console_hooks_double.h"
#include "tools/datagen/flow_writer.h"
#include "tools/datagen/level_writer.h"
#include "tools/datagen/material_records.h"
#include "tools/datagen/sound_resource_writer.h"
#include "tools/datagen/zozazed_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

namespace kelvaron {
namespace {

// Copies the bytes one for one, zeros included, since the resource list given to lua_game takes
// file contents as strings.
std::string text(const datagen::Bytes& b) { return std::string(b.begin(), b.end()); }

// SetUp uses this blob twice: as the wave resource "sounds/beep", which World.play_sound names,
// and as the resident data of the bank item with the same id, which the master's sounds refer to
// through wav_file.
datagen::Bytes beep()
{
	datagen::SoundRecord r;
	r.debug_name = "beep";
	r.data = datagen::sine_pcm16(1000.0f, 0.5f, 48000, 1, 0.5f);
	return datagen::sound_blob(r);
}

// The event "hit" plays the bank's "sounds/beep"; the environment "hall".
// The events "swell" and "near" play it through curves, the second's reading
// the distance to the listener.
std::string master()
{
	datagen::ZzMaster m;
	m.buses = {{IdString32("master").id()}};
	m.attenuations = {{{0.0f, 1.0f}, {1.0f, 1.0f}}};
	datagen::ZzSound s;
	s.type = datagen::ZZ_WAV;
	s.id = IdString32("beep").id();
	s.wav_file = IdString64("sounds/beep").id();
	s.range = 100.0f;
	// The copies are taken once the type, wave and range are set, so the three sounds differ just
	// in id and curve chain. The chains 0 and 1 set below match the order in which m.curves is
	// filled.
	datagen::ZzSound swell = s;
	swell.id = IdString32("swell").id();
	swell.curve_chain = 0;
	datagen::ZzSound near = s;
	near.id = IdString32("near").id();
	near.curve_chain = 1;
	// The events find their sounds by position in this list: 1 is "swell" and 2 is "near", as the
	// actions below say. Reordering it would make an event play through the wrong curve.
	m.sounds = {s, swell, near};
	datagen::ZzCurve by_parameter;
	// Both points hold the same value, so the curve is flat. The tests need a curve that reads a
	// parameter, not one that changes the sound.
	by_parameter.points = {{0.0f, 0.0f}, {1.0f, 0.0f}};
	datagen::ZzCurve by_distance = by_parameter;
	// Reading the distance uses up one of an event's sixteen parameter places, which is why "near"
	// takes 15 parameters from a script where "swell" takes 16.
	by_distance.uses_distance = true;
	m.curves = {by_parameter, by_distance};
	datagen::ZzEvent hit;
	hit.name = IdString32("hit").id();
	// The copies below inherit this limit. The test that fills the parameter table keeps 65
	// instances of "swell" going at once, 64 full ones and one more, so the limit has to stay
	// above that.
	hit.instance_limit = 100;
	hit.actions = {datagen::ZzAction{}};
	datagen::ZzEvent swelling = hit;
	swelling.name = IdString32("swell").id();
	// The action came along with the copy of "hit", so just its sound index has to change.
	swelling.actions[0].sound_index = 1;
	datagen::ZzEvent nearing = hit;
	nearing.name = IdString32("near").id();
	nearing.actions[0].sound_index = 2;
	m.events = {hit, swelling, nearing};
	// The event index is sorted by name.
	std::sort(m.events.begin(), m.events.end(),
	          [](const datagen::ZzEvent& a, const datagen::ZzEvent& b) { return a.name < b.name; });
	// "hall" is the one environment here, so the tests can use any other name, such as "cellar",
	// as an unknown one.
	m.environments = {{IdString32("hall").id(), datagen::sound_environment_blob(datagen::SoundEnvironmentRecord())}};
	return text(datagen::zozazed_master(m));
}

// A master with the bus and nothing else.
std::string bare_master()
{
	// Having no events at all, this master loads like any other but makes every event lookup fail.
	// The tests that swap masters while a scape or a flow still refers to "hit" rely on that.
	datagen::ZzMaster m;
	m.buses = {{IdString32("master").id()}};
	m.attenuations = {{{0.0f, 1.0f}, {1.0f, 1.0f}}};
	return text(datagen::zozazed_master(m));
}

// "levels/chime": its flow's "chime" triggers the event "hit" without a
// position and counts each trigger it reports into "played".
std::string chime_level()
{
	using datagen::FlowPayload;
	// A trigger enters at node 0, whose output leads to node 1, the one holding the event. The
	// first of that node's three outputs leads to node 2, which adds `one` to `played`; the other
	// two stay unconnected. So a trigger that plays nothing leaves the count as it was.
	datagen::FlowRecord f;
	datagen::FlowImage image;
	const uint32_t none = datagen::FLOW_UNCONNECTED;
	// Each call adds a value to the image and returns what the nodes use to refer to it. `played`
	// goes both to the last node and to the external variable, so Level.flow_variable reads the
	// very value the node counts in.
	const uint32_t disabled = image.u32(0), one = image.f32(1), played = image.f32(0);
	const uint32_t event = image.id(datagen::id64("hit")), playing = image.u32(0xFFFFFFFFu);
	f.nodes.push_back({0, {}, FlowPayload().u32(disabled).out_array({{{1, 0}}})});
	f.nodes.push_back({34, {}, FlowPayload().u32(event).u32(none).u32(none).u32(none).u32(playing).out_array({{{2, 0}}, {}, {}})});
	f.nodes.push_back({31, {}, FlowPayload().f32(0).u32(one).u32(played).out({})});
	f.external_events = {{datagen::id32("chime"), {0, 0}}};
	f.external_variables = {{datagen::id32("played"), played, datagen::FLOW_FLOAT}};
	// Taken after the last value was added, because values added later would be missing from it.
	// The level record below carries the same image beside the flow.
	f.image = image.bytes;
	datagen::LevelRecord r;
	r.flow = datagen::flow_blob(f);
	r.flow_image = f.image;
	return text(datagen::level_blob(r));
}

// Starts an application on the master "sound/master" and gives each test the same Lua globals:
// `w`, a world with sound, `zw`, its sound interface, `quiet`, the interface of a world made
// without sound, `unit`, a live unit, and `gone`, a deleted one. Tests mix Lua snippets with
// direct reads of the C++ objects behind them.
class LuaZozazedModule : public test::LuaSnippetCases {
protected:
	// A failed ASSERT here also keeps the test body from running, so the bodies use app, world and
	// unit without checking them again.
	void SetUp() override
	{
		using namespace test::lua_unit_fixture_internal;
		// The item's id is that of "sounds/beep", the same id master() puts in wav_file; with
		// another id the bank would hold no data for the master's sounds.
		datagen::ZzBankItem item;
		item.id = IdString64("sounds/beep").id();
		item.resident = beep();
		// Each resource is named twice, as a file with its contents and as a "type name" line of
		// the package text at the end. A new resource needs both entries.
		start(test::lua_game({{"units/thing.unit", thing_unit()},
		                      {"units/thing.material", paint_material()},
		                      {"sounds/beep.wav", text(beep())},
		                      {"sound/master.zozazed_master", master()},
		                      {"sound/bare.zozazed_master", bare_master()},
		                      {"sound/bank.zozazed_bank", text(datagen::zozazed_bank({item}))},
		                      {"levels/chime.level", chime_level()},
		                      {"core/editor_slave/prototype.material", text(datagen::material_resource({}))},
		                      {"core/editor_slave/volume.material", text(datagen::material_resource({}))}},
		                     test::lua_settings("zozazed = \"sound/master\"\n"),
		                     "unit units/thing\nmaterial units/thing\nwav sounds/beep\nzozazed_master sound/master\n"
		                     "zozazed_master sound/bare\nzozazed_bank sound/bank\nlevel levels/chime\n"
		                     "material core/editor_slave/prototype\nmaterial core/editor_slave/volume\n"));
		ASSERT_NE(nullptr, app);
		ASSERT_NE(nullptr, app->zozazed());
		ASSERT_EQ("", run(LUA_SHOW));
		ASSERT_EQ("", run("w = Application.new_world() zw = World.zozazed_world(w)\n"
		                  "quiet = World.zozazed_world(Application.new_world(Application.DISABLE_SOUND))"));
		// `w` was made first, so it is world 0; the silent world behind `quiet` comes after it.
		// Making the worlds in another order would point this at the wrong one.
		world = app->worlds()[0];
		ASSERT_TRUE(world->zozazed()->active());
		unit = world->spawn_unit(IdString64("units/thing"), matrix4x4_identity());
		Unit* gone = world->spawn_unit(IdString64("units/thing"), matrix4x4_identity());
		ASSERT_TRUE(unit && gone);
		set_unit("unit", *unit);
		set_unit("gone", *gone);
		// Destroyed after its reference went into Lua, so `gone` still holds a reference, now to a
		// dead unit. The tests use it to get "Accessing a deleted unit."
		world->destroy_unit(*gone);
	}

	// Hands Lua a reference rather than the unit itself, which is what lets a later call notice
	// that the unit has been destroyed. Setting the global takes the value off the stack again.
	void set_unit(const char* name, Unit& u)
	{
		LuaStack s(lua->L);
		s.push_unit_reference(u.reference());
		s.set_global(name);
	}

	// Both pointers are borrowed: the application holds the world, and the world holds the unit. A
	// test that releases `w` from Lua must not use them afterwards.
	World* world = nullptr;
	Unit* unit = nullptr;
};

// Compares the whole set of keys, so a function added to the table fails the test just as a
// missing one does; extend the list along with the module. NUM_CHANNELS is expected to be nil,
// that is, not offered to scripts.
TEST_F(LuaZozazedModule, the_tables_hold_their_functions_and_constants)
{
	EXPECT_EQ((std::set<std::string>{"_name", "__index", "__metatable", "trigger_event", "has_event", "trigger_sound",
	                                 "is_playing", "stop", "stop_all", "pause_all", "resume_all", "pause_buses",
	                                 "resume_buses", "set_listener", "set_listener_mode", "set_listener_size",
	                                 "set_listeners", "set_environment", "set_parameter", "add_sound_scape_source",
	                                 "remove_sound_scape_source", "CLOSEST_TO_LISTENER", "NOT_POSITIONED",
	                                 "RANDOM_AROUND_LISTENER", "RANDOM_IN_SHAPE", "LISTENER_3D", "LISTENER_2D"}),
	          test::global_table_keys(lua->L, "ZozazedWorld"));
	expect_cases({
	    {"return Zozazed.FRONT_LEFT, Zozazed.RIGHT_HEIGHT, Zozazed.NUM_CHANNELS, ZozazedWorld.RANDOM_AROUND_LISTENER",
	     "0, 12, nil, 2"},
	    {"Zozazed.update_banks()",
	     "error: 2012-08-03 Zozazed.update_banks() has been deprecated, calling it is no longer needed."},
	});
}

// A source may be left out or given as a source number, a unit with an optional node, a position
// with an optional rotation, or a matrix. An explicit nil is not the same as leaving it out: it is
// a bad parameter.
TEST_F(LuaZozazedModule, sources_follow_the_grammar_and_anything_else_is_a_bad_parameter)
{
	// The world picks this number, so the expected texts are built from it. Leaving the source out
	// and passing this number must give the same answer.
	const std::string unpositioned = std::to_string(world->zozazed()->unpositioned_source());
	expect_cases({
	    {"local id, source = ZozazedWorld.trigger_event(zw, 'hit') return id ~= -1, source", "true, " + unpositioned},
	    {"local id, source = ZozazedWorld.trigger_event(zw, 'hit', " + unpositioned + ") return id ~= -1, source",
	     "true, " + unpositioned},
	    {"return ZozazedWorld.trigger_event(zw, 'hit', -1)", "-1, -1"},
	    {"local a, b = ZozazedWorld.trigger_event(zw, 'hit', nil)", "error: Bad trigger_event() parameter"},
	    {"local a, b = ZozazedWorld.trigger_event(zw, 'hit', 'here')", "error: Bad trigger_event() parameter"},
	    {"local a, b = ZozazedWorld.trigger_sound(zw, 'beep', {})", "error: Bad trigger_event() parameter"},
	    {"local a, b = ZozazedWorld.trigger_event(zw, 'nope')", "error: Zozazed event not found: 'nope'"},
	    {"local a, b = ZozazedWorld.trigger_event(zw, 'hit', gone)", "error: Accessing a deleted unit."},
	    {"local a, b = ZozazedWorld.trigger_event(zw, 'hit', unit, 9)",
	     "error: Node index 9 out of bounds in Unit " + std::string(IdString64("units/thing").to_id_hex())},
	    {"return ZozazedWorld.has_event(zw, 'hit'), ZozazedWorld.has_event(zw, 'nope'), "
	     "ZozazedWorld.has_event(quiet, 'nope')",
	     "true, false, true"},
	    // A disabled world plays nothing and makes no sources.
	    {"return ZozazedWorld.trigger_event(quiet, 'nope')", "-1, -1"},
	    {"return ZozazedWorld.trigger_event(quiet, 'hit', Vector3(1, 2, 3))", "-1, -1"},
	    {"return ZozazedWorld.trigger_event(quiet, 'hit', 7)", "-1, 7"},
	});
	// Read after the cases above, so whatever sources they made are not counted.
	const unsigned sources = world->zozazed()->num_sources();
	ASSERT_EQ("", run("a, s1 = ZozazedWorld.trigger_event(zw, 'hit', unit)\n"
	                  "b, s2 = ZozazedWorld.trigger_event(zw, 'hit', unit, 0)\n"
	                  "c, s3 = ZozazedWorld.trigger_event(zw, 'hit', Vector3(1, 2, 3), Quaternion.identity())\n"
	                  "d, s4 = ZozazedWorld.trigger_event(zw, 'hit', Matrix4x4.identity())"));
	EXPECT_EQ("true", eval("s1 == s2 and s3 ~= s1 and s4 ~= s3")) << "a unit's node keeps its source";
	// Four triggers make three sources: the unit's root node, shared by the first two calls
	// because a left-out node means node 0, then one for the position and one for the matrix.
	EXPECT_EQ(sources + 3, world->zozazed()->num_sources());
}

TEST_F(LuaZozazedModule, environments_are_checked_and_at_most_eight_blend)
{
	// The arguments are pairs of a name and a weight, and a lone first name is accepted too. A
	// later name counts only with its weight: 'nope' at the end passes unnoticed, while 'cellar',
	// 0.5 in the same place is an error. Eight pairs pass even when they repeat one name; the
	// ninth is refused.
	expect_cases({
	    {"ZozazedWorld.set_environment(zw, 'hall')", ""},
	    {"ZozazedWorld.set_environment(zw, 'hall', 0.5)", ""},
	    {"ZozazedWorld.set_environment(zw, 'hall', 0.5, 'nope')", ""},
	    {"ZozazedWorld.set_environment(zw, 'cellar')", "error: Unknown sound environment 'cellar'"},
	    {"ZozazedWorld.set_environment(zw, 'hall', 0.5, 'cellar', 0.5)", "error: Unknown sound environment 'cellar'"},
	    {"ZozazedWorld.set_environment(zw, 'hall', 1, 'hall', 1, 'hall', 1, 'hall', 1, 'hall', 1, 'hall', 1, "
	     "'hall', 1, 'hall', 1)",
	     ""},
	    {"ZozazedWorld.set_environment(zw, 'hall', 1, 'hall', 1, 'hall', 1, 'hall', 1, 'hall', 1, 'hall', 1, "
	     "'hall', 1, 'hall', 1, 'hall', 1)",
	     "error: More than 8 environment blends not supported"},
	    {"return Zozazed.has_environment('hall'), Zozazed.has_environment('cellar')", "true, false"},
	});
}

TEST_F(LuaZozazedModule, listeners_scapes_buses_and_speakers_refuse_what_the_system_would_assert_on)
{
	// The cases run in order on one world, so the scape ids depend on it: the first source added
	// gets 0, the second 1, and removing 0 twice is harmless. Listener numbers become bits of a
	// mask: none gives 0, listener 1 gives 2, and 0 with 32 still gives 1, the one mask accepted.
	expect_cases({
	    {"ZozazedWorld.set_listeners(zw, 0, 32)", ""},
	    {"ZozazedWorld.set_listeners(zw, 1)", "error: Only listener mask 1 is supported, got 2"},
	    {"ZozazedWorld.set_listeners(zw)", "error: Only listener mask 1 is supported, got 0"},
	    {"ZozazedWorld.set_listener(zw, 0, Vector3(1, 2, 3))", ""},
	    {"ZozazedWorld.set_listener(zw, 1, Matrix4x4.identity())", "error: Only listener 0 is supported, got 1"},
	    {"ZozazedWorld.set_listener_mode(zw, 0, ZozazedWorld.LISTENER_2D)", ""},
	    {"ZozazedWorld.set_listener_mode(zw, 0, 5)", "error: Unknown listener mode 5"},
	    {"ZozazedWorld.pause_all(zw) ZozazedWorld.resume_all(zw, 0.5)", ""},
	    {"ZozazedWorld.pause_buses(zw, 0.5, {'music', 'music', 'sfx'}) ZozazedWorld.resume_buses(zw, 0, {})", ""},
	    {"ZozazedWorld.pause_buses(zw, 0.5)", "error: bad argument #3 to 'pause_buses' (table expected, got no value)"},
	    // A rotation moves the options to argument 5.
	    {"return ZozazedWorld.add_sound_scape_source(zw, 'hit', Vector3(1, 2, 3), Quaternion.identity(), "
	     "{radius = Vector3(1, 2, 3)})",
	     "0"},
	    {"return ZozazedWorld.add_sound_scape_source(zw, 'hit', Matrix4x4.identity(), {min_distance = 20})", "1"},
	    {"local id = ZozazedWorld.add_sound_scape_source(zw, 'hit', Vector3(0, 0, 0), {positioning = 4})",
	     "error: Bad positioning"},
	    {"return ZozazedWorld.add_sound_scape_source(quiet, 'hit', Vector3(0, 0, 0), {})", ""},
	    {"ZozazedWorld.remove_sound_scape_source(zw, 0) ZozazedWorld.remove_sound_scape_source(zw, 0)", ""},
	    {"return Zozazed.has_speaker(Zozazed.FRONT_LEFT), Zozazed.has_speaker(13), Zozazed.has_speaker(-1)",
	     "true, false, false"},
	    {"Zozazed.set_bus_speaker_volumes('music', 0, 0.5, 13, 1, -4, 1, 2)", ""},
	    {"Zozazed.set_master('nope')", "error: Zozazed master not found nope"},
	    {"Zozazed.load_bank('nope')", "error: Resource not loaded, type: `zozazed_bank`, name: `nope`"},
	    {"Zozazed.load_master('sound/master')",
	     "error: Zozazed.load_master() cannot restart the sound system while a world uses it"},
	});
}

// Sets parameters p1 .. p<count> on the event `id`.
std::string set_parameters(const char* id, int count)
{
	// The id is pasted in as a Lua expression, so a caller may pass a variable or "events[e]". The
	// loop makes the names distinct, so with a count of 16 it sets p1 to p16 and fills sixteen
	// places. Its variable is i; a loop around it must use another name.
	return std::string("for i = 1, ") + std::to_string(count) + " do ZozazedWorld.set_parameter(zw, " + id +
	       ", 'p' .. i, i) end";
}

TEST_F(LuaZozazedModule, an_event_takes_as_many_parameters_as_its_curves_can_read)
{
	// The order matters: ids count up from 1, so "swell" is event 1 and "near" event 2 in the
	// messages expected below.
	ASSERT_EQ("", run("swell = ZozazedWorld.trigger_event(zw, 'swell') near = ZozazedWorld.trigger_event(zw, 'near')"
	                  "hit = ZozazedWorld.trigger_event(zw, 'hit', Vector3(1, 2, 3))"));
	// Checked first because setting a parameter on an event that has ended does nothing and
	// reports nothing, so the refusals below need events that still play.
	ASSERT_EQ("true", eval("ZozazedWorld.is_playing(zw, swell) and ZozazedWorld.is_playing(zw, near)"));
	expect_cases({
	    {set_parameters("swell", 16), ""},
	    {"ZozazedWorld.set_parameter(zw, swell, 'p16', 'loud')", ""},
	    {"ZozazedWorld.set_parameter(zw, swell, 'p17', 1)",
	     "error: Cannot set the parameter 'p17' of event 1: an event carries at most 16 parameters"},
	    // The distance takes one of the sixteen places.
	    {set_parameters("near", 15), ""},
	    {"ZozazedWorld.set_parameter(zw, near, 'p16', 1)",
	     "error: Cannot set the parameter 'p16' of event 2: an event whose sounds read the distance carries at "
	     "most 15 parameters"},
	    {"ZozazedWorld.set_parameter(zw, hit, 'x', 0/0)",
	     "error: bad argument #4 to 'set_parameter' (finite number expected, got nan)"},
	    // An event that is no longer playing takes none and refuses none.
	    {"ZozazedWorld.set_parameter(zw, 999, 'x', 1)", ""},
	});
	// Runs the world while both events carry as many parameters as they may, to show that a full
	// event still updates and goes on playing.
	ASSERT_EQ("", run("World.update(w, 0.016) World.update(w, 0.016)"));
	EXPECT_EQ("true", eval("ZozazedWorld.is_playing(zw, swell)"));
}

TEST_F(LuaZozazedModule, every_event_parameter_in_use_refuses_one_more)
{
	// 64 events of 16 parameters take the 1024 entries.
	ASSERT_EQ("", run("events = {} for e = 1, 64 do events[e] = ZozazedWorld.trigger_event(zw, 'swell') " +
	                  set_parameters("events[e]", 16) + " end "
	                  "last = ZozazedWorld.trigger_event(zw, 'swell')"));
	// Event 65 has room for sixteen parameters of its own, so it is the shared table that refuses
	// here: 64 times 16 has used up its 1024 entries.
	EXPECT_EQ("error: Cannot set the parameter 'p1' of event 65: all 1024 event parameters are in use",
	          shows("ZozazedWorld.set_parameter(zw, last, 'p1', 1)"));
	// Changing one already there takes no entry.
	EXPECT_EQ("", shows("ZozazedWorld.set_parameter(zw, events[1], 'p1', 5)"));
	// The sixteen entries come back as soon as the event is stopped; no world update is needed in
	// between.
	ASSERT_EQ("", run("ZozazedWorld.stop(zw, events[1])"));
	EXPECT_EQ("", shows("ZozazedWorld.set_parameter(zw, last, 'p1', 1)")) << "a stopped event gives its entries back";
}

TEST_F(LuaZozazedModule, sounds_and_numbers_the_system_cannot_take_are_refused_before_anything_plays)
{
	// Argument numbers in the messages count the world as 1, so a position is argument 3 and its
	// rotation argument 4. Faults inside an options table name the field instead. 'hit' fails as a
	// sound because it names an event; the master's sounds are 'beep', 'swell' and 'near'.
	expect_cases({
	    {"local a, b = ZozazedWorld.trigger_sound(zw, 'nope')", "error: Zozazed sound not found: 'nope'"},
	    {"local a, b = ZozazedWorld.trigger_sound(zw, 'hit')", "error: Zozazed sound not found: 'hit'"},
	    {"return ZozazedWorld.trigger_sound(quiet, 'nope')", "-1, -1"},
	    {"local a, b = ZozazedWorld.trigger_event(zw, 'hit', Vector3(0/0, 0, 0))",
	     "error: bad argument #3 to 'trigger_event' (finite Vector3 expected, got (nan, 0, 0))"},
	    {"local a, b = ZozazedWorld.trigger_sound(zw, 'beep', Vector3(1, 2, 3), Quaternion.from_elements(0, 0, 0, 1/0))",
	     "error: bad argument #4 to 'trigger_sound' (finite Quaternion expected, got (0, 0, 0, inf))"},
	    {"ZozazedWorld.set_listener(zw, 0, Vector3(1/0, 0, 0))",
	     "error: bad argument #3 to 'set_listener' (finite Vector3 expected, got (inf, 0, 0))"},
	    {"ZozazedWorld.set_listener_size(zw, 0, Vector3(0/0, 1, 1))",
	     "error: bad argument #3 to 'set_listener_size' (finite Vector3 expected, got (nan, 1, 1))"},
	    {"ZozazedWorld.pause_all(zw, -1)",
	     "error: bad argument #2 to 'pause_all' (non-negative finite number expected, got -1)"},
	    {"ZozazedWorld.resume_buses(zw, 0/0, {'master'})",
	     "error: bad argument #2 to 'resume_buses' (non-negative finite number expected, got nan)"},
	    {"ZozazedWorld.set_environment(zw, 'hall', 1, 'hall', -0.5)",
	     "error: bad argument #5 to 'set_environment' (non-negative finite number expected, got -0.5)"},
	    {"local id = ZozazedWorld.add_sound_scape_source(zw, 'nope', Vector3(0, 0, 0), {})",
	     "error: Zozazed event not found: 'nope'"},
	    {"local id = ZozazedWorld.add_sound_scape_source(zw, 'hit', Vector3(0, 0, 0), {range = 0/0})",
	     "error: Field 'range': non-negative finite number expected, got nan"},
	    {"local id = ZozazedWorld.add_sound_scape_source(zw, 'hit', Vector3(0, 0, 0), {radius = -1})",
	     "error: Field 'radius': non-negative finite number expected, got -1"},
	    {"Zozazed.set_bus_volume('master', 0/0)",
	     "error: bad argument #2 to 'set_bus_volume' (finite number expected, got nan)"},
	    {"Zozazed.set_bus_speaker_volumes('master', 0, 1/0)",
	     "error: bad argument #3 to 'set_bus_speaker_volumes' (finite number expected, got inf)"},
	});
	// A world's interface goes with it.
	ASSERT_EQ("", run("Application.release_world(w)"));
	// Lua still holds `zw` after the release, so each call must notice that the world behind it is
	// gone. The fixture's world pointer is dead from here on as well.
	EXPECT_EQ("error: ZozazedWorld has been released", shows("ZozazedWorld.stop_all(zw)"));
	EXPECT_EQ("error: ZozazedWorld has been released", shows("local a, b = ZozazedWorld.trigger_event(zw, 'hit')"));
	// Loading a master that is not there would stop the system and start none.
	EXPECT_EQ("error: Zozazed master not found sound/none", shows("Zozazed.load_master('sound/none')"));
	EXPECT_NE(nullptr, app->zozazed());
}

TEST_F(LuaZozazedModule, a_world_needs_a_free_sound_world_unless_it_plays_no_sound)
{
	// Each round makes two worlds, one kept in `made` and one inside pcall that no variable keeps.
	// The loop ends when pcall reports a refusal, and 20 is a cap in case none comes. The number
	// of worlds is therefore read from the application, not from `made`.
	ASSERT_EQ("", run("made = {} repeat made[#made + 1] = Application.new_world() until #made == 20 or "
	                  "not pcall(Application.new_world)"));
	const unsigned worlds = app->worlds().size();
	// Proves that the loop ended on a refusal: had it run to its cap, `made` alone would hold 20
	// worlds.
	EXPECT_LT(worlds, 20u);
	EXPECT_EQ("error: Too many sound worlds: release one, or make this world with Application.DISABLE_SOUND",
	          shows("local w = Application.new_world()"));
	// A refused world must leave nothing behind in the application's list.
	EXPECT_EQ(worlds, app->worlds().size());
	EXPECT_EQ("", shows("for i = 1, 30 do Application.new_world(Application.DISABLE_SOUND) end"));
	// Releasing a world frees its sound world at once, so a new one fits in its place.
	EXPECT_EQ("", shows("Application.release_world(made[1]) made[1] = Application.new_world()"));
}

TEST_F(LuaZozazedModule, a_sound_scape_skips_events_a_master_set_since_lacks)
{
	// The source lies 1 away from the listener with a range of 100, so it is well within hearing
	// and the scape has reason to trigger it.
	ASSERT_EQ("", run("ZozazedWorld.set_listener(zw, 0, Vector3(0, 0, 0)) "
	                  "scape = ZozazedWorld.add_sound_scape_source(zw, 'hit', Vector3(1, 0, 0), {range = 100})"));
	// The scape runs on the application's clock.
	auto frames = [&] {
		// The sleep gives the application's clock real time to move, at least 10 ms over the five
		// rounds, and the application is updated before the world so that the world sees the new
		// time. A failed ASSERT in here leaves the lambda, not the test.
		for (int i = 0; i < 5; ++i) {
			std::this_thread::sleep_for(std::chrono::milliseconds(2));
			app->update();
			ASSERT_EQ("", run("World.update(w, 0.1)"));
		}
	};
	frames();
	const unsigned playing = world->zozazed()->num_sources();
	ASSERT_EQ("", run("Zozazed.set_master('sound/bare')"));
	EXPECT_EQ("false", eval("ZozazedWorld.has_event(zw, 'hit')"));
	// The scape still names "hit" while the master lacks it, and these updates must pass without
	// an error. The same name triggered directly by a script, next, does raise one.
	frames();
	EXPECT_EQ("error: Zozazed event not found: 'hit'", shows("local a, b = ZozazedWorld.trigger_event(zw, 'hit')"));
	ASSERT_EQ("", run("Zozazed.set_master('sound/master')"));
	frames();
	EXPECT_EQ(playing, world->zozazed()->num_sources()) << "it plays again once the master has the event";
}

// A flow triggers the event by its name as the level was made: a master
// that a script set since without it gets the name reported, and nothing
// plays until a master has it again.
TEST_F(LuaZozazedModule, a_flow_skips_events_a_master_set_since_lacks)
{
	ASSERT_EQ("", run("chime = World.load_level(w, 'levels/chime') Level.trigger_event(chime, 'chime')"));
	// The count tells whether the event was played: 1 after the first trigger, still 1 under the
	// bare master, and 2 once the full master is back.
	EXPECT_EQ("1", eval("Level.flow_variable(chime, 'played')"));
	ASSERT_EQ("", run("Zozazed.set_master('sound/bare')"));
	{
		// Recording covers just this one trigger, so the exact count of one line below means that
		// a skipped event is reported once.
		test::ScopedConsole console;
		ASSERT_EQ("", run("Level.trigger_event(chime, 'chime')"));
		const auto& lines = test::ConsoleRecorder::messages;
		// The level's flow holds the 64-bit id of "hit" while the master's events go by 32-bit
		// ids, so the expected text is made by narrowing the one to the other, not from the word
		// itself.
		const std::string hit = IdString32(IdString64("hit").id()).to_string();
		EXPECT_EQ(1, std::count(lines.begin(), lines.end(), "error|Flow|Zozazed event not found: '" + hit + "' - not played."));
	}
	EXPECT_EQ("1", eval("Level.flow_variable(chime, 'played')"));
	ASSERT_EQ("", run("Zozazed.set_master('sound/master') Level.trigger_event(chime, 'chime')"));
	EXPECT_EQ("2", eval("Level.flow_variable(chime, 'played')"));
}

TEST_F(LuaZozazedModule, a_sound_needs_a_free_event_slot)
{
	// Fills all 256 slots with sounds and runs no world update before the checks, so the table is
	// still full when they come.
	ASSERT_EQ("", run("for i = 1, 256 do ZozazedWorld.trigger_sound(zw, 'beep') end"));
	EXPECT_EQ("error: Cannot play the sound 'beep': every one of the 256 event slots is playing",
	          shows("local a, b = ZozazedWorld.trigger_sound(zw, 'beep')"));
	// With no free slot a sound raises an error, but an event just returns -1. The extra
	// parentheses cut the call's two results, id and source, down to the id.
	EXPECT_EQ("-1", eval("(ZozazedWorld.trigger_event(zw, 'hit'))")) << "an event is refused as before";
	ASSERT_EQ("", run("ZozazedWorld.stop_all(zw)"));
	EXPECT_EQ("true", eval("ZozazedWorld.trigger_sound(zw, 'beep') ~= -1"));
}

TEST_F(LuaZozazedModule, the_console_command_toggles_logging_and_debug_drawing)
{
	// The flag is static and outlives a single application, so it is set here instead of trusting
	// what an earlier test left. Without a second word the command flips it, 'off' clears it, and
	// an unknown word such as 'maybe' leaves it alone.
	ZozazedWorldInterface::set_debug_drawing(false);
	ASSERT_EQ("", run("Console.zozazed('debug')"));
	EXPECT_TRUE(ZozazedWorldInterface::debug_drawing());
	ASSERT_EQ("", run("Console.zozazed('debug', 'maybe')"));
	EXPECT_TRUE(ZozazedWorldInterface::debug_drawing());
	ASSERT_EQ("", run("Console.zozazed('debug', 'off')"));
	EXPECT_FALSE(ZozazedWorldInterface::debug_drawing());
	// The starting state is not assumed: one call must change it, and the second flips it back.
	const bool logging = app->zozazed()->logging();
	ASSERT_EQ("", run("Console.zozazed('log')"));
	EXPECT_NE(logging, app->zozazed()->logging());
	ASSERT_EQ("", run("Console.zozazed('log')"));
	EXPECT_EQ("", run("Console.zozazed('louder')"));
}

TEST_F(LuaZozazedModule, world_rows_play_sounds_by_count_of_arguments_and_refuse_what_is_not_there)
{
	SoundWorld& sw = *world->sound_world();
	// The baseline for the count after the cases, where refused calls must not have added a voice.
	const unsigned voices = sw.num_voices();
	// Sound ids 1 and 2 in these cases are the first two sounds that played, so the order of the
	// rows matters. Optional arguments of another type are passed over: 'far' and 'here' still
	// play the sound. The loop flag is not: nil in its place is an error.
	expect_cases({
	    {"local id = World.play_sound(w, 'sounds/missing')", "error: Resource not found sounds/missing.wav"},
	    {"local id = World.play_sound(w, 'sounds/beep', nil, 5)",
	     "error: bad argument #3 to 'play_sound' (boolean expected, got nil)"},
	    {"return World.play_sound(w, 'sounds/beep', true) > 0", "true"},
	    {"return World.play_sound(w, 'sounds/beep', false, 5, Vector3(1, 2, 3), 'sfx') > 0", "true"},
	    {"return World.play_sound(w, 'sounds/beep', false, 'far', 'here') > 0", "true"},
	    {"World.set_sound_environment(w, 'nowhere')", "error: Sound environment not loaded: nowhere"},
	    {"World.link_sound(w, 1, gone, 0)", "error: Accessing a deleted unit."},
	    {"World.link_sound(w, 1, unit, 3)",
	     "error: Node index 3 out of bounds in Unit " + std::string(IdString64("units/thing").to_id_hex())},
	    {"World.link_sound(w, 1, unit, 2) World.stop_sound(w, 1) World.set_mixer_volume(w, 'sfx', 0.5)", ""},
	    {"return Script.type_name(World.zozazed_world(w))", "ZozazedWorld"},
	    // Numbers the mixer cannot take are refused before anything plays.
	    {"local id = World.play_sound(w, 'sounds/beep', false, -5)",
	     "error: bad argument #4 to 'play_sound' (non-negative finite number expected, got -5)"},
	    {"local id = World.play_sound(w, 'sounds/beep', false, 5, Vector3(0/0, 0, 0))",
	     "error: bad argument #5 to 'play_sound' (finite Vector3 expected, got (nan, 0, 0))"},
	    {"World.set_listener(w, Matrix4x4.from_elements(1, 0, 0, 0, 1, 0, 0, 0, 1, 0/0, 0, 0))",
	     "error: bad argument #2 to 'set_listener' (finite Matrix4x4 expected, got (1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, "
	     "0, nan, 0, 0, 1))"},
	    {"World.set_sound_position(w, 2, Vector3(1/0, 0, 0))",
	     "error: bad argument #3 to 'set_sound_position' (finite Vector3 expected, got (inf, 0, 0))"},
	    {"World.set_sound_range(w, 2, 0/0)",
	     "error: bad argument #3 to 'set_sound_range' (non-negative finite number expected, got nan)"},
	    {"World.set_sound_volume(w, 2, 1/0)",
	     "error: bad argument #3 to 'set_sound_volume' (finite number expected, got inf)"},
	    {"World.set_mixer_volume(w, 'sfx', 0/0)",
	     "error: bad argument #3 to 'set_mixer_volume' (finite number expected, got nan)"},
	    {"World.set_flow_enabled(w, false) World.set_editor_flow_enabled(w, false)", ""},
	});
	// The three calls that returned an id add three voices and stop_sound on id 1 takes one away,
	// hence 2; the refused calls add none.
	EXPECT_EQ(voices + 2, sw.num_voices()) << "three played, the first stopped";
	RenderWorld* rw = app->render_interface()->lookup_render_world(world);
	ASSERT_NE(nullptr, rw);
	// Takes the camera named 'eye' of the fixture's unit. The render world shows the change at
	// once, without an update, and nil clears it again, while any other type is an argument error.
	ASSERT_EQ("", run("World.set_frustum_inspector_camera(w, Unit.camera(unit, 'eye'))"));
	EXPECT_NE(nullptr, rw->frustum_inspector_camera());
	ASSERT_EQ("", run("World.set_frustum_inspector_camera(w, nil)"));
	EXPECT_EQ(nullptr, rw->frustum_inspector_camera());
	EXPECT_EQ("error: bad argument #2 to 'set_frustum_inspector_camera' (Camera expected, got number)",
	          shows("World.set_frustum_inspector_camera(w, 1)"));
	// Set to 0.5 by one of the cases; the later attempt with nan was refused, so the old volume
	// must still be in place.
	EXPECT_EQ(0.5f, sw.mixer_amplitude(IdString32("sfx")));
	EXPECT_FALSE(world->editor_flow_enabled());
}

}  // namespace
}  // namespace kelvaron
