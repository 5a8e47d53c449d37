#include "application/world/unit.h"

#include "application/world/unit_resource.h"
#include "engine/animation/animation_blender.h"
#include "engine/animation/animation_resource.h"
#include "engine/animation/animation_state_machine.h"
#include "engine/animation/animation_state_machine_resource.h"
#include "engine/animation/animation_state_machines.h"
#include "engine/animation/bones_resource.h"
#include "foundation/config/dynamic_config_value.h"
#include "foundation/config/sjson.h"
#include "foundation/network/console_server.h"
#include "tests/application/flow/flow_test_support.h"
#include "tests/application/world/unit_test_support.h"
#include "tests/engine/animation/animation_blender_test_support.h"
#include "tests/foundation/network/loopback_peer.h"
#include "tests/support/eventually.h"
#include "tools/datagen/flow_writer.h"
#include "tools/datagen/skinned_sample.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace kelvaron {

namespace unit_state_machine_test_file {

struct Loaded {
	const char* type;
	const char* name;
};

const Loaded machine_resources[] = {
    {"bones", datagen::SKINNED_SAMPLE_SKELETON},
    {"animation", datagen::SKINNED_SAMPLE_SWING},
    {"animation", datagen::SKINNED_SAMPLE_LIFT},
    {"state_machine", datagen::SKINNED_SAMPLE_MACHINE},
};

datagen::LooseDatabase machine_database()
{
	const datagen::Bytes bytes[] = {datagen::skinned_sample_skeleton(), datagen::skinned_sample_swing(),
	                                datagen::skinned_sample_lift(), datagen::skinned_sample_machine()};
	datagen::LooseDatabase db;
	for (unsigned i = 0; i < 4; ++i)
		db.resources.push_back(
		    {datagen::id64(machine_resources[i].type), datagen::id64(machine_resources[i].name), {{0, bytes[i], {}}}});
	return db;
}

// Services whose resource manager holds the skinned sample's skeleton, clips
// and state machine.
struct MachineWorld {
	MachineWorld() : db(machine_database()), s(3, &db)
	{
		s.rm.register_type(IdString64("bones")).load(&bones_resource::load, &bones_resource::destroy);
		s.rm.register_type(IdString64("animation")).load(&animation_resource::load, &animation_resource::destroy);
		s.rm.register_type(IdString64("state_machine"))
		    .load(&animation_state_machine_resource::load, &animation_state_machine_resource::destroy);
		for (const Loaded& r : machine_resources)
			s.rm.load(IdString32(), IdString64(r.type), IdString64(r.name), nullptr);
		s.rm.flush();
	}
	~MachineWorld()
	{
		for (const Loaded& r : machine_resources)
			s.rm.unload(IdString64(r.type), IdString64(r.name), nullptr);
	}
	datagen::LooseDatabase db;
	test::WorldServices s;
};

datagen::UnitResourceDesc machine_unit()
{
	datagen::UnitResourceDesc d = datagen::skinned_sample_unit(false, true);
	// A flow graph that prints "machine <trigger>" when the swing's trigger reaches it.
	test::RecordingFlow flow("machine");
	flow.external(datagen::SKINNED_SAMPLE_SWING_TRIGGER);
	d.flow = flow.blob();
	d.flow_dynamic_data = flow.image();
	return d;
}

float upper_angle(const Unit& u)
{
	const Matrix3x3& r = u.scene_graph().local(1).rot;
	return std::atan2(r.x.y, r.x.x);
}

}  // namespace unit_state_machine_test_file

using namespace unit_state_machine_test_file;

TEST(UnitStateMachine, a_unit_runs_its_machine_on_its_blender_while_it_lives)
{
	MachineWorld mw;
	test::LoadedUnit ur(machine_unit(), datagen::SKINNED_SAMPLE_UNIT);
	test::TestWorld w(mw.s);
	AnimationStateMachines& machines = *w->animation_state_machines();
	Unit* u = test::spawn(*w, *ur);
	ASSERT_NE(nullptr, u->animation_state_machine());
	ASSERT_EQ(1u, machines.num_machines());
	EXPECT_EQ(u, u->animation_state_machine()->unit());
	EXPECT_EQ(u->animation_blender(), &u->animation_state_machine()->blender());
	uint32_t state = 9;
	u->animation_state_machine()->get_state(&state, 1);
	EXPECT_EQ(0u, state);

	// The swing turns the upper node back and forth frame by frame.
	std::vector<float> angles;
	for (int f = 0; f < 6; ++f) {
		w->update(0.1f, 0.1f);
		angles.push_back(upper_angle(*u));
	}
	EXPECT_GT(*std::max_element(angles.begin(), angles.end()) - *std::min_element(angles.begin(), angles.end()), 0.3f);

	// Disabled, the machine goes and the blender stops playing what it started.
	u->disable_animation_state_machine();
	EXPECT_EQ(nullptr, u->animation_state_machine());
	EXPECT_EQ(0u, machines.num_machines());
	EXPECT_EQ(0u, u->animation_blender()->layers().size());
	u->enable_animation_state_machine();
	ASSERT_NE(nullptr, u->animation_state_machine());

	// Detached or destroyed, the unit gives its machine back with its blender.
	w->detach_unit(*u);
	EXPECT_EQ(0u, machines.num_machines());
	w->recycle_unit(*u, test::translation_matrix(1, 0, 0));
	EXPECT_EQ(1u, machines.num_machines());
	w->destroy_unit(*u);
	w->destroy_deferred_units();
	EXPECT_EQ(0u, machines.num_machines());
}

TEST(UnitStateMachine, a_trigger_marker_reaches_the_units_flow_and_an_event_changes_state)
{
	MachineWorld mw;
	test::LoadedUnit ur(machine_unit(), datagen::SKINNED_SAMPLE_UNIT);
	test::TestWorld w(mw.s);
	Unit* u = test::spawn(*w, *ur);
	ASSERT_NE(nullptr, u->animation_state_machine());
	test::FlowLog flow;
	// The marker lies a quarter into the swing (0.3 s): passed in the third
	// update of 0.125 s.
	for (int f = 0; f < 2; ++f)
		w->update(0.125f, 0.125f);
	EXPECT_TRUE(flow.lines.empty());
	w->update(0.125f, 0.125f);
	EXPECT_EQ(std::vector<std::string>{std::string("machine ") + datagen::SKINNED_SAMPLE_SWING_TRIGGER}, flow.lines);

	u->animation_state_machine()->event(IdString32("lift"), nullptr);
	uint32_t state = 9;
	u->animation_state_machine()->get_state(&state, 1);
	EXPECT_EQ(1u, state);
	for (int f = 0; f < 4; ++f)
		w->update(0.1f, 0.1f);
	// Faded over to the lift: the upper node no longer turns.
	EXPECT_NEAR(0.0f, upper_angle(*u), 1e-4f);
	EXPECT_EQ(1u, flow.lines.size());
}

// A reloaded state machine runs anew on every unit that ran the old one: the
// units whose resource names it and a unit a script gave it; the old machine
// resource can then go at once. A unit that runs none stays without.
TEST(UnitStateMachine, a_reloaded_machine_runs_anew_on_every_unit_that_ran_the_old_one)
{
	MachineWorld mw;
	test::LoadedUnit named(machine_unit(), datagen::SKINNED_SAMPLE_UNIT);
	test::LoadedUnit plain(datagen::skinned_sample_unit(false, false), "units/plain");
	test::TestWorld w(mw.s);
	Unit* runs_its_own = test::spawn(*w, *named);
	Unit* given_one = test::spawn(*w, *plain);
	Unit* without = test::spawn(*w, *plain);
	const IdString64 type("state_machine"), machine(datagen::SKINNED_SAMPLE_MACHINE);
	given_one->set_animation_state_machine(machine);
	ASSERT_NE(nullptr, given_one->animation_state_machine());
	ASSERT_EQ(nullptr, without->animation_state_machine());
	runs_its_own->animation_state_machine()->event(IdString32("lift"), nullptr);

	datagen::Bytes bytes = datagen::skinned_sample_machine();
	void* old = mw.s.rm.patch_reload(IdString32(), type, machine, bytes.data(), static_cast<uint32_t>(bytes.size()));
	ASSERT_NE(nullptr, old);
	w->reload_state_machine(machine, static_cast<const AnimationStateMachineResource*>(old));
	const void* now = mw.s.rm.get_raw(type, machine);
	for (Unit* u : {runs_its_own, given_one}) {
		ASSERT_NE(nullptr, u->animation_state_machine());
		EXPECT_EQ(now, &u->animation_state_machine()->resource());
		uint32_t state = 9;
		u->animation_state_machine()->get_state(&state, 1);
		EXPECT_EQ(0u, state) << "a new machine starts in its default state";
	}
	EXPECT_EQ(nullptr, without->animation_state_machine());
	EXPECT_EQ(2u, w->animation_state_machines()->num_machines());
	mw.s.rm.unload(type, old);
	for (int f = 0; f < 4; ++f)
		w->update(0.1f, 0.1f);
}

// With logging on, the beats the unit's swing passes reach a tool connected
// to the console, as "animation_log" messages, through the world's walk of
// the machines' records.
TEST(UnitStateMachine, logged_beats_reach_a_console_client_over_loopback)
{
	MachineWorld mw;
	test::LoadedUnit ur(machine_unit(), datagen::SKINNED_SAMPLE_UNIT);
	test::TestWorld w(mw.s);
	Unit* u = test::spawn(*w, *ur);
	ASSERT_NE(nullptr, u->animation_state_machine());
	u->animation_state_machine()->set_logging(true);

	console_server::init(0);
	ConsoleServer& server = *console_server::get();
	test::LoopbackPeer tool = test::LoopbackPeer::connect_to(server.socket_address().port());
	ASSERT_TRUE(test::eventually([&] {
		server.update();
		return !server.no_connected_clients();
	}));
	// The first beat lies a quarter into the swing.
	for (int f = 0; f < 4; ++f)
		w->update(0.1f, 0.1f);
	const std::string json = tool.read_json_holding("animation_log", [&] { server.update(); }, 20000);
	console_server::shutdown();
	DynamicConfigValue message(memory_globals::default_allocator());
	ASSERT_EQ(nullptr, sjson::parse(Buffer(json.data(), static_cast<unsigned>(json.size())), message)) << json;
	EXPECT_STREQ("animation_log", message["type"] || "");
	EXPECT_STREQ("beat", message["event_type"] || "");
	ASSERT_TRUE(message["beat"].is_integer()) << json;
	EXPECT_EQ(IdString32(datagen::SKINNED_SAMPLE_SWING_BEATS[0]).id(),
	          static_cast<unsigned>(message["beat"].to_integer_unsafe()));
}

}  // namespace kelvaron
