// The voice chat's Lua tables in a started application whose network service
// runs over a matching transport; the other console is played by plain UDP
// sockets on a loopback address of its own.

#include "ps4/ps4_psn/psn/voip/script_interface_voip.h"

#include "application/network/network.h"
#include "application/network/network_backend.h"
#include "application/network/network_config.h"
#include "application/world/world.h"
#include "application/zozazed/zozazed_world_interface.h"
#include "foundation/collection/hash_set.h"
#include "platform/np_matching2/np_matching2_signaling.h"
#include "platform/voice/voice.h"
#include "ps4/ps4_psn/psn/psn_transport.h"
#include "ps4/ps4_psn/psn/voip/psn_voip.h"
#include "ps4/ps4_psn/psn/voip/voip_messages.h"
#include "tests/application/script/interface/lua_application_fixture.h"
#include "tests/ps4/ps4_psn/psn/remote_console.h"
#include "tests/support/eventually.h"
#include "tools/datagen/sound_resource_writer.h"
#include "tools/datagen/zozazed_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

using namespace kelvaron;

namespace script_interface_voip_test {

namespace m2 = platform::np_matching2;
namespace vm = kelvaron::voip_messages;

constexpr m2::ContextId LUA_CONTEXT = 6;
constexpr m2::RoomId LUA_MATCH_ROOM = 0x0A0B0C0D0E0F1011ull;
constexpr psn::VoipRoomId HOSTED = 0x1234ABCD5678EF01ull;

// Ids cross into Lua as strings of lower-case hexadecimal digits without prefix or leading zeros,
// so 5 becomes "5". At most 16 digits and the terminator are written, which fit in 20 characters.
std::string hex(uint64_t v)
{
	char b[20];
	snprintf(b, sizeof(b), "%llx", static_cast<unsigned long long>(v));
	return b;
}

// The matching client as the network service sees it: its transport and
// the own peer.
class MatchingBackend : public INetworkBackend {
public:
	// The transport is held by reference and has to outlive the backend.
	MatchingBackend(PsnTransport& transport, PeerId me) : _transport(transport), _me(me) {}
	ITransport* transport() override { return &_transport; }
	PeerId peer_id() override { return _me; }
	PeerId no_peer_id() override { return psn_transport::NO_PEER_ID; }
	void update(float) override {}
	bool fatal_error() override { return false; }
	void endpoint_garbage_collect(HashSet<PeerId>&) override {}

private:
	PsnTransport& _transport;
	PeerId _me;
};

// Starts the application with its own PsnVoip loaded into the Lua environment. The network service
// has no backend until a test calls attach(), so the refusals without one can be tested too.
class LuaVoip : public test::LuaApplication {
protected:
	void SetUp() override
	{
		// Voice and signaling state lives outside the fixture, so it is cleared before the test
		// and again in TearDown(); a connection left over from one test would otherwise be seen by
		// the next.
		platform::voice::reset();
		m2::clear_signaling_connections();
		start(game());
		ASSERT_NE(nullptr, app);
		// Allocated by hand because the Lua tables keep working on it during the test; TearDown()
		// gives it back to the same allocator.
		voip = memory_globals::default_allocator().make_new<psn::PsnVoip>(nullptr, nullptr);
		script_interface_psn::voice::load(*lua->env, *app, voip);
		// The scripts name the two consoles and the room through these globals, in the same text
		// form that the expectations build with hex().
		ASSERT_EQ("", run("me = '" + hex(me) + "' other = '" + hex(other) + "' hosted = '" + hex(HOSTED) + "'"));
	}
	void TearDown() override
	{
		// The service uses the backend, transport and config, which are members of this fixture,
		// so it is shut down while they still exist. A test that never attached has nothing to
		// shut down.
		if (attached)
			app->network()->shutdown();
		memory_globals::default_allocator().make_delete(voip);
		m2::clear_signaling_connections();
		platform::voice::reset();
	}

	// SetUp() starts whatever this returns, so a derived fixture changes the game's resources by
	// overriding it.
	virtual std::vector<datagen::SourceFile> game() { return test::lua_game({}); }

	// The network service takes the matching backend; both consoles' slots are active.
	void attach()
	{
		ASSERT_NE(0u, remote.address);
		platform::np::NpId id{};
		// Slots 1 and 2 are the numbers from which `me` and `other` are made. The connection below
		// is registered for slot 2 under the context the transport was built with, and points at
		// the remote console's address.
		transport.add_slot(LUA_MATCH_ROOM, 1, id);
		transport.add_slot(LUA_MATCH_ROOM, 2, id);
		m2::set_signaling_connection(LUA_CONTEXT, LUA_MATCH_ROOM, 2, m2::SIGNALING_CONN_STATUS_ACTIVE, remote.address,
		                             3658);
		// Run after the slots and the connection are in place, so that the transport has taken
		// them in before the network service starts to use it.
		transport.update(me, 0.0f);
		// The buffer sizes have to be set before create(), which receives the config.
		config.reliable_send_buffer_size = 64 * 1024;
		config.reliable_receive_buffer_size = 128 * 1024;
		app->network()->create(&backend, *app->job_manager(), config, app->settings(), true);
		attached = true;
	}

	// The other console, host of HOSTED, lists these members; Lua updates
	// with `callbacks` until `done` holds (a second at most).
	bool host_lists(std::vector<PeerId> members, const std::string& done, const char* callbacks = "cb")
	{
		// Tests may name the members in any order; the message carries them in ascending order.
		std::sort(members.begin(), members.end());
		char out[vm::MAX_MESSAGE_SIZE];
		// The writer returns the number of bytes, and the string is built with that length because
		// ids and counts may contain zero bytes, at which a plain C string would end.
		remote.send(1, std::string(out, vm::write_room_members(out, HOSTED, members.data(),
		                                                        static_cast<unsigned>(members.size()))));
		return test::eventually(
		    [&] {
			    // Each round overwrites last_error. As `done` is checked right after the update, a
			    // successful wait leaves the error of the very update that made it true, which the
			    // tests then examine.
			    last_error = run(std::string("PsnVoip.update(") + callbacks + ")");
			    return eval(done) == "true";
		    },
		    std::chrono::seconds(1));
	}

	PeerId me = psn_transport::make_peer_id(LUA_MATCH_ROOM, 1);
	PeerId other = psn_transport::make_peer_id(LUA_MATCH_ROOM, 2);
	test::RemoteConsole remote;
	PsnTransport transport{LUA_CONTEXT};
	// Members are initialised in the order of declaration, so this one has to stay below the
	// transport and `me`, which it takes.
	MatchingBackend backend{transport, me};
	NetworkConfig config{memory_globals::default_allocator()};
	psn::PsnVoip* voip = nullptr;
	bool attached = false;
	std::string last_error;
};

// Tests look for this text inside the Lua error, so it has to match the message of the voice
// tables word for word.
const char* const NO_BACKEND = "Network backend must be setup before VoIP is used.";

std::string text(const datagen::Bytes& b) { return std::string(b.begin(), b.end()); }

// A game whose zozazed master has the event "joined", which plays a beep.
class LuaVoipSound : public LuaVoip {
protected:
	// The pieces are tied together by hashed names: the event is found as "joined", the sound's
	// wav_file and the bank item share the 64-bit id of "sounds/beep", and the bank item carries
	// the sample data. If one name changes alone, the link breaks.
	std::vector<datagen::SourceFile> game() override
	{
		datagen::SoundRecord r;
		r.debug_name = "beep";
		r.data = datagen::sine_pcm16(1000.0f, 0.5f, 48000, 1, 0.1f);
		const datagen::Bytes beep = datagen::sound_blob(r);
		datagen::ZzMaster m;
		m.buses = {{IdString32("master").id()}};
		m.attenuations = {{{0.0f, 1.0f}, {1.0f, 1.0f}}};
		datagen::ZzSound sound;
		sound.type = datagen::ZZ_WAV;
		sound.id = IdString32("beep").id();
		sound.wav_file = IdString64("sounds/beep").id();
		sound.range = 100.0f;
		m.sounds = {sound};
		datagen::ZzEvent joined;
		joined.name = IdString32("joined").id();
		joined.instance_limit = 100;
		joined.actions = {datagen::ZzAction{}};
		m.events = {joined};
		datagen::ZzBankItem item;
		item.id = IdString64("sounds/beep").id();
		item.resident = beep;
		// Each resource is given twice, once as a source file and once as a type and name in the
		// list at the end. The settings name the master without its extension.
		return test::lua_game({{"sounds/beep.wav", text(beep)},
		                       {"sound/master.zozazed_master", text(datagen::zozazed_master(m))},
		                       {"sound/bank.zozazed_bank", text(datagen::zozazed_bank({item}))}},
		                      test::lua_settings("zozazed = \"sound/master\"\n"),
		                      "wav sounds/beep\nzozazed_master sound/master\nzozazed_bank sound/bank\n");
	}
};

// Looks for a part only, since run() answers the whole Lua error, which may have more text around
// the message. A successful run answers an empty string.
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace script_interface_voip_test

using namespace script_interface_voip_test;

// Creating and joining need the network and raise an error, whereas the update, which a game calls
// all the time, stays silent and leaves the callback alone. Functions that take a room id report
// the unknown room instead.
TEST_F(LuaVoip, without_a_network_backend_the_functions_refuse_and_the_update_does_nothing)
{
	EXPECT_TRUE(has(run("PsnVoip.create_room()"), NO_BACKEND));
	EXPECT_TRUE(has(run("PsnVoip.join_room(other, hosted)"), NO_BACKEND));
	EXPECT_EQ("", run("called = false cb = { room_member_added = function() called = true end }"));
	EXPECT_EQ("", run("PsnVoip.update(cb)"));
	EXPECT_EQ("false", eval("called"));
	EXPECT_EQ("false", eval("PsnVoip.is_peer_talking(other)"));
	EXPECT_TRUE(has(run("PsnVoip.destroy_room('abc')"), "Accessing deleted room abc"));
	EXPECT_TRUE(has(run("PsnVoipRoom.members('ab')"), "Unknown room ab"));
}

TEST_F(LuaVoip, rooms_are_made_and_filled_by_hexadecimal_ids)
{
	attach();
	ASSERT_EQ("", run("r = PsnVoip.create_room()"));
	EXPECT_EQ("string", eval("type(r)"));
	// '5' is added twice to show that a repeated member is kept once. It is also added after
	// `other` but listed before it, as the members come in ascending order.
	ASSERT_EQ("", run("PsnVoipRoom.add_member(r, other) PsnVoipRoom.add_member(r, '5') PsnVoipRoom.add_member(r, '5')"));
	EXPECT_EQ("5 " + hex(other), eval("table.concat(PsnVoipRoom.members(r), ' ')"));
	EXPECT_EQ("", run("PsnVoipRoom.remove_member(r, '5')"));
	// No broken member: no result at all, not an empty table.
	EXPECT_EQ("0", eval("select('#', PsnVoipRoom.broken_members(r))"));
	// Copied out of Lua because the error messages below repeat the id of the destroyed room.
	const std::string r = eval("r");
	EXPECT_EQ("", run("PsnVoip.destroy_room(r)"));
	EXPECT_TRUE(has(run("PsnVoipRoom.add_member(r, other)"), "Unknown room " + r));
	EXPECT_TRUE(has(run("PsnVoip.destroy_room(r)"), "Accessing deleted room " + r));
}

TEST_F(LuaVoip, a_client_reports_its_members_to_the_callback_object_and_is_unknown_once_left)
{
	attach();
	// Joining names the host's peer id and the room. The client learns its members from the list
	// that the host sends later.
	ASSERT_EQ("", run("c = PsnVoip.join_room(other, hosted)"));
	// The client object can be passed to the table's function or used with a method call; both
	// give the same id.
	EXPECT_EQ(hex(HOSTED), eval("PsnVoipClient.room_id(c)"));
	EXPECT_EQ(hex(HOSTED), eval("c:room_id()"));
	// An answer without a world adds the member, announces nothing and is
	// the script's error, raised once the update is done.
	ASSERT_EQ("", run("added = {} cb = { room_member_added = function(self, room, peer) added[#added + 1] = room .. ' ' "
	                  ".. peer end }"));
	// The list holds both consoles but one callback is expected: the own peer is a member without
	// being announced.
	ASSERT_TRUE(host_lists({me, other}, "#added == 1"));
	EXPECT_EQ(hex(HOSTED) + " " + hex(other), eval("added[1]"));
	EXPECT_TRUE(has(last_error, "Zozazed world must be returned in room_member_added")) << last_error;
	// Which of the two ids is smaller is not assumed here; sorting gives the order in which
	// members() lists them.
	std::vector<PeerId> both = {me, other};
	std::sort(both.begin(), both.end());
	EXPECT_EQ(hex(both[0]) + " " + hex(both[1]), eval("table.concat(PsnVoipClient.members(c), ' ')"));

	// A known member starts unmuted, while a peer that is not in the room, such as '77', counts as
	// muted.
	EXPECT_EQ("false", eval("PsnVoipClient.is_peer_muted(c, other)"));
	EXPECT_EQ("true", eval("PsnVoipClient.is_peer_muted(c, '77')"));
	ASSERT_EQ("", run("PsnVoipClient.mute_peer(c, true, other)"));
	EXPECT_EQ("true", eval("PsnVoipClient.is_peer_muted(c, other)"));
	// Without a peer the call applies to all members, so output is first switched off for both and
	// then on again for `other`. The native flags below show that `me` stayed off.
	ASSERT_EQ("", run("PsnVoipClient.select_out(c, false) PsnVoipClient.select_out(c, true, other) "
	                  "PsnVoipClient.select_in(c, false, other)"));
	psn::PsnVoipClient* native = voip->find_client(HOSTED);
	ASSERT_NE(nullptr, native);
	EXPECT_TRUE(native->member(other)->out_enabled);
	EXPECT_FALSE(native->member(me)->out_enabled);
	EXPECT_FALSE(native->member(other)->in_enabled);
	EXPECT_EQ("false", eval("PsnVoipClient.broken_host(c)"));

	// A callback object without the method for a removal is the script's error.
	ASSERT_TRUE(host_lists({me}, "#PsnVoipClient.members(c) == 1"));
	EXPECT_TRUE(has(last_error, "Missing RPC callback function \"room_member_removed\".")) << last_error;

	// Lua still holds `c` after this, so each function has to notice that its client no longer
	// exists. Leaving a second time is allowed and raises nothing.
	ASSERT_EQ("", run("PsnVoip.leave_room(c)"));
	for (const char* call : {"PsnVoipClient.room_id(c)", "PsnVoipClient.members(c)", "PsnVoipClient.select_out(c, true)",
	                         "PsnVoipClient.select_in(c, true)", "PsnVoipClient.broken_host(c)",
	                         "PsnVoipClient.is_peer_muted(c, other)", "PsnVoipClient.mute_peer(c, true, other)"})
		EXPECT_TRUE(has(run(call), "Unknown client")) << call;
	EXPECT_EQ("", run("PsnVoip.leave_room(c)"));
	EXPECT_EQ(nullptr, voip->find_client(HOSTED));
}

TEST_F(LuaVoip, a_callback_that_leaves_the_room_or_updates_again_is_safe)
{
	attach();
	// The inner update runs while the outer one is still announcing the member. It must not
	// announce that member again, or the callback would call itself without end. Leaving then
	// removes the client on which the outer update is working.
	ASSERT_EQ("", run("c = PsnVoip.join_room(other, hosted) "
	                  "cb = { room_member_added = function(self, room, peer) PsnVoip.update(cb) PsnVoip.leave_room(c) "
	                  "left = true end }"));
	ASSERT_TRUE(host_lists({me, other}, "left == true"));
	EXPECT_TRUE(has(run("PsnVoipClient.members(c)"), "Unknown client"));
	EXPECT_EQ(nullptr, voip->find_client(HOSTED));
	// With the client gone, a later update has nothing to report and raises no error.
	EXPECT_EQ("", run("PsnVoip.update(cb)"));
}

TEST_F(LuaVoipSound, an_added_member_is_announced_in_the_world_and_at_the_source_the_callback_names)
{
	ASSERT_NE(nullptr, app->zozazed());
	ASSERT_EQ("", run("w = Application.new_world() zw = World.zozazed_world(w)"));
	// The world just made by the script is the first in the application's list. Its source count
	// is taken before joining so that the increase can be measured.
	ZozazedWorldInterface& zw = *app->worlds()[0]->zozazed();
	const unsigned sources = zw.num_sources();
	attach();
	// A position: the world makes a source for that pose.
	ASSERT_EQ("", run("c = PsnVoip.join_room(other, hosted) n = 0 "
	                  "cb = { room_member_added = function(self, room, peer) n = n + 1 return zw, 'joined', "
	                  "Vector3(1, 2, 3) end, room_member_removed = function() end }"));
	ASSERT_TRUE(host_lists({me, other}, "n == 1"));
	EXPECT_EQ("", last_error);
	// Exactly one source more: two members are listed, but only `other` is announced.
	EXPECT_EQ(sources + 1, zw.num_sources());

	// An event the world does not have: the member is added, nothing is
	// announced, and the script hears of it.
	ASSERT_EQ("", run("cb.room_member_added = function() n = n + 1 return zw, 'missing' end"));
	// Only peer 5 is new, which is why n goes from 1 to 2 and not further.
	ASSERT_TRUE(host_lists({me, other, 5}, "n == 2"));
	EXPECT_TRUE(has(last_error, "Zozazed event not found: 'missing'")) << last_error;
	EXPECT_EQ("3", eval("#PsnVoipClient.members(c)"));
}
