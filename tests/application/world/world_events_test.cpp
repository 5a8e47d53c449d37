/*
 * Checks what a world's update does with work left waiting for it: records in the physics,
 * particle and animation event streams, and flow events queued with a delay. The tests mostly push
 * records by hand, run one update, and look at what came out. Flow results show up in two places:
 * as lines such as "u0 3:1" in a FlowLog, and as node records read through a TriggerContext filled
 * from a unit or level. Particle answers are read back from the render package stream instead.
 * Contact and FlowWorld are the shared set-ups, and a log has to exist before the update whose
 * lines it should catch.
 */
#include "application/world/world.h"

#include "application/level/level.h"
#include "application/particle/particle_events.h"
#include "application/particle/particle_world.h"
#include "application/particle/particle_world_implementation.h"
#include "application/particle/render_particle_world.h"
#include "engine/animation/animation_state_machines.h"
#include "engine/mover/mover_desc.h"
#include "engine/mover/mover_events.h"
#include "engine/physics/physics_events.h"
#include "engine/physics/physics_world.h"
#include "tests/engine/physics/test_actors.h"
#include "engine/scene/line_object.h"
#include "engine/vector_field/vector_fields.h"
#include "tools/datagen/vector_field_writer.h"
#include "foundation/collection/stream.h"
#include "foundation/config/dynamic_config_value.h"
#include "foundation/config/sjson.h"
#include "foundation/network/console_server.h"
#include "tests/application/level/level_test_support.h"
#include "tests/application/world/world_test_support.h"
#include "tests/foundation/network/loopback_peer.h"
#include "tests/support/eventually.h"
#include "application/flow/flow_nodes.h"

#include <gtest/gtest.h>

#include <string>

using namespace kelvaron;
using test::FlowLog;
using test::RecordingFlow;
using test::TestWorld;
namespace kinds = test::flow_kinds;
using test::WorldServices;

namespace {

// The node goes in the upper 16 bits and the event in the lower 16, so packed(3, 1) is 0x30001 and
// is logged as "3:1". An event above 0xFFFF would spill into the node number.
unsigned packed(unsigned node, unsigned event) { return node << 16 | event; }

// The flow of unit i of a contact ("u0", "u1"): collision nodes 3 and 4, a
// trigger node 8, mover nodes 1, 2 and 5, and the external event "ping".
RecordingFlow contact_flow(int i)
{
	// The tag begins each line this flow logs, which is how a test tells the two units apart.
	RecordingFlow f("u" + std::to_string(i));
	f.source(1, kinds::MOVER_ACTOR_COLLISION).source(2, kinds::MOVER_MOVER_COLLISION);
	f.source(3, kinds::PHYSICS_COLLISION).source(4, kinds::PHYSICS_COLLISION);
	f.source(5, kinds::MOVER_MOVER_COLLISION).source(8, kinds::PHYSICS_TRIGGER).external("ping");
	return f;
}

// Two units with recording flow graphs, each with one actor in the physics world.
struct Contact {
	// Keeps only a reference to the world, so the TestWorld must be declared before the Contact
	// and outlive it.
	explicit Contact(TestWorld& w) : world(w), flows{contact_flow(0), contact_flow(1)}
	{
		// Needed only while the units are spawned: it is freed when the constructor ends, and the
		// units stay in use.
		std::unique_ptr<SceneGraph> m = test::mold(1);
		for (int i = 0; i < 2; ++i) {
			// The last argument is false so that spawning raises no unit_spawned event of its own.
			units[i] = w->spawn_unit(*m, matrix4x4_identity(), flows[i].get(), false);
			actors[i] = test::make_test_actor(*w->physics_world(), nullptr, units[i], IdString32("body"));
		}
	}
	// Event records carry references, not pointers. A record can then outlive its actor, and the
	// world can find out that the actor is gone and skip the record.
	ActorConnectorReference ref(int i) { return world->physics_world()->actors().reference(actors[i]); }
	// Point, normal and impulse all differ, so a field copied to the wrong place or negated by
	// mistake shows up. The kind is not checked here, which lets a test pass one that does not
	// exist.
	ContactEvent contact(unsigned kind)
	{
		ContactEvent e{};
		e.actors[0] = ref(0);
		e.actors[1] = ref(1);
		e.point = {1, 2, 3};
		e.normal = {0, 0, 1};
		e.separation = 0.5f;
		e.impulse_force = {4, 5, 6};
		e.event = kind;
		return e;
	}
	EventStream& events() { return world->physics_world()->events(); }
	// Reads what a node has stored for unit i; fill ties the context to that unit. T must match
	// the kind contact_flow gave the node, for example PhysicsCollisionNodeDynamic for nodes 3 and
	// 4.
	template <class T>
	T record(int i, unsigned node)
	{
		flow::TriggerContext tc;
		units[i]->fill(tc);
		return flows[i].record<T>(tc, node);
	}

	TestWorld& world;
	RecordingFlow flows[2];
	Unit* units[2];
	ActorConnector* actors[2];
};

}  // namespace

// One record is raised twice, first for actors[0] through node 3, then for actors[1] through node
// 4. The second view is mirrored: touched and touching actors swap, the normal and the impulse
// change sign, while position and separation stay as sent.
TEST(WorldPhysicsEvents, contacts_raise_each_units_event_seen_from_its_own_side)
{
	struct Case {
		unsigned kind;
		// An accessor that returns a reference, so the same loop body can set whichever id belongs
		// to the kind under test.
		unsigned& (ActorConnector::*id)();
	} cases[] = {{ContactEvent::START_TOUCH, &ActorConnector::on_start_touch},
	             {ContactEvent::STAY_TOUCHING, &ActorConnector::on_stay_touching},
	             {ContactEvent::END_TOUCH, &ActorConnector::on_end_touch}};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.kind);
		// Services and world are new for each kind, so no id or node record carries over from the
		// case before.
		WorldServices s;
		TestWorld w(s);
		Contact t(w);
		(t.actors[0]->*c.id)() = packed(3, 1);
		(t.actors[1]->*c.id)() = packed(4, 2);
		const ContactEvent sent = t.contact(c.kind);
		event::push(t.events(), sent);
		FlowLog flow;
		w->update(0.1f, 0.1f);
		EXPECT_EQ((std::vector<std::string>{"u0 3:1", "u1 4:2"}), flow.lines);
		const auto first = t.record<flow_nodes::PhysicsCollisionNodeDynamic>(0, 3);
		const auto second = t.record<flow_nodes::PhysicsCollisionNodeDynamic>(1, 4);
		EXPECT_EQ(t.actors[0], first.touched_actor);
		EXPECT_EQ(t.actors[1], first.touching_actor);
		EXPECT_EQ(t.units[1]->reference(), first.touching_unit);
		EXPECT_EQ(1.0f, first.normal.z);
		EXPECT_EQ(t.actors[1], second.touched_actor);
		EXPECT_EQ(t.actors[0], second.touching_actor);
		EXPECT_EQ(t.units[0]->reference(), second.touching_unit);
		EXPECT_TRUE(test::vectors_near({0, 0, -1}, second.normal));
		EXPECT_TRUE(test::vectors_near({-4, -5, -6}, second.impulse_force));
		EXPECT_TRUE(test::vectors_near({1, 2, 3}, second.position));
		EXPECT_EQ(0.5f, second.separation);
		// The update also empties the stream; a contact left in it would be raised again in the
		// next frame.
		EXPECT_TRUE(t.events().empty());
	}
}

TEST(WorldPhysicsEvents, contacts_that_cannot_be_raised_are_skipped)
{
	WorldServices s;
	TestWorld w(s);
	Contact t(w);
	t.actors[1]->on_start_touch() = packed(4, 2);
	FlowLog flow;
	// Only the second actor has an event: only its unit hears of it.
	event::push(t.events(), t.contact(ContactEvent::START_TOUCH));
	w->update(0.1f, 0.1f);
	EXPECT_EQ(std::vector<std::string>{"u1 4:2"}, flow.lines);
	// An unknown kind of contact, a released actor, an actor without unit: nothing.
	t.actors[0]->on_start_touch() = packed(3, 1);
	// 7 is none of the three contact kinds the world knows.
	event::push(t.events(), t.contact(7));
	ContactEvent stale = t.contact(ContactEvent::START_TOUCH);
	ActorConnector* gone = test::make_test_actor(*w->physics_world(), nullptr, t.units[0], IdString32("gone"));
	// Taken while the actor is still alive; the release on the next line is what makes it stale.
	stale.actors[1] = w->physics_world()->actors().reference(gone);
	w->physics_world()->release_actor(*gone);
	event::push(t.events(), stale);
	t.actors[0]->set_unit(nullptr);
	t.actors[1]->set_unit(nullptr);
	event::push(t.events(), t.contact(ContactEvent::START_TOUCH));
	w->update(0.1f, 0.1f);
	// Still the single line of the first update: the second one added nothing.
	EXPECT_EQ(1u, flow.lines.size());
}

// The two switches are not interchangeable. With the world's flow off, a contact is dropped even
// though editor flow is on, whereas an event triggered directly on the unit still gets through.
TEST(WorldPhysicsEvents, physics_flow_needs_the_worlds_flow_on)
{
	WorldServices s;
	TestWorld w(s);
	Contact t(w);
	t.actors[0]->on_start_touch() = packed(3, 1);
	FlowLog flow;
	w->set_flow_enabled(false);
	w->set_editor_flow_enabled(true);
	event::push(t.events(), t.contact(ContactEvent::START_TOUCH));
	w->update(0.1f, 0.1f);
	EXPECT_TRUE(flow.lines.empty());
	// Editor flow is enough for other unit flow events.
	t.units[0]->trigger_flow_event(IdString32("ping"));
	EXPECT_EQ(std::vector<std::string>{"u0 ping"}, flow.lines);
}

TEST(WorldPhysicsEvents, triggers_go_to_the_level_of_a_level_trigger_and_to_units_otherwise)
{
	RecordingFlow level_flow("level");
	level_flow.source(7, kinds::LEVEL_TRIGGER);
	RecordingFlow unit_flow("u");
	unit_flow.source(8, kinds::PHYSICS_TRIGGER);
	datagen::LooseDatabase db = test::editor_material_database();
	// The database is handed over by address, so it is declared before the services and destroyed
	// after them.
	WorldServices s(3, &db);
	test::EditorMaterials materials(s.rm);
	TestWorld w(s);
	test::LoadedLevel resource(test::level_with_flow(level_flow.blob()));
	Level* level = w->load_level(resource.resource, matrix4x4_identity(), IdString64("level"));
	EXPECT_TRUE(w->has_level(*level));
	PhysicsWorld& pw = *w->physics_world();
	ActorConnector* volume = test::make_test_actor(pw, level, nullptr, IdString32("volume"));
	// This mark sends the actor's trigger events to its level's flow: node 7 of level_flow runs
	// although the actor has no unit.
	volume->set_level_trigger();
	volume->on_trigger_enter() = packed(7, 0);
	Unit* u = w->spawn_unit(*test::mold(1), matrix4x4_identity(), unit_flow.get(), false);
	ActorConnector* sensor = test::make_test_actor(pw, nullptr, u, IdString32("sensor"));
	// Only leaving gets an id, which is what leaves the STAY record below without one.
	sensor->on_trigger_leave() = packed(8, 1);
	// Has no flow graph, and needs none: it only has to be reported as the unit that crossed both
	// triggers.
	Unit* visitor = w->spawn_unit(*test::mold(1), matrix4x4_identity(), nullptr, false);
	ActorConnector* other = test::make_test_actor(pw, nullptr, visitor, IdString32("other"));
	event::push(pw.events(), TriggerEvent{pw.actors().reference(volume), pw.actors().reference(other), TriggerEvent::ENTER});
	event::push(pw.events(), TriggerEvent{pw.actors().reference(sensor), pw.actors().reference(other), TriggerEvent::LEAVE});
	// Events without an id and of unknown kinds raise nothing.
	event::push(pw.events(), TriggerEvent{pw.actors().reference(sensor), pw.actors().reference(other), TriggerEvent::STAY});
	event::push(pw.events(), TriggerEvent{pw.actors().reference(sensor), pw.actors().reference(other), 3});
	FlowLog flow;
	w->update(0.1f, 0.1f);
	EXPECT_EQ((std::vector<std::string>{"level 7:0", "u 8:1"}), flow.lines);
	// Each node holds the actor that crossed the trigger, and its unit.
	flow::TriggerContext tc;
	level->fill(tc);
	const auto at_level = level_flow.record<flow_nodes::LevelTriggerNodeDynamic>(tc, 7);
	EXPECT_EQ(other, at_level.actor);
	EXPECT_EQ(visitor->reference(), at_level.unit);
	// Refills the same context, so from here on it reads the unit's node data and no longer the
	// level's.
	u->fill(tc);
	const auto at_unit = unit_flow.record<flow_nodes::PhysicsTriggerNodeDynamic>(tc, 8);
	EXPECT_EQ(other, at_unit.actor);
	EXPECT_EQ(visitor->reference(), at_unit.unit);
	// The level reads its resource when it goes: before the resource does.
	w->destroy_level(*level);
}

// The same actor wakes twice in one frame, yet its unit is listed once.
TEST(WorldPhysicsEvents, woken_actors_put_their_units_in_the_dynamic_set)
{
	WorldServices s;
	TestWorld w(s);
	Contact t(w);
	event::push(t.events(), ActorWakeEvent{t.ref(0)});
	event::push(t.events(), ActorWakeEvent{t.ref(0)});
	w->update(0.1f, 0.1f);
	// The sleep check of this update ran before the events.
	ASSERT_EQ(1u, w->moving_dynamic().size());
	EXPECT_EQ(t.units[0], w->moving_dynamic()[0]);
}

TEST(WorldPhysicsEvents, mover_hits_raise_the_moving_units_event)
{
	WorldServices s;
	TestWorld w(s);
	Contact t(w);
	PhysicsWorld& pw = *w->physics_world();
	MoverDesc desc;
	desc._collision_filter = IdString32("player");
	Mover* a = pw.create_mover(desc, Vector3{0, 0, 0}, t.units[0]);
	Mover* b = pw.create_mover(desc, Vector3{1, 0, 0}, t.units[1]);
	a->on_actor_hit() = packed(1, 1);
	a->on_mover_hit() = packed(2, 2);
	// The mover that is hit has an id as well, so a line for node 5 would appear if it were told
	// of the hit too. Only the moving side hears of it.
	b->on_mover_hit() = packed(5, 5);
	MoverActorCollisionEvent hit{};
	hit.mover = pw.movers().reference(a);
	hit.actor = t.ref(1);
	hit.motion_length = 2.5f;
	event::push(pw.events(), hit);
	event::push(pw.events(), MoverMoverCollisionEvent{pw.movers().reference(a), pw.movers().reference(b)});
	FlowLog flow;
	w->update(0.1f, 0.1f);
	// Mover nodes have one out-event: the event number of the id is not used.
	EXPECT_EQ((std::vector<std::string>{"u0 1:0", "u0 2:0"}), flow.lines);
	const auto actor_hit = t.record<flow_nodes::MoverActorCollisionNodeDynamic>(0, 1);
	EXPECT_EQ(t.actors[1], actor_hit.actor);
	EXPECT_EQ(t.units[1]->reference(), actor_hit.unit);
	EXPECT_EQ(2.5f, actor_hit.motion_length);
	// A mover-to-mover node holds the moving mover and its own unit, not the mover it ran into.
	const auto mover_hit = t.record<flow_nodes::MoverMoverCollisionNodeDynamic>(0, 2);
	EXPECT_EQ(a, mover_hit.mover);
	EXPECT_EQ(t.units[0]->reference(), mover_hit.unit);
	// A released mover is skipped.
	MoverMoverCollisionEvent stale{pw.movers().reference(a), pw.movers().reference(b)};
	// The other mover keeps its id and its unit, so it is the dead second reference alone that
	// drops this record.
	pw.release_mover(*b);
	event::push(pw.events(), stale);
	w->update(0.1f, 0.1f);
	EXPECT_EQ(2u, flow.lines.size());
}

// Flow that raycasts from a trigger callback pushes records into the stream
// being walked; the stream's storage moves. The walk goes on over the records
// it began with, and the new ones wait for the next update.
// End to end: a mover walked into an actor pushes its 72-byte record, and the
// world's next update raises the mover's unit's event through its flow graph.
TEST(WorldPhysicsEvents, a_mover_walked_into_an_actor_raises_its_units_flow_event)
{
	WorldServices s;
	TestWorld w(s);
	Contact t(w);
	PhysicsWorld& pw = *w->physics_world();
	MoverDesc desc;
	desc._collision_filter = IdString32("player");
	// The id can also be given in the description, before the mover exists; the test above sets it
	// on the finished mover.
	desc._on_actor_hit = packed(1, 1);
	Mover* m = pw.create_mover(desc, Vector3{-3, 0, -1}, t.units[0]);
	// Starts from an empty stream, so the records counted below come from the move alone.
	pw.events().clear();
	// From x = -3 this asks for x = 2, a path that leads through the actors at the origin.
	m->move({5, 0, 0}, 1.0f / 30);
	// The actors' spheres (radius 0.5 at the origin) stop it a skin short.
	EXPECT_LT(m->position().x, -0.5f - 0.45f);
	unsigned records = 0;
	event::for_each(pw.events(), [&](const char* r) {
		// Skips other types of record, so that the size check applies to this one kind only.
		if (event::type(r) != 0x96723FA7u)
			return;
		EXPECT_EQ(72u, event::size(r));
		++records;
	});
	// At least one, not exactly one: both actors sit in the same place, so the move may report
	// either of them or both. The check of hit.actor below allows for that too.
	EXPECT_GE(records, 1u);
	FlowLog flow;
	w->update(0.1f, 0.1f);
	// ASSERT rather than EXPECT, because the next line reads lines[0] and must not run on an empty
	// log.
	ASSERT_FALSE(flow.lines.empty());
	EXPECT_EQ("u0 1:0", flow.lines[0]);
	const auto hit = t.record<flow_nodes::MoverActorCollisionNodeDynamic>(0, 1);
	EXPECT_TRUE(hit.actor == t.actors[0] || hit.actor == t.actors[1]);
	// The mover ends below x = -0.95, so it covered less than 2.05 of the 5 asked for. A length
	// above 4 therefore cannot be the part it walked.
	EXPECT_GT(hit.motion_length, 4.0f);
	pw.release_mover(*m);
}

// The first line logged pushes 200 contacts into the stream while the update is still walking it.
// The first update logs two lines for the two records it began with, and the second logs the other
// 200.
TEST(WorldPhysicsEvents, records_pushed_during_the_walk_are_kept_for_the_next)
{
	WorldServices s;
	TestWorld w(s);
	Contact t(w);
	t.actors[0]->on_start_touch() = packed(3, 1);
	// Each kind of contact has an id on one side only, so each record gives exactly one line: 2 +
	// 200 = 202 at the end.
	t.actors[1]->on_end_touch() = packed(4, 2);
	int pushes = 0;
	FlowLog flow;
	flow.on_line = [&](const std::string& line) {
		// Pushes only once. The second START_TOUCH logs the same line, and without the counter it
		// would push another 200. For other lines the test stops at the first half and the counter
		// stays as it is.
		if (line != "u0 3:1" || pushes++)
			return;
		for (int i = 0; i < 200; ++i)
			event::push(t.events(), t.contact(ContactEvent::END_TOUCH));
	};
	event::push(t.events(), t.contact(ContactEvent::START_TOUCH));
	event::push(t.events(), t.contact(ContactEvent::START_TOUCH));
	w->update(0.1f, 0.1f);
	ASSERT_EQ(2u, flow.lines.size());
	// The second contact was raised after the pushes, so a correct actor here shows that its
	// record was still read properly.
	EXPECT_EQ(t.actors[1], (t.record<flow_nodes::PhysicsCollisionNodeDynamic>(0, 3).touching_actor));
	// Exactly the 200 new records, each a header plus its event: the two that were walked are gone
	// from the front.
	EXPECT_EQ(200u * (event::HEADER_SIZE + sizeof(ContactEvent)), t.events().size());
	w->update(0.1f, 0.1f);
	EXPECT_EQ(202u, flow.lines.size());
	EXPECT_EQ("u1 4:2", flow.lines.back());
	EXPECT_TRUE(t.events().empty());
}

// The particle world's packages in the world's update stream.
std::vector<std::pair<unsigned, const char*>> world_events_particle_packages(TestWorld& w)
{
	// The pointers collected here lead into the stream's own memory, so they must be used before
	// the world is updated again.
	std::vector<std::pair<unsigned, const char*>> out;
	RenderPackageStream& rps = w.srs.render_package_stream(0);
	const unsigned handle = w->particle_world()->render_handle;
	for (unsigned at = 0; at < rps.write_head();) {
		const auto* h = reinterpret_cast<const RenderPackageStream::MessageHeader*>(rps.data() + at);
		const char* p = rps.data() + at + h->data_offset;
		// Messages start at multiples of 4, so the end is rounded up: from 0, a message of 30
		// bytes puts the next one at 32, and so does one of 32. The payload pointer is taken first
		// because it needs the old offset.
		at = (at + h->size + 3) & ~3u;
		const auto* r = reinterpret_cast<const RenderStatePackageHeader*>(p);
		// The stream is shared with other render objects, so a package counts only if both handle
		// and type are those of this particle world.
		if (r->handle == handle && r->object_type == RenderParticleWorld::TYPE)
			out.push_back({h->type, p});
	}
	return out;
}

// Five requests go into one stream and are dealt with in one update. Without physics the grid is
// not sampled, but the debug lines and the field query work just the same.
TEST(WorldParticleEvents, requests_get_answers_lines_and_samples)
{
	WorldServices s;
	for (bool with_physics : {true, false}) {
		SCOPED_TRACE(with_physics);
		WorldConfig config;
		config.disable_physics = !with_physics;
		TestWorld w(s, config);
		ParticleWorld& pw = *w->particle_world();
		// The stream is not reachable through the ParticleWorld interface, so the test casts to
		// the implementation and pushes its requests there directly.
		EventStream& out = static_cast<particle_world_internal::ParticleWorldImplementation&>(pw).render_owned().external_events;
		// A grid of 2 × 2 heights over nothing: sampled, each comes back empty.
		struct {
			// The heights are stored right behind the grid: initialize is given no other memory,
			// and z provides the room for 2 × 2 of them without being used by name.
			CollisionGrid grid;
			float z[4];
		} block;
		CollisionGrid& grid = block.grid;
		initialize(grid, 0, 0, 2, 2);
		// Known values, so that the check after the update would notice if the samples were
		// written into this grid.
		for (unsigned i = 0; i < 4; ++i)
			collision_grid::set_height(grid, i, 5.0f);
		event::push(out, ExternalSampleParticleCollisionEvent{&grid, 2.5f});
		const Vector3 line[4] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 1, 1}};
		// The points follow the event as payload. The size announced here must match the bytes
		// packed straight after the push, or the reader would look for the next record in the
		// wrong place. Two segments take the four points.
		event::push(out, ExternalDebugLinesEvent{2}, sizeof(line));
		stream::pack_bytes(out, line, sizeof(line));
		// The ids 11, 12 and 13 tell the queries apart in the answers; only 13 comes back.
		event::push(out, ExternalQueryCollisionEvent{11, 0, 0, 0, {0, 0, 1}, {0, 0, -1}});
		ExternalQueryVectorFieldEvent missing{12, 0, 0, IdString32("missing"), {-1, -1, -1}, {1, 1, 1}, 0};
		event::push(out, missing);
		// A field of one effect: (3, 0, 0) everywhere.
		VectorField* wind = w->vector_fields()->add(IdString32("wind"));
		// EffectConfig holds just a pointer and a length, so these bytes need a name of their own
		// to be still alive when the effect is added.
		const datagen::Bytes east = datagen::constant_vector_field(3, 0, 0);
		vector_field::EffectConfig effect;
		effect.resource = reinterpret_cast<const VectorLanguageResource*>(east.data());
		effect.resource_length = static_cast<unsigned>(east.size());
		vector_field::add(*wind, effect);
		// A position takes four floats, so the two make a payload of 32 bytes.
		const float positions[2][4] = {{0, 0, 0, 0}, {0.5f, 0.5f, 0, 0}};
		event::push(out, ExternalQueryVectorFieldEvent{13, 0, 0, IdString32("wind"), {-1, -1, -1}, {1, 1, 1}, 2},
		            sizeof(positions));
		stream::pack_bytes(out, positions, sizeof(positions));
		w->update(0.1f, 0.1f);
		// True in both runs: without physics the collision requests are thrown away, not kept for
		// a later update.
		EXPECT_TRUE(out.empty());
		namespace pwp = particle_world_packages;
		std::vector<std::pair<unsigned, const char*>> packages = world_events_particle_packages(w);
		// The grid is the render side's: its heights travel back in a package.
		for (unsigned i = 0; i < 4; ++i)
			EXPECT_EQ(5.0f, collision_grid::height(grid, i));
		unsigned grids = 0, planes = 0, channels = 0;
		for (const auto& [type, p] : packages) {
			if (type == pwp::SET_COLLISION_GRID) {
				++grids;
				const auto* g = reinterpret_cast<const pwp::CollisionGridPackage*>(p);
				EXPECT_EQ(&grid, g->grid);
				// 2 cells for four heights: the count is that of one side of the grid.
				ASSERT_EQ(2u, g->cells);
				for (unsigned i = 0; i < 4; ++i)
					EXPECT_EQ(collision_grid::EMPTY_HEIGHT, pwp::grid_heights(g)[i]);
			} else if (type == pwp::SET_COLLISION_PLANE) {
				++planes;
			} else if (type == pwp::SET_CHANNEL) {
				++channels;
				const auto* c = reinterpret_cast<const pwp::SetChannelPackage*>(p);
				EXPECT_EQ(13u, c->id);
				EXPECT_EQ(2u, c->n);
				EXPECT_EQ(3.0f, get_x(pwp::channel_values(c)[0]));
			}
		}
		EXPECT_EQ(with_physics ? 1u : 0u, grids);
		// Segment i is made of points 2i and 2i + 1, so segment 1 runs from (0, 1, 0) to line[3],
		// which is (0, 1, 1).
		const LineSegments& lines = w->permanent_lines()->line_segments();
		ASSERT_EQ(2u, lines.size());
		EXPECT_TRUE(test::vectors_near({0, 1, 1}, lines[1].p1));
		EXPECT_EQ(0xFFFFFF00u, lines[1].c);
		// Collision queries hit nothing in this physics world; only the existing field answers.
		EXPECT_EQ(0u, planes);
		EXPECT_EQ(1u, channels);
		// The permanent lines keep the particles' lines over later updates.
		w->update(0.1f, 0.1f);
		EXPECT_EQ(2u, w->permanent_lines()->line_segments().size());
	}
}

// The size of the answer follows the payload and not the claim: 32 bytes at 16 a position give 2
// values, where the event says 1000. Trusting the claim would mean reading far beyond the record.
TEST(WorldParticleEvents, a_field_query_cut_short_is_answered_for_the_positions_it_carries)
{
	WorldServices s;
	TestWorld w(s);
	ParticleWorld& pw = *w->particle_world();
	VectorField* wind = w->vector_fields()->add(IdString32("wind"));
	const datagen::Bytes east = datagen::constant_vector_field(3, 0, 0);
	vector_field::EffectConfig effect;
	effect.resource = reinterpret_cast<const VectorLanguageResource*>(east.data());
	effect.resource_length = static_cast<unsigned>(east.size());
	vector_field::add(*wind, effect);
	// It claims 1000 positions and carries 2.
	const float positions[2][4] = {{0, 0, 0, 0}, {0.5f, 0.5f, 0, 0}};
	EventStream& out = static_cast<particle_world_internal::ParticleWorldImplementation&>(pw).render_owned().external_events;
	// The first three numbers come back unchanged as the id, cloud and channel of the package,
	// which lets the asker match the answer to its request.
	event::push(out, ExternalQueryVectorFieldEvent{7, 1, 32, IdString32("wind"), {-1, -1, -1}, {1, 1, 1}, 1000},
	            sizeof(positions));
	stream::pack_bytes(out, positions, sizeof(positions));
	w->update(0.1f, 0.1f);
	namespace pwp = particle_world_packages;
	std::vector<std::pair<unsigned, const char*>> packages = world_events_particle_packages(w);
	ASSERT_EQ(1u, packages.size());
	ASSERT_EQ(unsigned(pwp::SET_CHANNEL), packages[0].first);
	const auto* r = reinterpret_cast<const pwp::SetChannelPackage*>(packages[0].second);
	EXPECT_EQ(7u, r->id);
	EXPECT_EQ(1u, r->cloud);
	EXPECT_EQ(32u, r->channel);
	EXPECT_EQ(2u, r->n);
	EXPECT_EQ(3.0f, get_x(pwp::channel_values(r)[1]));
}

TEST(WorldAnimationEvents, triggers_reach_their_units_after_the_walk)
{
	WorldServices s;
	TestWorld w(s);
	std::unique_ptr<SceneGraph> m = test::mold(1);
	RecordingFlow flows[] = {RecordingFlow("a"), RecordingFlow("b"), RecordingFlow("c")};
	// Each flow knows the three events, so a trigger delivered to the wrong unit would show in the
	// log instead of vanishing.
	for (RecordingFlow& f : flows)
		f.external("step").external("jump").external("land");
	Unit* a = w->spawn_unit(*m, matrix4x4_identity(), flows[0].get(), false);
	Unit* b = w->spawn_unit(*m, matrix4x4_identity(), flows[1].get(), false);
	Unit* c = w->spawn_unit(*m, matrix4x4_identity(), flows[2].get(), false);
	EventStream& events = w->animation_state_machines()->events();
	event::push(events, AnimationStateMachine::TriggerEvent{IdString32("step"), a});
	// A beat in the middle of the triggers raises no flow event and does not keep the later ones
	// from being handled.
	event::push(events, AnimationStateMachine::LogEvent{"beat", IdString32("one")});
	event::push(events, AnimationStateMachine::TriggerEvent{IdString32("jump"), b});
	event::push(events, AnimationStateMachine::TriggerEvent{IdString32("land"), c});
	// A unit destroyed earlier in the frame gets nothing; neither does one that
	// an earlier trigger of the same walk destroyed.
	w->destroy_unit(*a);
	FlowLog flow;
	// Destroys c from inside b's flow, in the middle of the update. Its trigger is in the stream
	// already, so the unit has to be looked up again when its turn comes.
	flow.on_line = [&](const std::string& line) {
		if (line == "b jump")
			w->destroy_unit(*c);
	};
	w->update(0.1f, 0.1f);
	EXPECT_EQ(std::vector<std::string>{"b jump"}, flow.lines);
	EXPECT_TRUE(events.empty());
}

TEST(WorldAnimationEvents, beats_are_logged_to_connected_tools)
{
	WorldServices s;
	TestWorld w(s);
	EventStream& events = w->animation_state_machines()->events();
	// Without a console server the log goes nowhere and the stream still empties.
	event::push(events, AnimationStateMachine::LogEvent{"footstep", IdString32("left")});
	w->update(0.1f, 0.1f);
	EXPECT_TRUE(events.empty());

	// Port 0 lets the system choose a free port; the tool then gets the real number from the
	// server's address.
	console_server::init(0);
	ConsoleServer& server = *console_server::get();
	test::LoopbackPeer tool = test::LoopbackPeer::connect_to(server.socket_address().port());
	// The server takes in connections only while it is updated, so it is updated on each try. A
	// beat sent before the client is counted would reach nobody.
	ASSERT_TRUE(test::eventually([&] {
		server.update();
		return !server.no_connected_clients();
	}));
	const IdString32 beat("left");
	// The beat travels as a JSON integer. Below 0x80000000 the id also fits a signed 32-bit
	// number, so the value read back can be compared directly.
	ASSERT_LT(beat.id(), 0x80000000u);
	event::push(events, AnimationStateMachine::LogEvent{"footstep", beat});
	w->update(0.1f, 0.1f);
	// Server and tool share this thread, so the callback has to keep the server going while the
	// tool waits for its message.
	const std::string json = tool.read_json_holding("animation_log", [&] { server.update(); }, 20000);
	// Comes before the checks of the message, because a failing ASSERT returns at once and would
	// leave the server up for later tests. The server reference must not be used from here on.
	console_server::shutdown();
	DynamicConfigValue message(memory_globals::default_allocator());
	// parse returns null on success; otherwise the received text is printed with the failure.
	ASSERT_EQ(nullptr, sjson::parse(Buffer(json.data(), static_cast<unsigned>(json.size())), message)) << json;
	// The || is the config value's own operator: it yields the string, or the given default if
	// there is none, so the comparison still gets a string when the field is missing.
	EXPECT_STREQ("animation_log", message["type"] || "");
	EXPECT_STREQ("footstep", message["event_type"] || "");
	ASSERT_TRUE(message["beat"].is_integer()) << json;
	EXPECT_EQ(beat.id(), static_cast<unsigned>(message["beat"].to_integer_unsafe()));
	EXPECT_TRUE(events.empty());
}

namespace {

// The graph the flow-event tests post into: delay nodes 1 to 22 whose out
// sides print "<tag> <node>:0"; node 20 also runs node 22, which waits 0 s.
RecordingFlow posting_flow(const char* tag)
{
	RecordingFlow f(tag);
	for (unsigned n = 1; n <= 22; ++n)
		f.source(n, kinds::DELAY);
	f.chain(20, 22);
	return f;
}

// A world with one unit and a log, for tests that queue flow events and check which nodes ran and
// in what order. The members are built in the order they are declared, and that order matters: the
// database packs level_flow, the services take the database's address, the materials and the world
// need the services, and the unit needs the world and unit_flow.
struct FlowWorld {
	FlowWorld()
	    : unit_flow(posting_flow("u")), level_flow(posting_flow("level")), db(nested_levels(level_flow)), s(3, &db),
	      materials(s.rm), w(s),
	      unit(w->spawn_unit(*test::mold(1), matrix4x4_identity(), unit_flow.get(), false))
	{
	}
	// A delay of 0 goes to the immediate events, a longer one to the delayed events. The context
	// ties the event to its unit, so it is dropped if the unit is destroyed before it runs.
	void post(Unit* u, float delay, unsigned short node)
	{
		flow::TriggerContext tc;
		u->fill(tc);
		w->queue_flow_event(delay, tc, make_flow_event(node, 0));
	}
	void post(Level* level, float delay, unsigned short node)
	{
		flow::TriggerContext tc;
		level->fill(tc);
		w->queue_flow_event(delay, tc, make_flow_event(node, 0));
	}
	// Turns lines into node numbers: "level 2:0" gives 2, since stoul starts after the space and
	// stops at the colon. The tag is lost, so a test gives events of different owners different
	// nodes.
	std::vector<unsigned> fired() const
	{
		std::vector<unsigned> out;
		for (const std::string& line : log.lines)
			out.push_back(static_cast<unsigned>(std::stoul(line.substr(line.find(' ') + 1))));
		return out;
	}

	// "levels/inner" holds "levels/innermost"; both run the level flow.
	static datagen::LooseDatabase nested_levels(RecordingFlow& flow)
	{
		datagen::LooseDatabase db = test::editor_material_database();
		test::add_level(db, "levels/innermost", test::level_with_flow(flow.blob()));
		datagen::LevelRecord inner = test::level_with_flow(flow.blob());
		inner.nested_levels = {{1, datagen::id64("levels/innermost")}};
		test::add_level(db, "levels/inner", inner);
		return db;
	}

	RecordingFlow unit_flow;
	RecordingFlow level_flow;
	datagen::LooseDatabase db;
	WorldServices s;
	test::EditorMaterials materials;
	TestWorld w;
	Unit* unit;
	FlowLog log;
};

}  // namespace

// The wait is the delay divided by the unit's time scale: 0.5 is due after 0.25 at scale 2 and
// after 1.0 at scale 0.5. A scale of 0 leaves the delay at 0.5 instead of dividing by zero.
TEST(WorldFlowEvents, delays_are_scaled_by_the_units_time_scale_and_run_strictly_after)
{
	struct Case {
		float timescale;
		float due;
	} cases[] = {{2.0f, 0.25f}, {0.0f, 0.5f}, {0.5f, 1.0f}};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.timescale);
		FlowWorld f;
		f.unit->set_timescale(c.timescale);
		f.post(f.unit, 0.5f, 1);
		f.post(f.unit, 0.0f, 2);
		EXPECT_EQ(1u, f.w->num_delayed_flow_events());
		EXPECT_EQ(1u, f.w->num_immediate_flow_events());
		// 0.25, 0.5 and 1.0 are exact as floats, so the clock lands precisely on the due time.
		// With a value such as 0.1, rounding could decide whether the event runs.
		f.w->update(c.due, c.due);
		// The immediate event ran; the delayed one is due at exactly now and waits.
		EXPECT_EQ(std::vector<unsigned>{2}, f.fired());
		f.w->update(0.01f, 0.01f);
		EXPECT_EQ((std::vector<unsigned>{2, 1}), f.fired());
		EXPECT_EQ(0u, f.w->num_delayed_flow_events());
	}
}

TEST(WorldFlowEvents, events_of_destroyed_units_are_dropped_level_events_always_run)
{
	FlowWorld f;
	test::LoadedLevel resource(test::level_with_flow(f.level_flow.blob()));
	Level* level = f.w->load_level(resource.resource, matrix4x4_identity(), IdString64("level"));
	Unit* doomed = f.w->spawn_unit(*test::mold(1), matrix4x4_identity(), f.unit_flow.get(), false);
	f.post(doomed, 0.1f, 1);
	f.post(level, 0.1f, 2);
	f.post(f.unit, 0.1f, 3);
	f.w->destroy_unit(*doomed);
	f.w->update(0.2f, 0.2f);
	std::vector<unsigned> fired = f.fired();
	// The events share one delay, so the test sorts them and does not depend on the order in which
	// they ran.
	std::sort(fired.begin(), fired.end());
	EXPECT_EQ((std::vector<unsigned>{2, 3}), fired);
	// The level reads its resource when it goes: before the resource does.
	f.w->destroy_level(*level);
}

TEST(WorldFlowEvents, delayed_events_run_in_due_order_immediate_ones_in_posting_order)
{
	FlowWorld f;
	// Node 10 + i waits delays[i], so by due time they run as 11 (0.1), 13 (0.2), 12 (0.3), 10
	// (0.4), 14 (0.5).
	const float delays[] = {0.4f, 0.1f, 0.3f, 0.2f, 0.5f};
	for (unsigned i = 0; i < 5; ++i)
		f.post(f.unit, delays[i], static_cast<unsigned short>(10 + i));
	// Node 20 runs node 22, a delay of 0: the event it posts runs in the same
	// loop, after those posted before it.
	f.post(f.unit, 0.0f, 20);
	f.post(f.unit, 0.0f, 21);
	f.w->update(1.0f, 1.0f);
	// Delayed events that are due run before the immediate ones, even though those asked for no
	// wait. Node 22 comes last because it is posted only while 20 runs.
	EXPECT_EQ((std::vector<unsigned>{11, 13, 12, 10, 14, 20, 21, 22}), f.fired());
}

// Nodes 1 to 3 belong to the outer and the innermost level and go with them. The unit's events
// were posted after and lie between them in due time, so the removal must keep the rest in order:
// 5 (0.1), 6 (0.25), 4 (0.4).
TEST(WorldFlowEvents, destroying_a_level_removes_the_events_of_every_nested_level)
{
	FlowWorld f;
	// Loaded ahead of the outer level, whose record names "levels/inner" only by id.
	test::LoadedResources levels(f.s.rm, {"levels/innermost", "levels/inner"});
	datagen::LevelRecord outer = test::level_with_flow(f.level_flow.blob());
	outer.nested_levels = {{1, datagen::id64("levels/inner")}};
	test::LoadedLevel resource(outer);
	Level* level = f.w->load_level(resource.resource, matrix4x4_identity(), IdString64("outer"));
	Level* deepest = level->nested_level(0)->nested_level(0);
	f.post(level, 0.3f, 1);
	f.post(deepest, 0.2f, 2);
	f.post(deepest, 0.0f, 3);
	f.post(f.unit, 0.4f, 4);
	f.post(f.unit, 0.1f, 5);
	f.post(f.unit, 0.25f, 6);
	f.w->destroy_level(*level);
	EXPECT_FALSE(f.w->has_level(*level));
	EXPECT_EQ(3u, f.w->num_delayed_flow_events());
	EXPECT_EQ(0u, f.w->num_immediate_flow_events());
	f.w->update(1.0f, 1.0f);
	EXPECT_EQ((std::vector<unsigned>{5, 6, 4}), f.fired());
}

TEST(WorldFlowEvents, a_unit_whose_flow_reloads_loses_its_queued_events)
{
	FlowWorld f;
	Unit* other = f.w->spawn_unit(*test::mold(1), matrix4x4_identity(), f.unit_flow.get(), false);
	f.post(f.unit, 0.3f, 1);
	f.post(other, 0.1f, 2);
	f.post(f.unit, 0.2f, 3);
	f.post(other, 0.4f, 4);
	f.post(f.unit, 0.0f, 5);
	// Only this call can have removed 1, 3 and 5, as f.unit is not reloaded on its own until
	// later. Event 6 is posted afterwards and falls to the other unit's own reload.
	f.w->reload_flow();
	f.post(other, 0.0f, 6);
	other->reload_flow();
	EXPECT_EQ(0u, f.w->num_delayed_flow_events() + f.w->num_immediate_flow_events());
	f.post(other, 0.2f, 7);
	f.post(f.unit, 0.1f, 8);
	// Removes 8, which would have run first at 0.1, and leaves 7: a unit's reload touches only its
	// own events.
	f.unit->reload_flow();
	f.w->update(1.0f, 1.0f);
	EXPECT_EQ(std::vector<unsigned>{7}, f.fired());
}

// Each switch has an event of its own. With both on, the plain one is raised before the editor
// one; with both off, spawning is silent.
TEST(WorldFlowEvents, spawning_raises_the_unit_spawned_events_of_the_flows_switched_on)
{
	struct Case {
		bool flow;
		bool editor;
		std::vector<std::string> lines;
	} cases[] = {{true, false, {"u unit_spawned"}},
	             {true, true, {"u unit_spawned", "u unit_spawned_editor"}},
	             {false, true, {"u unit_spawned_editor"}},
	             {false, false, {}}};
	for (const Case& c : cases) {
		RecordingFlow graph("u");
		graph.external("unit_spawned").external("unit_spawned_editor");
		WorldServices s;
		TestWorld w(s);
		w->set_flow_enabled(c.flow);
		w->set_editor_flow_enabled(c.editor);
		FlowLog flow;
		Unit* spawned = w->spawn_unit(*test::mold(1), matrix4x4_identity(), graph.get(), true);
		// Neither of the next two spawns adds a line: this one asks for no spawn event, and the
		// one after it has no flow graph to raise it in.
		w->spawn_unit(*test::mold(1), matrix4x4_identity(), graph.get(), false);
		w->spawn_unit(*test::mold(1), matrix4x4_identity(), nullptr, true);
		EXPECT_EQ(c.lines, flow.lines);
		// The unit-spawned node holds the unit that was spawned.
		if (!c.lines.empty()) {
			// Also reached when only editor flow is on, so the node must hold the unit in that
			// case too.
			flow::TriggerContext tc;
			spawned->fill(tc);
			const FlowResource& fr = *graph.get();
			EXPECT_EQ(spawned->reference(), graph.record<UnitReference>(tc, fr.num_nodes - 3));
		}
	}
}
