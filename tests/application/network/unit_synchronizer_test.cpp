// Units tied to game objects across three peers over loopback: the owner's
// unit appears frozen on the others at its pose, follows it and goes with its
// object; a migration swaps the owned and the remote unit on both sides; the
// objects a synchronizer must leave alone get no unit.

#include "application/network/unit_synchronizer.h"

#include "application/network/game_session.h"
#include "application/network/i_synchronizer.h"
#include "application/network/datagram_header.h"
#include "application/network/field_codec.h"
#include "application/network/message_type.h"
#include "application/network/replay/replay_session.h"
#include "tools/datagen/network_config_writer.h"
#include "application/world/unit_resource.h"
#include "engine/physics/actor_connector.h"
#include "foundation/math/quaternion.h"
#include "tests/application/network/session_nodes.h"
#include "tests/application/world/unit_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include <unistd.h>

namespace kelvaron {

namespace unit_synchronizer_test_file {

constexpr PeerId SA = 0xA, SB = 0xB, SC = 0xC;

// "body": the four synchronized fields and a health; "flat": a synchronizer
// id and a unit name but no pose, which no synchronizer can place.
datagen::NetworkConfigRecord synchronized_config()
{
	datagen::NetworkConfigRecord c;
	c.network_type = PEER_TO_PEER;
	datagen::NetParameterRecord pos = datagen::net_float("pos", -1e7f, 1e7f, 32);
	pos.type = datagen::NET_VECTOR3;
	pos.interpolated = 1;
	pos.interpolation_threshold = 1000.0f;
	datagen::NetParameterRecord rot{"rot", datagen::NET_QUATERNION, 98};
	rot.interpolated = 1;
	rot.interpolation_threshold = 1000.0f;
	c.parameters = {pos, rot, {"name", datagen::NET_RESOURCE_ID, 64}, {"sid", datagen::NET_INT, 32}, {"hp", datagen::NET_INT, 16}};
	datagen::NetObjectRecord body;
	body.name = "body";
	body.fields = {{"health", 4}, {"position", 0}, {"rotation", 1}, {"unit_name", 2}, {"synchronizer_id", 3}};
	datagen::NetObjectRecord flat;
	flat.name = "flat";
	flat.fields = {{"unit_name", 2}, {"synchronizer_id", 3}};
	c.objects = {body, flat};
	return c;
}

// "units/marker": a root and an arm; "units/crate": a root with a dynamic
// body, a child and a node with no parent.
datagen::LooseDatabase unit_database()
{
	datagen::UnitResourceDesc marker = test::three_node_unit();
	marker.nodes.pop_back();
	datagen::UnitResourceDesc crate = test::three_node_unit();
	crate.nodes[2] = datagen::scene_node({0, 0, 3}, {0, 0, 3}, datagen::LINK_NONE, 0, datagen::id32("loose"));
	crate.actors = {datagen::actor_record_on("body", "root", "dynamic")};
	datagen::LooseDatabase db;
	db.resources.push_back({datagen::id64("unit"), datagen::id64("units/marker"), {{0, datagen::unit_resource(marker), {}}}});
	db.resources.push_back({datagen::id64("unit"), datagen::id64("units/crate"), {{0, datagen::unit_resource(crate), {}}}});
	return db;
}

struct Body {
	int health;
	Vector3 position;
	Quaternion rotation;
	uint64_t unit_name;
	unsigned synchronizer_id;
};
static_assert(sizeof(Body) == 4 + 12 + 16 + 8 + 4 + 4, "the data block of a body, padded to 8");

// Three peers of one session, each with its own world for the units.
struct SyncedPeers {
	SyncedPeers()
	    : db(unit_database()), services(1, &db), statistics(memory_globals::default_allocator(), services.profiler),
	      config(test::load_network_config(synchronized_config()))
	{
		statistics::make_thread_statistics(memory_globals::default_allocator(), statistics);
		const IdString64 type("unit");
		services.rm.register_type(type)
		    .load(&unit_resource::load, &unit_resource::destroy)
		    .resource_lookup(&unit_resource::resource_lookup);
		for (const char* name : {"units/marker", "units/crate"})
			services.rm.load(IdString32(), type, IdString64(name), nullptr);
		services.rm.flush();
		for (PeerId id : {SA, SB, SC}) {
			worlds.push_back(std::make_unique<test::TestWorld>(services));
			nodes.push_back(std::make_unique<test::Node>(services.jobs, *config, id));
			nodes.back()->session().unit_synchronizer()->set_world(**worlds.back());
		}
		for (auto& x : nodes)
			for (auto& y : nodes)
				if (x != y)
					x->knows(*y);
		GameSession& host = session(SA);
		host.make_game_session_host();
		host.add_peer(SB);
		host.add_peer(SC);
		EXPECT_TRUE(run_until([&] { return session(SB).num_peers() == 3 && session(SC).num_peers() == 3; }));
	}
	~SyncedPeers()
	{
		// The sessions go before the worlds their synchronizers point into.
		nodes.clear();
		worlds.clear();
		services.rm.unload(IdString64("unit"), IdString64("units/marker"), nullptr);
		services.rm.unload(IdString64("unit"), IdString64("units/crate"), nullptr);
		statistics::delete_thread_statistics(memory_globals::default_allocator());
	}

	GameSession& session(PeerId id) { return nodes[id - SA]->session(); }
	IUnitSynchronizer& sync(PeerId id) { return *session(id).unit_synchronizer(); }
	UnitSynchronizer& live_sync(PeerId id) { return static_cast<UnitSynchronizer&>(sync(id)); }
	World& world(PeerId id) { return **worlds[id - SA]; }
	unsigned type(const char* name) { return lookup_game_object(config.get(), IdString32(name)) - &config->objects[0]; }

	// One frame of every peer: its session, then its world.
	void frame()
	{
		for (unsigned i = 0; i < nodes.size(); ++i) {
			nodes[i]->frame();
			(*worlds[i])->update(0.02f, 0.02f);
		}
		clock.advance(0.02f);
		std::this_thread::sleep_for(std::chrono::microseconds(300));
	}
	template <class F>
	bool run_until(F done)
	{
		const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
		for (;;) {
			frame();
			if (done())
				return true;
			if (std::chrono::steady_clock::now() > until)
				return false;
		}
	}
	void run_for(unsigned frames)
	{
		for (unsigned i = 0; i < frames; ++i)
			frame();
	}
	// The object's data on a peer; zeros when it has none.
	Body body(PeerId on, unsigned id)
	{
		unsigned t = 0;
		const char* d = session(on).game_object(id, t);
		Body b{};
		if (d)
			memcpy(&b, d, sizeof(b));
		return b;
	}

	test::ManualClock clock;
	datagen::LooseDatabase db;
	test::WorldServices services;
	test::ScopedErrorContextStack error_contexts;
	Statistics statistics;
	test::ConfigPtr config;
	std::vector<std::unique_ptr<test::TestWorld>> worlds;
	std::vector<std::unique_ptr<test::Node>> nodes;
};

Matrix4x4 pose(const Quaternion& q, const Vector3& p) { return matrix4x4(q, p); }

bool near(const Vector3& a, const Vector3& b) { return length(a - b) < 1e-4f; }

// Whether `u` still stands in its world.
bool in_world(World& w, const Unit* u)
{
	for (unsigned i = 0; i < w.num_units(); ++i)
		if (w.unit(static_cast<int>(i)) == u)
			return true;
	return false;
}

// A datagram of the recorded session 7: header, then reliable and unreliable parts.
datagen::Bytes recorded_datagram(unsigned packet, const std::string& reliable, const std::string& unreliable = "")
{
	char buffer[Datagram::MTU] = {};
	NetworkBitStream out(buffer, sizeof(buffer));
	pack_header(out, DatagramHeader{7, packet, 0, static_cast<unsigned>(reliable.size()), 0});
	const std::string d = std::string(buffer, DatagramHeader::BYTES) + reliable + unreliable;
	return datagen::Bytes(d.begin(), d.end());
}

// A CREATE of a "body" owned by `owner`.
std::string body_create(const NetworkConfig& nc, unsigned type, unsigned id, PeerId owner, const Body& b)
{
	return test::create_object_message(nc, type, id, owner, reinterpret_cast<const char*>(&b));
}

struct Destroyed {
	std::vector<unsigned> ids;
	static void on_action(void* data, unsigned id, int event, PeerId)
	{
		if (event == GAME_OBJECT_DESTROYED)
			(*static_cast<Destroyed**>(data))->ids.push_back(id);
	}
};

}  // namespace unit_synchronizer_test_file

using namespace unit_synchronizer_test_file;

TEST(UnitSynchronizer, an_owners_unit_appears_frozen_on_the_other_peers_follows_it_and_goes_with_its_object)
{
	SyncedPeers m;
	m.session(SB).set_stats_update_interval(1000.0f);
	const Quaternion turn = quaternion(Vector3{0, 0, 1}, 0.5f);
	Unit* mine = m.sync(SA).spawn_unit(IdString64("units/marker"), pose(turn, {1, 2, 3}), m.type("body"));
	ASSERT_NE(nullptr, mine);
	const unsigned id = m.sync(SA).unit_to_game_object_id(*mine);
	EXPECT_EQ(mine, m.sync(SA).game_object_id_to_unit(id));
	// The object carries the pose, the name and the synchronizer, nothing else.
	const Body made = m.body(SA, id);
	EXPECT_TRUE(near(Vector3{1, 2, 3}, made.position));
	EXPECT_NEAR(1.0f, std::fabs(dot(turn, made.rotation)), 1e-5f);
	EXPECT_EQ(IdString64("units/marker").id(), made.unit_name);
	EXPECT_EQ(0u, made.synchronizer_id);
	EXPECT_EQ(0, made.health);

	ASSERT_TRUE(m.run_until([&] { return m.sync(SB).game_object_id_to_unit(id) && m.sync(SC).game_object_id_to_unit(id); }));
	std::vector<Unit*> copies;
	for (PeerId peer : {SB, SC}) {
		Unit* copy = m.sync(peer).game_object_id_to_unit(id);
		copies.push_back(copy);
		EXPECT_EQ(id, m.sync(peer).unit_to_game_object_id(*copy));
		EXPECT_TRUE(m.live_sync(peer).owned_units().empty());
		EXPECT_EQ(IdString64("units/marker"), copy->resource()->name());
		EXPECT_TRUE(near(Vector3{1, 2, 3}, translation(copy->scene_graph().world(0))));
		EXPECT_NEAR(1.0f, std::fabs(dot(turn, quaternion(copy->scene_graph().world(0)))), 1e-5f);
	}
	// A unit that stands still sends nothing.
	m.run_for(10);
	auto updates = [&] { return m.session(SB).download_object_type_stats()->running_total("update game object"); };
	EXPECT_EQ(0u, updates());

	// Moved on its owner: the pose travels and both copies follow it.
	const Quaternion other = quaternion(Vector3{1, 0, 0}, -0.25f);
	mine->scene_graph().set_world_and_local(0, pose(other, {5, 0, -2}));
	m.world(SA).set_anim_moving(*mine, 1);
	ASSERT_TRUE(m.run_until([&] {
		for (Unit* c : copies)
			if (!near(Vector3{5, 0, -2}, translation(c->scene_graph().world(0))))
				return false;
		return true;
	}));
	EXPECT_GT(updates(), 0u);
	for (Unit* c : copies) {
		EXPECT_NEAR(1.0f, std::fabs(dot(other, quaternion(c->scene_graph().world(0)))), 1e-4f);
		// The world keeps updating its nodes while the pose may still move.
		EXPECT_TRUE(c->is_moving());
	}

	// Only the owner's synchronizer destroys the object.
	m.sync(SB).destroy_unit(*copies[0]);
	EXPECT_TRUE(in_world(m.world(SB), copies[0]));
	EXPECT_TRUE(m.session(SB).has_game_object(id));

	// Two more owned units; the first one goes, and the two left are still
	// written when they move, for the owned list closed over the hole.
	Unit* second = m.sync(SA).spawn_unit(IdString64("units/marker"), matrix4x4_identity(), m.type("body"));
	Unit* third = m.sync(SA).spawn_unit(IdString64("units/marker"), matrix4x4_identity(), m.type("body"));
	const unsigned id2 = m.sync(SA).unit_to_game_object_id(*second), id3 = m.sync(SA).unit_to_game_object_id(*third);
	m.sync(SA).destroy_unit(*mine);
	EXPECT_FALSE(in_world(m.world(SA), mine));
	EXPECT_FALSE(m.session(SA).has_game_object(id));
	EXPECT_EQ(0u, m.sync(SA).unit_to_game_object_id(*mine));
	EXPECT_EQ(2u, m.live_sync(SA).owned_units().size());
	ASSERT_TRUE(m.run_until([&] { return !m.session(SB).has_game_object(id) && !m.session(SC).has_game_object(id); }));
	EXPECT_FALSE(in_world(m.world(SB), copies[0]));
	EXPECT_FALSE(in_world(m.world(SC), copies[1]));
	EXPECT_EQ(nullptr, m.sync(SB).game_object_id_to_unit(id));
	second->scene_graph().set_world_and_local(0, pose(quaternion_identity(), {0, 7, 0}));
	third->scene_graph().set_world_and_local(0, pose(quaternion_identity(), {0, 0, 9}));
	m.world(SA).set_anim_moving(*second, 1);
	m.world(SA).set_anim_moving(*third, 1);
	ASSERT_TRUE(m.run_until([&] {
		return near(Vector3{0, 7, 0}, m.body(SC, id2).position) && near(Vector3{0, 0, 9}, m.body(SC, id3).position);
	}));

	// Told that an owned object went, the synchronizer forgets its unit too:
	// frames later, with the unit freed by its world, it is not written.
	m.sync(SA).game_object_callback(id2, GAME_OBJECT_DESTROYED);
	EXPECT_EQ(1u, m.live_sync(SA).owned_units().size());
	EXPECT_EQ(nullptr, m.sync(SA).game_object_id_to_unit(id2));
	m.world(SA).set_anim_moving(*third, 5);
	m.run_for(5);
}

TEST(UnitSynchronizer, a_migration_swaps_the_owned_and_the_remote_unit_on_both_sides)
{
	SyncedPeers m;
	Unit* mine = m.sync(SA).spawn_unit(IdString64("units/crate"), pose(quaternion_identity(), {0, 0, 4}), m.type("body"));
	ASSERT_NE(nullptr, mine);
	ASSERT_NE(nullptr, mine->actor(0));
	EXPECT_TRUE(mine->actor(0)->is_physical());
	const unsigned id = m.sync(SA).unit_to_game_object_id(*mine);
	ASSERT_TRUE(m.run_until([&] { return m.sync(SB).game_object_id_to_unit(id) && m.sync(SC).game_object_id_to_unit(id); }));
	Unit* on_b = m.sync(SB).game_object_id_to_unit(id);
	Unit* on_c = m.sync(SC).game_object_id_to_unit(id);
	for (Unit* copy : {on_b, on_c}) {
		// Frozen: its body only follows, and the parentless node hangs on the root.
		ASSERT_NE(nullptr, copy->actor(0));
		EXPECT_TRUE(copy->actor(0)->is_kinematic());
		EXPECT_EQ(SceneGraph::INTERNAL, copy->scene_graph().parent(2).type);
		EXPECT_EQ(0, copy->scene_graph().parent(2).index);
		EXPECT_TRUE(near(Vector3{0, 0, 3}, translation(copy->scene_graph().world(2)) - Vector3{0, 0, 4}));
	}

	m.session(SA).migrate_game_object(id, SB, m.nodes[0]->action());
	// Away from the owner: its simulated unit is replaced by a frozen one at
	// the object's pose.
	Unit* now_a = m.sync(SA).game_object_id_to_unit(id);
	ASSERT_NE(nullptr, now_a);
	EXPECT_TRUE(near(m.body(SA, id).position, translation(now_a->scene_graph().world(0))));
	EXPECT_NE(mine, now_a);
	EXPECT_FALSE(in_world(m.world(SA), mine));
	EXPECT_EQ(0u, m.sync(SA).unit_to_game_object_id(*mine));
	EXPECT_TRUE(now_a->actor(0)->is_kinematic());
	EXPECT_TRUE(m.live_sync(SA).owned_units().empty());

	ASSERT_TRUE(m.run_until([&] { return m.session(SB).owns(id); }));
	// To the new owner: the frozen copy gives way to a simulated unit.
	Unit* now_b = m.sync(SB).game_object_id_to_unit(id);
	ASSERT_NE(nullptr, now_b);
	EXPECT_NE(on_b, now_b);
	EXPECT_FALSE(in_world(m.world(SB), on_b));
	EXPECT_TRUE(now_b->actor(0)->is_physical());
	ASSERT_EQ(1u, m.live_sync(SB).owned_units().size());
	EXPECT_EQ(now_b, m.live_sync(SB).owned_units()[0]);
	EXPECT_EQ(id, m.sync(SB).unit_to_game_object_id(*now_b));
	// The third peer saw only a new owner: its copy stays.
	EXPECT_EQ(on_c, m.sync(SC).game_object_id_to_unit(id));
	// B's unit is the one the others follow now: it falls, and so do they.
	const float a_z = translation(now_a->scene_graph().world(0)).z;
	const float c_z = translation(on_c->scene_graph().world(0)).z;
	ASSERT_TRUE(m.run_until([&] {
		return translation(now_a->scene_graph().world(0)).z < a_z - 1.0f &&
		       translation(on_c->scene_graph().world(0)).z < c_z - 1.0f;
	}));
	EXPECT_LT(m.body(SB, id).position.z, c_z - 1.0f);
}

// Objects another peer made that no unit of this synchronizer may stand for:
// they arrive as objects and nothing is spawned, without an assertion.
TEST(UnitSynchronizer, objects_it_cannot_or_must_not_place_get_no_unit)
{
	SyncedPeers m;
	const unsigned units_before = m.world(SB).num_units();
	struct Case {
		const char* what;
		const char* type;
		unsigned synchronizer;
		const char* unit;
	};
	const Case cases[] = {
	    {"another synchronizer's", "body", 7, "units/marker"},
	    {"a unit this peer never loaded", "body", 0, "units/ghost"},
	    {"a type without a pose", "flat", 0, "units/marker"},
	};
	std::vector<unsigned> ids;
	for (const Case& c : cases) {
		char data[64] = {};
		const GameObjectConfig& goc = m.config->objects[m.type(c.type)];
		set_synchronizer_id(*m.config, goc, data, c.synchronizer);
		const uint64_t name = IdString64(c.unit).id();
		memcpy(data + field_offset(*m.config, goc, field_index(goc, IdString32("unit_name"))), &name, sizeof(name));
		ids.push_back(m.session(SA).create_game_object(m.type(c.type), data));
	}
	ASSERT_TRUE(m.run_until([&] {
		for (unsigned id : ids)
			if (!m.session(SB).has_game_object(id))
				return false;
		return true;
	}));
	for (unsigned i = 0; i < ids.size(); ++i)
		EXPECT_EQ(nullptr, m.sync(SB).game_object_id_to_unit(ids[i])) << cases[i].what;
	EXPECT_EQ(units_before, m.world(SB).num_units());
	// The field readers agree: no synchronizer id reads as the largest.
	const GameObjectConfig& body = m.config->objects[m.type("body")];
	EXPECT_TRUE(synchronized_fields(*m.config, body).usable);
	EXPECT_FALSE(synchronized_fields(*m.config, m.config->objects[m.type("flat")]).usable);
	char data[64] = {};
	EXPECT_EQ(0u, synchronizer_id(*m.config, body, data));
	set_synchronizer_id(*m.config, body, data, 3);
	EXPECT_EQ(3u, synchronizer_id(*m.config, body, data));
}

// The host may announce objects with any id and took every id of B's prefix:
// no object can stand for a unit B spawns, so the unit is not kept.
TEST(UnitSynchronizer, a_unit_no_object_can_stand_for_is_not_spawned)
{
	SyncedPeers m;
	const unsigned flat = m.type("flat");
	const char data[64] = {};
	IConnection& host = m.nodes[0]->connection();
	// 24 bytes each, 32 to a reliable message.
	for (unsigned first = 1024; first < 2048; first += 32) {
		std::string batch;
		for (unsigned id = first; id < first + 32; ++id)
			batch += test::create_object_message(*m.config, flat, id, SA, data);
		host.send_reliable(SB, batch.data(), static_cast<unsigned>(batch.size()));
		ASSERT_TRUE(m.run_until([&] { return m.session(SB).has_game_object(first + 31); }));
	}
	ASSERT_EQ(0u, m.session(SB).free_postfixes());
	const unsigned units_before = m.world(SB).num_units();
	EXPECT_EQ(nullptr, m.sync(SB).spawn_unit(IdString64("units/marker"), matrix4x4_identity(), m.type("body")));
	EXPECT_EQ(units_before, m.world(SB).num_units());
	EXPECT_EQ(0u, m.session(SB).num_server_objects());
}

// A replay shows every object of its synchronizer as a frozen unit, whoever
// owned it: a recorded migration leaves the unit as it is, an object of
// another synchronizer gets none, and a rewind takes the units away.
TEST(UnitSynchronizer, a_replay_keeps_frozen_units_for_its_objects_until_it_rewinds)
{
	SyncedPeers m;
	const NetworkConfig& nc = *m.config;
	const unsigned body = m.type("body");
	const uint64_t crate = IdString64("units/crate").id(), marker = IdString64("units/marker").id();
	const Quaternion still = quaternion_identity();
	// B hosts, the recorded peer second in its list.
	const std::string creates = test::peers_message(5, {SB, SA}) +
	                            body_create(nc, body, 1025, SB, Body{0, {1, 2, 3}, still, crate, 0}) +
	                            body_create(nc, body, 1026, SB, Body{0, {0, 0, 0}, still, marker, 7}) +
	                            body_create(nc, body, 1027, SB, Body{0, {4, 0, 0}, still, marker, 0});
	// 1025 migrates to the recorded peer; 1027's position moves to (4, 5, 0).
	char buffer[64] = {};
	NetworkBitStream out(buffer, sizeof(buffer));
	pack<unsigned char>(out, MIGRATE_GAME_OBJECT_PACKET);
	pack_bits(out, 1025, 16);
	pack_bits(out, 0, 1);
	pack_complete_byte(out);
	pack<unsigned long long>(out, SA);
	pack<unsigned short>(out, 1);
	const std::string migrate(buffer, size(out));
	NetworkBitStream up(buffer, sizeof(buffer));
	pack<unsigned char>(up, UPDATE_GAME_OBJECT_PACKET);
	pack_bits(up, 1027, 16);
	pack_bits(up, body, 1);
	pack_bits(up, 1u << 1, 5);
	const Body moved{0, {4, 5, 0}, still, marker, 0};
	pack_game_object_field(nc, nc.objects[body], 1, reinterpret_cast<const char*>(&moved), nullptr, up);
	pack_complete_byte(up);
	const std::string update(buffer, size(up));

	datagen::Bytes dump = datagen::kvnd_header(SA, 0);
	datagen::put_bytes(dump, datagen::kvnd_config(synchronized_config()));
	datagen::put_bytes(dump, datagen::kvnd_endpoint_create(SB, "b"));
	datagen::put_bytes(dump, datagen::kvnd_sent(SB, datagen::Bytes{0, 7}));
	datagen::put_bytes(dump, datagen::kvnd_received(SB, datagen::Bytes{1, 9}));
	datagen::put_bytes(dump, datagen::kvnd_received(SB, recorded_datagram(0, creates)));
	datagen::put_bytes(dump, datagen::kvnd_frame(1.0f));
	datagen::put_bytes(dump, datagen::kvnd_received(SB, recorded_datagram(1, migrate, update)));
	const std::string path = testing::TempDir() + "net92_units_" + std::to_string(::getpid()) + ".kvnd";
	FILE* f = fopen(path.c_str(), "wb");
	ASSERT_NE(nullptr, f);
	fwrite(dump.data(), 1, dump.size(), f);
	fclose(f);

	ReplaySession replay(path.c_str());
	IUnitSynchronizer& sync = *replay.unit_synchronizer();
	sync.set_world(m.world(SA));
	Destroyed destroyed;
	Callback32 none, action(&Destroyed::on_action, &destroyed);
	replay.update_receive(0.5f, none, action);
	Unit* moving = sync.game_object_id_to_unit(1025);
	Unit* stays = sync.game_object_id_to_unit(1027);
	ASSERT_NE(nullptr, moving);
	ASSERT_NE(nullptr, stays);
	EXPECT_EQ(nullptr, sync.game_object_id_to_unit(1026));
	EXPECT_TRUE(moving->actor(0)->is_kinematic());
	EXPECT_EQ(SceneGraph::INTERNAL, moving->scene_graph().parent(2).type);
	EXPECT_EQ(1027u, sync.unit_to_game_object_id(*stays));
	EXPECT_EQ(nullptr, sync.spawn_unit(IdString64("units/marker"), matrix4x4_identity(), body));
	// An id without a unit changes nothing.
	const unsigned other = 1026;
	sync.update_interpolations(0.0f, &other, 1);

	for (int i = 0; i < 30; ++i) {
		replay.update_receive(0.1f, none, action);
		m.world(SA).update(0.1f, 0.1f);
	}
	EXPECT_TRUE(replay.owns(1025));
	EXPECT_EQ(moving, sync.game_object_id_to_unit(1025));
	EXPECT_TRUE(moving->actor(0)->is_kinematic());
	EXPECT_TRUE(near(Vector3{4, 5, 0}, translation(stays->scene_graph().world(0))));

	replay.rewind(action);
	EXPECT_EQ((std::vector<unsigned>{1027, 1026, 1025}), destroyed.ids);
	EXPECT_FALSE(in_world(m.world(SA), moving));
	EXPECT_FALSE(in_world(m.world(SA), stays));
	EXPECT_EQ(nullptr, sync.game_object_id_to_unit(1025));

	// Told that its world goes, it stops: the objects played again get no units.
	sync.world_released(m.world(SB));
	EXPECT_EQ(&m.world(SA), sync.world());
	sync.world_released(m.world(SA));
	EXPECT_EQ(nullptr, sync.world());
	const unsigned units = m.world(SA).num_units();
	replay.update_receive(0.5f, none, action);
	EXPECT_EQ(nullptr, sync.game_object_id_to_unit(1025));
	EXPECT_EQ(units, m.world(SA).num_units());
	std::remove(path.c_str());
}

TEST(UnitSynchronizerDeathTest, spawning_before_a_world_is_set_is_an_assertion)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_DEATH(
	    {
		    test::NetworkJobs jobs(0);
		    test::ConfigPtr config = test::load_network_config(synchronized_config());
		    test::Node node(jobs, *config, SA);
		    node.session().unit_synchronizer()->spawn_unit(IdString64("units/marker"), matrix4x4_identity(), 0);
	    },
	    "Must set world before spawning units");
}

}  // namespace kelvaron
