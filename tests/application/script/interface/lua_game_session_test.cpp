// A game session run from Lua with a peer in C++ over loopback: the lobby
// found by the browser, the session's peers, session-bound messages with
// their hand-checked bytes, game objects made, changed, migrated and destroyed
// with the events reaching the callback object in order, the field limits and
// the errors of the GameSession table, and a kick from the lobby.

#include "application/network/message_type.h"
#include "tests/application/script/interface/lua_network_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace kelvaron {
namespace lua_game_session_test {

using test::LuaNetworkPeers;

// Two peers share a lobby: Lua's, a1, in the application, and b2, driven straight from C++. A test
// picks who hosts by calling start_session or join_remote_session, and then pumps both sides until
// a change has crossed over.
class LuaGameSession : public LuaNetworkPeers {
protected:
	// Lua hosts the session, the remote peer is taken into it.
	void start_session()
	{
		join();
		// Lua's peer has to be host before add_peer below, which is refused to anyone else.
		ASSERT_EQ("", run("session = Network.create_game_session() GameSession.make_game_session_host(session) "
		                  "LanLobby.set_game_session_host(lobby, Network.peer_id())"));
		remote_session = remote->network.create_game_session();
		ASSERT_EQ("", run("GameSession.add_peer(session, 'b2')"));
		// Waits for both ends: b2 must see itself in the session under host a1, and Lua's side
		// must count b2 as synchronized. Stopping at the first would let a test make objects while
		// the other side is still catching up.
		ASSERT_TRUE(pump(remote.get(), [&] {
			return remote_session->in_session() && remote_session->game_session_host() == 0xA1 &&
			       eval("#GameSession.synchronized_peers(session)") == "1";
		}));
	}
	// The remote peer hosts the session and takes Lua's peer into it.
	void join_remote_session()
	{
		// The mirror of start_session: here Lua's peer is the client, which brings out the rules
		// for members that are not host.
		join();
		ASSERT_EQ("", run("session = Network.create_game_session()"));
		remote_session = remote->network.create_game_session();
		remote_session->make_game_session_host();
		remote_session->add_peer(0xA1);
		ASSERT_TRUE(pump_lua(remote.get(), "GameSession.in_session(session) and GameSession.game_session_host(session) == 'b2'"));
	}
	// Dereferences the session, so call it only while one is running.
	IGameSession& lua_session() { return *app->network()->game_session(); }
	// Makes a crate owned by b2 from the type's default data with just the count replaced. The 64
	// bytes must hold the whole crate, as data_size bytes are copied in unchecked by the helper.
	unsigned remote_object(unsigned count)
	{
		const GameObjectConfig* goc = lookup_game_object(config.get(), IdString32("crate"));
		char data[64] = {};
		memcpy(data, default_data(*config, *goc), goc->data_size);
		const int32_t n = static_cast<int32_t>(count);
		// The count is field 0 in C++, while the Lua error messages number it as field index 1.
		memcpy(data + field_offset(*config, *goc, 0), &n, 4);
		// A type is passed as its position in the config's object list, hence the pointer
		// difference.
		return remote_session->create_game_object(static_cast<unsigned>(goc - config->objects.begin()), data);
	}
	// Gives -1 for an object that b2 does not have. A count runs from 0 to 255, so this cannot be
	// mistaken for a value. It reads the first four bytes, which relies on the count being the
	// crate's first field.
	int32_t remote_count(unsigned id)
	{
		unsigned type = 0;
		int32_t n = -1;
		if (remote_session->has_game_object(id))
			memcpy(&n, remote_session->game_object(id, type), 4);
		return n;
	}

	// A CREATE of a "slab" with no bytes, owned by the remote peer, as it writes it.
	std::string slab_create(unsigned id) const
	{
		// Builds the message without touching remote_session, so a test can announce any id it
		// likes, including ones that the session would not hand out.
		const unsigned type = static_cast<unsigned>(lookup_game_object(config.get(), IdString32("slab")) - config->objects.begin());
		const char data[256] = {};
		return test::create_object_message(*config, type, id, REMOTE, data);
	}

	// Belongs to the remote peer's network and must not be deleted here. Null until one of the two
	// session helpers has run.
	IGameSession* remote_session = nullptr;
};

TEST_F(LuaGameSession, the_browser_finds_the_lobby_and_its_members_join_the_session)
{
	// Keeps the browser's search on the local machine, where the lobby is.
	platform::net::set_broadcast_redirect(0x7FFFFFFFu);
	ASSERT_EQ("", run("LanLobby.set_data(lobby, 'mode', 'duel') LanLobby.set_data(lobby, 'address', 'forged') "
	                  "browser = LanClient.lobby_browser(client) LanLobbyBrowser.refresh(browser, " +
	                  std::to_string(port) + ")"));
	// Asked before any pumping, so the refresh must still be running and have no error.
	EXPECT_EQ("true 0", eval("tostring(LanLobbyBrowser.is_refreshing(browser)) .. ' ' .. LanLobbyBrowser.get_last_error(browser)"));
	// Waits for the lobby's data as well as for the lobby, since the checks below read both. No
	// remote peer is pumped: Lua's client finds the lobby it hosts itself.
	ASSERT_TRUE(pump_lua(nullptr, "LanLobbyBrowser.num_lobbies(browser) > 0 and LanLobbyBrowser.lobby(browser, 0).mode ~= nil"));
	// The socket address replaces a data key of that name.
	EXPECT_EQ("duel 127.0.0.1:" + std::to_string(port),
	          eval("LanLobbyBrowser.lobby(browser, 0).mode .. ' ' .. LanLobbyBrowser.lobby(browser, 0).address"));
	// Lobbies count from 0, so with one found, index 1 is the first that is refused.
	EXPECT_NE(std::string::npos, run("LanLobbyBrowser.lobby(browser, 1)").find("Lobby index 1 out of range"));

	start_session();
	// Without a peer, in_session asks about the caller; with one, about that peer. The extra
	// parentheses around broken_connection cut its results to the first value, as Lua does for any
	// call in parentheses.
	EXPECT_EQ("a1 a1,b2 b2 true true nil", eval("GameSession.game_session_host(session) .. ' ' .. "
	                                           "table.concat(GameSession.peers(session), ',') .. ' ' .. "
	                                           "table.concat(GameSession.other_peers(session), ',') .. ' ' .. "
	                                           "tostring(GameSession.in_session(session)) .. ' ' .. "
	                                           "tostring(GameSession.in_session(session, 'b2')) .. ' ' .. "
	                                           "tostring((GameSession.broken_connection(session)))"));
	EXPECT_EQ("false", eval("GameSession.in_session(session, 'c3')"));
	EXPECT_EQ("a1 a1,b2", eval("LanLobby.lobby_host(lobby) .. ' ' .. table.concat(LanLobby.members(lobby), ',')"));
	EXPECT_EQ("true", eval("Network.game_session() ~= nil"));

	// Member data and lobby data, each side's own.
	ASSERT_EQ("", run("LanLobby.set_member_data(lobby, 'team', 'red')"));
	// Peers take no block past 64 KiB: one past it would never arrive.
	EXPECT_NE(std::string::npos, run("LanLobby.set_data(lobby, 'big', string.rep('x', 65536))")
	                                 .find("Lobby data of a LAN lobby may take at most 65536 bytes"));
	// The value alone has 65536 bytes, so together with its key it goes over the limit.
	EXPECT_NE(std::string::npos, run("LanLobby.set_member_data(lobby, 'big', string.rep('x', 65536))")
	                                 .find("Member data of a LAN lobby may take at most 65536 bytes"));
	// A refused set leaves nothing behind, neither in the lobby's data nor in this member's.
	EXPECT_EQ("nil nil", eval("tostring(LanLobby.data(lobby, 'big')) .. ' ' .. tostring(LanLobby.own_data(lobby, 'big'))"));
	EXPECT_EQ("red nil", eval("LanLobby.own_data(lobby, 'team') .. ' ' .. tostring(LanLobby.data(lobby, 'none'))"));
	EXPECT_EQ("red", eval("LanLobby.member_data(lobby, 'a1', 'team')"));
	// Absent data is reported in two ways: member_data gives an empty string for a peer that is no
	// member, while data and own_data give nil for a key that is not set.
	EXPECT_EQ("", eval("LanLobby.member_data(lobby, 'c3', 'team')"));
	EXPECT_EQ("a1", eval("LanLobby.game_session_host(lobby)"));
	// Passing nil takes the host entry out again.
	ASSERT_EQ("", run("LanLobby.set_game_session_host(lobby, nil)"));
	EXPECT_EQ("nil", eval("(LanLobby.game_session_host(lobby))"));

	// kick(1) counts from 0: the second member goes.
	ASSERT_EQ("", run("LanLobby.kick(lobby, 'c3')"));
	// Kicking an unknown peer id does nothing and raises no error, unlike an index outside the
	// member list.
	EXPECT_EQ("2", eval("#LanLobby.members(lobby)"));
	ASSERT_EQ("", run("LanLobby.kick(lobby, 1)"));
	EXPECT_EQ("a1", eval("table.concat(LanLobby.members(lobby), ',')"));
	EXPECT_NE(std::string::npos, run("LanLobby.kick(lobby, 1)").find("Member index 1 out of range"));
}

TEST_F(LuaGameSession, a_session_bound_message_carries_the_session_id_behind_its_index)
{
	start_session();
	// The integer -8 is the lowest that fits the parameter's range of -8 to 7, so it packs to zero
	// bits.
	ASSERT_EQ("", run("RPC.golden('b2', -8, 0.5, 'hi', '0123456789abcdef', {true, false, true})"));
	ASSERT_TRUE(pump(remote.get(), [&] { return !remote->rpcs.empty(); }));
	const unsigned id = lua_session().session_id();
	// The id is settled at run time, so the expected head is built from it instead of being
	// written out.
	ASSERT_NE(0u, id);
	char head[8];
	// The message index comes first, then the 16-bit session id with its low byte in front: an id
	// of 0x1234 would read 3412. Six digits and the terminator fit the eight characters.
	snprintf(head, sizeof(head), "%02x%02x%02x", message_index("golden"), id & 0xFF, id >> 8);
	// Fields fill each byte from its low bits. In "f027" the 0 is -8, 7f is 0.5 and the 2 is the
	// length of "hi", whose letters are 6869. The sixteen digits follow in order. The last byte,
	// 17, is binary 10111: from the low end the count 3 in two bits, then true, false, true.
	EXPECT_EQ(std::string(head) + "f02700686901234567" "89abcdef17", test::hex(remote->rpcs[0]));

	// From the remote side: a message naming another session is dropped with
	// its line, the rest of the datagram still arrives.
	test::NetworkLogLines lines;
	char wrong[1200];
	NetworkBitStream w(wrong, sizeof(wrong));
	pack<unsigned char>(w, static_cast<unsigned char>(message_index("scoped")));
	// The mask keeps the wrong id within 16 bits: after 0xFFFF comes 0, which still differs from
	// the real id.
	pack_bits(w, (id + 1) & 0xFFFF, 16);
	pack_float(w, 0.5f, 0.0f, 1.0f, 8);
	pack_complete_byte(w);
	char rate[8];
	NetworkBitStream r(rate, sizeof(rate));
	// This message is not bound to a session, so its value follows the index directly, with no id
	// between them.
	pack<unsigned char>(r, static_cast<unsigned char>(message_index("rate")));
	pack_float(r, 0.5f, 0.0f, 1.0f, 8);
	pack_complete_byte(r);
	// The wrong message goes first. Once "rate" has been seen behind it, the absence of "scoped"
	// means it was dropped, not merely late.
	remote_session->send_message(0xA1, wrong, size(w), true, 1.0f);
	remote_session->send_message(0xA1, rate, size(r), true, 1.0f);
	ASSERT_TRUE(pump_lua(remote.get(), "#seen > 0 and seen[#seen]:find('rate') ~= nil"));
	char line[160];
	snprintf(line, sizeof(line), "Network|Ignoring message scoped from wrong session %x or from non-session peer b2", (id + 1) & 0xFFFF);
	EXPECT_TRUE(lines.has(line)) << lines.all();
	EXPECT_EQ(std::string::npos, eval("seen_text()").find("scoped"));
	EXPECT_NE(std::string::npos, eval("seen_text()").find("rate b2 0.500000"));
}

// Follows objects through their whole life. The order of the steps matters, because the callback
// events are compared as one exact string at the end.
TEST_F(LuaGameSession, objects_made_changed_migrated_and_destroyed_reach_the_other_peer_and_the_callbacks)
{
	start_session();
	EXPECT_NE(std::string::npos, eval("seen_text()").find("sync_done b2 nil"));
	// Clearing "seen" drops the sync_done event, so the list compared later starts with the first
	// object event.
	ASSERT_EQ("", run("seen = {} crate = GameSession.create_game_object(session, 'crate', "
	                  "{count = 5, flag = true, spot = Vector3(1, 2, 3), flags = {true, false}})"));
	const unsigned crate = static_cast<unsigned>(std::stoul(eval("crate")));
	ASSERT_TRUE(pump(remote.get(), [&] { return remote_count(crate) == 5; }));
	// The array comes back with the two elements given, not filled up to its maximum of three. The
	// inner function is needed because several locals have to be used inside one expression.
	EXPECT_EQ("5 true 1 2 3 2 true false", eval("(function(c) local v = GameSession.game_object_field(session, c, 'spot') "
	                                           "local f = GameSession.game_object_field(session, c, 'flags') "
	                                           "return GameSession.game_object_field(session, c, 'count') .. ' ' .. "
	                                           "tostring(GameSession.game_object_field(session, c, 'flag')) .. ' ' .. "
	                                           "Vector3.x(v) .. ' ' .. Vector3.y(v) .. ' ' .. Vector3.z(v) .. ' ' .. #f .. ' ' .. "
	                                           "tostring(f[1]) .. ' ' .. tostring(f[2]) end)(crate)"));
	EXPECT_EQ("true true a1 true", eval("tostring(GameSession.game_object_exists(session, crate)) .. ' ' .. "
	                                   "tostring(GameSession.game_object_is_type(session, crate, 'crate')) .. ' ' .. "
	                                   "GameSession.game_object_owner(session, crate) .. ' ' .. "
	                                   "tostring(GameSession.game_object_owned(session, crate))"));
	// A priority of 0 is accepted, and the new count must still reach b2.
	ASSERT_EQ("", run("GameSession.set_game_object_field(session, crate, 'count', 200) "
	                  "GameSession.set_game_object_priority(session, crate, 'b2', 0)"));
	ASSERT_TRUE(pump(remote.get(), [&] { return remote_count(crate) == 200; }));
	// Defaults where the table names nothing; 252 bytes fit, 256 do not.
	ASSERT_EQ("", run("plain = GameSession.create_game_object(session, 'crate') slab = GameSession.create_game_object(session, 'slab')"));
	EXPECT_EQ("0 false", eval("GameSession.game_object_field(session, plain, 'count') .. ' ' .. "
	                          "tostring(GameSession.game_object_field(session, plain, 'flag'))"));

	// The remote peer's object, migrated here by the host, then this peer's
	// own migrated there and destroyed by its new owner.
	const unsigned theirs = remote_object(7);
	ASSERT_TRUE(pump_lua(remote.get(), "GameSession.game_object_exists(session, " + std::to_string(theirs) + ")"));
	EXPECT_EQ("b2 7", eval("GameSession.game_object_owner(session, " + std::to_string(theirs) + ") .. ' ' .. "
	                       "GameSession.game_object_field(session, " + std::to_string(theirs) + ", 'count')"));
	// Seeing an object is not enough to change it: it still belongs to b2 here, although Lua's
	// peer is the host.
	EXPECT_NE(std::string::npos, run("GameSession.set_game_object_field(session, " + std::to_string(theirs) + ", 'count', 1)")
	                                 .find("Game object owned by someone else"));
	// The host may move an object it does not own, and takes this one over from b2.
	ASSERT_EQ("", run("GameSession.migrate_game_object(session, " + std::to_string(theirs) + ", 'a1', cb)"));
	ASSERT_EQ("", run("GameSession.migrate_game_object(session, crate, 'b2', cb)"));
	// The new owner must have taken the crate over before it can destroy it, so the destroy waits
	// for the migration to arrive.
	ASSERT_TRUE(pump(remote.get(), [&] { return remote_session->owns(crate); }));
	remote_session->destroy_game_object(crate);
	ASSERT_TRUE(pump_lua(remote.get(), "not GameSession.game_object_exists(session, crate)"));
	const std::string t = std::to_string(theirs), c = std::to_string(crate);
	// Lua's own creations of the crate, plain and slab raise no event. Each of the four entries
	// names b2: as the maker, as the former owner, as the new owner and as the one who destroyed.
	EXPECT_EQ("created " + t + " b2; migrated_to_me " + t + " b2; migrated_away " + c + " b2; destroyed " + c + " b2",
	          eval("seen_text()"));
	// Both lists are sorted as numbers, so the test does not depend on the order of
	// objects_owned_by. The object taken over from b2 counts as a1's now, and the crate no longer
	// does.
	std::vector<unsigned long> mine = {std::stoul(eval("plain")), std::stoul(eval("slab")), theirs};
	std::sort(mine.begin(), mine.end());
	EXPECT_EQ(std::to_string(mine[0]) + "," + std::to_string(mine[1]) + "," + std::to_string(mine[2]),
	          eval("(function() local ids = GameSession.objects_owned_by(session, 'a1') table.sort(ids) "
	               "return table.concat(ids, ',') end)()"));

	// Leaving the host: the disconnect event, then every object goes.
	ASSERT_EQ("", run("seen = {} GameSession.disconnect_from_host(session)"));
	ASSERT_TRUE(pump_lua(remote.get(), "#seen > 0"));
	// The first event must be the loss of the host; what comes after it is left open.
	EXPECT_EQ("disconnect a1 nil", eval("seen[1]"));
}

// A message with a parameter scripts cannot send arrives all the same, and
// the object a member announces behind it in the same block is made.
TEST_F(LuaGameSession, a_resource_id_message_arrives_and_what_follows_it_is_read)
{
	start_session();
	// The handler joins the name to text, so the 64-bit id is expected to reach Lua in a printable
	// form, as sixteen hex digits.
	ASSERT_EQ("", run("seen = {} cb.odd = function(self, from, name) note('odd ' .. from .. ' ' .. name) end"));
	char odd[16];
	NetworkBitStream o(odd, sizeof(odd));
	// A raw block needs its packet type in front; the messages handed to send_message in the other
	// test are written without it.
	pack<unsigned char>(o, MESSAGE_PACKET);
	pack<unsigned char>(o, static_cast<unsigned char>(message_index("odd")));
	pack<unsigned long long>(o, 0xfedcba9876543210ull);
	// The create starts right behind the ten bytes of the first message. If the reader took too
	// few or too many bytes for the id, it would not find the create where it begins.
	const std::string block = std::string(odd, size(o)) + slab_create(1024);
	remote->send_raw(0xA1, block);
	ASSERT_TRUE(pump_lua(remote.get(), "#seen >= 2"));
	EXPECT_EQ("odd b2 fedcba9876543210; created 1024 b2", eval("seen_text()"));
	EXPECT_EQ("b2", eval("GameSession.game_object_owner(session, 1024)"));
}

// A client sends none of the host's objects on: they have no copies here,
// and so no priority to set.
TEST_F(LuaGameSession, a_client_cannot_set_a_priority_for_an_object_it_does_not_send)
{
	join_remote_session();
	const std::string theirs = std::to_string(remote_object(3));
	ASSERT_TRUE(pump_lua(remote.get(), "GameSession.game_object_exists(session, " + theirs + ")"));
	EXPECT_NE(std::string::npos, run("GameSession.set_game_object_priority(session, " + theirs + ", 'b2', 1)")
	                                 .find("Referring to game object id " + theirs +
	                                       " when there is no such server object."));
	// Its own object is one the client does send to the host, so setting a priority for it works.
	ASSERT_EQ("", run("mine = GameSession.create_game_object(session, 'crate') "
	                  "GameSession.set_game_object_priority(session, mine, 'b2', 2)"));
}

// The host may announce any id, and took every id of this member's prefix:
// the member's create says nil, which no object's id is (the host's first
// object has id 0).
TEST_F(LuaGameSession, a_member_that_can_make_no_object_gets_nil)
{
	join_remote_session();
	// The host's first object takes id 0 and is the one extra in the counts below.
	EXPECT_EQ(0u, remote_object(3));
	// Sixteen batches of 64 take the ids from 1024 to 2047. Each batch must have arrived before
	// the next is sent: after the first the host owns 64 + 1 = 65 objects, after the last 1024 + 1
	// = 1025.
	for (unsigned first = 1024; first < 2048; first += 64) {
		std::string batch;
		for (unsigned id = first; id < first + 64; ++id)
			batch += slab_create(id);
		remote->send_raw(0xA1, batch);
		ASSERT_TRUE(pump_lua(remote.get(), "#GameSession.objects_owned_by(session, 'b2') == " + std::to_string(first + 64 - 1024 + 1)));
	}
	EXPECT_EQ("nil", eval("tostring(GameSession.create_game_object(session, 'crate'))"));
	EXPECT_EQ("0", eval("#GameSession.objects_owned_by(session, 'a1')"));
	// Object 0 has kept its count and its owner. Since 0 is a real id, a failed create could not
	// be told apart by returning 0.
	EXPECT_EQ("3 b2", eval("GameSession.game_object_field(session, 0, 'count') .. ' ' .. GameSession.game_object_owner(session, 0)"));
}

TEST_F(LuaGameSession, field_limits_and_misuse_are_lua_errors_that_change_nothing)
{
	start_session();
	// The number in "gone" is an id that no object here has. The crate's count of 9 is compared
	// again at the end.
	ASSERT_EQ("", run("crate = GameSession.create_game_object(session, 'crate', {count = 9}) "
	                  "GameSession.destroy_game_object(session, GameSession.create_game_object(session, 'crate')) "
	                  "gone = 4000000"));
	const unsigned objects_before = static_cast<unsigned>(std::stoul(eval("#GameSession.objects_owned_by(session, 'a1')")));
	// The error needs to be only a part of what Lua reports. The values sit just outside their
	// limits, such as 256 and -1 for a range of 0 to 255. NaN and infinity have cases of their
	// own, because NaN compares false with everything and would slip past a test like "less than
	// zero".
	struct Case {
		const char* code;
		const char* error;
	} cases[] = {
	    {"GameSession.create_game_object(session, 'crate', {count = 256})",
	     "Game object crate, field index 1, value 256 as int out of range [0..255]."},
	    {"GameSession.create_game_object(session, 'crate', {count = -1})",
	     "Game object crate, field index 1, value -1 as int out of range [0..255]."},
	    {"GameSession.create_game_object(session, 'crate', {spot = Vector3(200, 0, 0)})",
	     "Game object crate, field index 3, x value 200.000000 as float out of range [-100.000000..100.000000]."},
	    {"GameSession.create_game_object(session, 'crate', {spot = Vector3(0, 0, -101)})",
	     "Game object crate, field index 3, z value -101.000000 as float out of range [-100.000000..100.000000]."},
	    {"GameSession.create_game_object(session, 'crate', {flags = {true, true, true, true}})",
	     "Too many elemenents 4 in array with max size 3"},
	    {"GameSession.create_game_object(session, 'crate', {nope = 1})", "Unknown object field nope"},
	    {"GameSession.create_game_object(session, 'crate', {[7] = 1})", "Unknown object field 7"},
	    {"GameSession.create_game_object(session, 'crate', {flag = 1})", "bad argument"},
	    {"GameSession.create_game_object(session, 'nope')", "Unknown game object nope"},
	    {"GameSession.create_game_object(session, 'block')",
	     "Game object too big. The maximum size of game objects is 256 bytes."},
	    {"GameSession.set_game_object_field(session, crate, 'count', 256)",
	     "Game object crate, field index 1, value 256 as int out of range [0..255]."},
	    {"GameSession.set_game_object_field(session, crate, 'flags', {true, true, true, true})",
	     "Game object crate, field index 4, array size 4 out of range [0..3]."},
	    {"GameSession.set_game_object_field(session, crate, 'nope', 1)", "Unknown object field nope"},
	    {"GameSession.set_game_object_field(session, gone, 'count', 1)", "Game object not found 4000000"},
	    {"GameSession.game_object_field(session, gone, 'count')", "Game object not found 4000000"},
	    {"GameSession.game_object_is_type(session, gone, 'crate')", "Game object not found 4000000"},
	    {"GameSession.destroy_game_object(session, gone)", "Game object not found 4000000"},
	    {"GameSession.game_object_owner(session, gone)", "Game object not found 4000000"},
	    {"GameSession.game_object_owned(session, gone)", "Game object not found 4000000"},
	    {"RPC.pulse('c3', true)", "Cannot send the unreliable RPC pulse to c3: the peer is not in the game session"},
	    {"GameSession.migrate_game_object(session, gone, 'b2', cb)", "Game object not found 4000000"},
	    {"GameSession.set_game_object_priority(session, crate, 'b2', -1)", "Priority scale -1.000000 must be positive."},
	    {"GameSession.set_game_object_priority(session, crate, 'b2', 0/0)", "must be positive."},
	    {"GameSession.set_game_object_priority(session, crate, 'c3', 1)", "Cannot set a priority for a peer outside the session"},
	    {"GameSession.set_perfhud_pie_update_interval(session, 0)", "Update interval must be > 0 (0.000000)."},
	    {"GameSession.set_interpolation_lag_compensation(session, -1)", "Lag compensation must be >= 0 (-1.000000)."},
	    {"GameSession.rewind(session, cb)", "No rewind in a live game session"},
	    {"GameSession.peers({})", "bad argument"},
	    {"Network.create_game_session()", "A game session is already running"},
	    {"Network.create_replay_session('nowhere.dump')", "A game session is already running"},
	    {"RPC.golden('b2', 8, 0.5, 'x', '1', {})", "Failed to pack parameter 1 (8) as integer [-8..7]"},
	    // What the session asserts on, and numbers it cannot replicate.
	    {"GameSession.make_game_session_host(session)", "The game session has a host already"},
	    {"GameSession.add_peer(session, 'b2')", "Peer b2 is in the game session already"},
	    {"GameSession.remove_peer(session, 'c3', cb)", "Peer c3 is not in the game session"},
	    {"GameSession.migrate_game_object(session, crate, 'c3', cb)", "Peer c3 is not in the game session"},
	    {"GameSession.create_game_object(session, 'crate', {spot = Vector3(0/0, 0, 0)})",
	     "finite Vector3 expected, got (nan, 0, 0)"},
	    {"GameSession.set_game_object_field(session, crate, 'spot', Vector3(0, 1/0, 0))",
	     "finite Vector3 expected, got (0, inf, 0)"},
	    {"GameSession.set_game_object_priority(session, crate, 'b2', 1/0)", "must be positive."},
	    {"GameSession.set_perfhud_pie_update_interval(session, 1/0)", "Update interval must be > 0"},
	    {"GameSession.set_interpolation_lag_compensation(session, 1/0)", "Lag compensation must be >= 0"},
	};
	for (const Case& c : cases) {
		const std::string error = run(c.code);
		EXPECT_NE(std::string::npos, error.find(c.error)) << c.code << " gave " << error;
	}
	// The count is unchanged, so a create refused halfway, for instance over its second field, has
	// left no object behind.
	EXPECT_EQ(std::to_string(objects_before), eval("#GameSession.objects_owned_by(session, 'a1')"));
	EXPECT_EQ("9", eval("GameSession.game_object_field(session, crate, 'count')"));
	// Both are accepted at the edge: a lag compensation of 0 is allowed, whereas an update
	// interval of 0 was refused above.
	ASSERT_EQ("", run("GameSession.set_perfhud_pie_update_interval(session, 2) GameSession.set_interpolation_lag_compensation(session, 0)"));
	EXPECT_FLOAT_EQ(2.0f, lua_session().stats_update_interval());

	// A shut-down session's handle is released, also when the next one runs.
	ASSERT_EQ("", run("old = session Network.shutdown_game_session()"));
	EXPECT_NE(std::string::npos, run("GameSession.peers(old)").find("GameSession has been released"));
	EXPECT_EQ("nil", eval("(Network.game_session())"));
	ASSERT_EQ("", run("session = Network.create_game_session()"));
	// The old handle must not come to life again because a new session now runs in the place of
	// the old one.
	EXPECT_NE(std::string::npos, run("GameSession.peers(old)").find("GameSession has been released"));
	// A new session has no peers, not even its maker, until it gets a host.
	EXPECT_EQ("0 false", eval("#GameSession.peers(session) .. ' ' .. tostring(GameSession.in_session(session))"));
	// Shutting the client down ends the session and the lobby with it.
	ASSERT_EQ("", run("Network.shutdown_lan_client(client)"));
	EXPECT_NE(std::string::npos, run("GameSession.peers(session)").find("GameSession has been released"));
	EXPECT_NE(std::string::npos, run("LanLobby.members(lobby)").find("LanLobby has been released"));
	EXPECT_NE(std::string::npos, run("LanClient.lobby_browser(client)").find("LanClient has been released"));
	ASSERT_EQ("", run("client = nil"));
	// Without a client there is no peer id, and a fixed word is returned instead of an error.
	EXPECT_EQ("OFFLINE", eval("Network.peer_id()"));
}

TEST_F(LuaGameSession, only_the_host_changes_the_peers_and_a_peer_owns_at_most_1024_objects)
{
	join();
	ASSERT_EQ("", run("session = Network.create_game_session()"));
	// The session exists but nobody has been made its host, and Lua's peer is not in it either, so
	// the host's calls and the takeover are all refused.
	expect_errors({
	    {"GameSession.add_peer(session, 'b2')", "Only the game session host can add peers"},
	    {"GameSession.remove_peer(session, 'b2', cb)", "Only the game session host can remove peers"},
	    {"GameSession.shutdown_game_session_host(session)", "Only the game session host can shut the game session down"},
	    {"GameSession.migrate_game_session_host(session)", "Only a peer of the game session can take it over as host"},
	});
	// The refused add_peer has not put b2 into the session.
	EXPECT_EQ("0", eval("#GameSession.peers(session)"));
	// Exactly 1024 creations succeed, and the next one raises an error. This limit counts the
	// objects a peer owns, unlike the case where the ids themselves are taken and create returns
	// nil.
	ASSERT_EQ("", run("GameSession.make_game_session_host(session) "
	                  "for i = 1, 1024 do GameSession.create_game_object(session, 'crate') end"));
	EXPECT_NE(std::string::npos, run("GameSession.create_game_object(session, 'crate')")
	                                 .find("Reached maximum amount of game objects per peer: 1024"));
	EXPECT_EQ("1024", eval("#GameSession.objects_owned_by(session, Network.peer_id())"));
}

}  // namespace lua_game_session_test
}  // namespace kelvaron
