#include "platform/np_matching2/matching_server.h"
#include "platform/np_matching2/np_matching2.h"
#include "platform/np_matching2/np_matching2_events.h"
#include "platform/np_matching2/np_matching2_wire.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace m2 = platform::np_matching2;

namespace {

m2::RoomId g_last_room = 0;

struct Heard {
	std::vector<int> context_events;
	std::vector<int> context_errors;
	struct Answer {
		m2::RequestId request;
		m2::Event event;
		int error;
		std::vector<m2::RoomMemberId> members;
		m2::RoomId room;
		std::vector<m2::RoomId> rooms;
		std::vector<std::string> names;
		unsigned worlds;
		std::vector<uint32_t> world_rooms;
	};
	std::vector<Answer> answers;
	struct RoomEvent {
		m2::RoomId room;
		m2::Event event;
		unsigned value;
	};
	std::vector<RoomEvent> room_events;
	std::vector<m2::Event> signaling;
};

Heard* g_heard = nullptr;

void on_context(m2::ContextId, m2::Event event, m2::EventCause, int error, void*)
{
	g_heard->context_events.push_back(event);
	g_heard->context_errors.push_back(error);
}

void copy_rooms(Heard::Answer& a, const m2::RoomDataExternal* rooms, unsigned n)
{
	for (unsigned i = 0; i < n; ++i) {
		a.rooms.push_back(rooms[i].room_id);
		std::string name;
		for (unsigned k = 0; k < rooms[i].room_bin_attr_external_num; ++k)
			if (rooms[i].room_bin_attr_external[k].id == 0x55)
				name.assign(static_cast<const char*>(rooms[i].room_bin_attr_external[k].ptr));
		a.names.push_back(name);
	}
}

void on_request(m2::ContextId, m2::RequestId request, m2::Event event, int error, const void* data, void*)
{
	Heard::Answer a{request, event, error, {}, 0, {}, {}, 0, {}};
	if (error == 0 && data) {
		if (event == m2::REQUEST_EVENT_CREATE_JOIN_ROOM || event == m2::REQUEST_EVENT_JOIN_ROOM) {
			auto* r = static_cast<const m2::CreateJoinRoomResponse*>(data);
			a.room = r->room_data_internal->room_id;
			for (unsigned i = 0; i < r->member_list.num; ++i)
				a.members.push_back(r->member_list.members[i].member_id);
			g_last_room = a.room;
		} else if (event == m2::REQUEST_EVENT_SEARCH_ROOM) {
			auto* r = static_cast<const m2::SearchRoomResponse*>(data);
			copy_rooms(a, r->room_data_external, r->room_data_external_num);
		} else if (event == m2::REQUEST_EVENT_GET_ROOM_DATA_EXTERNAL_LIST) {
			auto* r = static_cast<const m2::GetRoomDataExternalListResponse*>(data);
			copy_rooms(a, r->room_data_external, r->room_data_external_num);
		} else if (event == m2::REQUEST_EVENT_GET_USER_INFO_LIST) {
			auto* r = static_cast<const m2::GetUserInfoListResponse*>(data);
			for (unsigned i = 0; i < r->user_info_num; ++i)
				for (unsigned k = 0; k < r->user_info[i].joined_session_info_num; ++k)
					a.rooms.push_back(r->user_info[i].joined_session_info[k].room_id);
		} else if (event == m2::REQUEST_EVENT_GET_WORLD_INFO_LIST) {
			auto* r = static_cast<const m2::GetWorldInfoListResponse*>(data);
			a.worlds = r->world_num;
			for (unsigned i = 0; i < r->world_num; ++i)
				a.world_rooms.push_back(r->world[i].cur_num_of_room);
		}
	}
	g_heard->answers.push_back(a);
}

void on_room(m2::ContextId, m2::RoomId room, m2::Event event, const void* data, void*)
{
	unsigned value = 0;
	if (event == m2::ROOM_EVENT_MEMBER_JOINED || event == m2::ROOM_EVENT_MEMBER_LEFT)
		value = static_cast<const m2::RoomMemberUpdateInfo*>(data)->room_member_data_internal->member_id;
	else if (event == m2::ROOM_EVENT_ROOM_OWNER_CHANGED)
		value = static_cast<const m2::RoomOwnerUpdateInfo*>(data)->new_owner;
	else if (event == m2::ROOM_EVENT_UPDATED_ROOM_DATA_INTERNAL)
		value = static_cast<const m2::RoomDataInternalUpdateInfo*>(data)->new_room_bin_attr_internal_num;
	g_heard->room_events.push_back(Heard::RoomEvent{room, event, value});
}

void on_signaling(m2::ContextId, m2::RoomId, m2::RoomMemberId, m2::Event event, int, void*)
{
	g_heard->signaling.push_back(event);
}

platform::np::NpId np_id(const char* name)
{
	platform::np::NpId id{};
	strncpy(id.handle.data, name, sizeof(id.handle.data));
	return id;
}

std::string hex(const void* data, size_t size)
{
	static const char digits[] = "0123456789abcdef";
	std::string s;
	for (size_t i = 0; i < size; ++i) {
		s.push_back(digits[static_cast<const uint8_t*>(data)[i] >> 4]);
		s.push_back(digits[static_cast<const uint8_t*>(data)[i] & 15]);
	}
	return s;
}

// Another console, speaking the server's protocol itself, from 127.0.0.1
// or from another loopback address (host order); with a receive buffer of
// that many bytes when given (the system's grows to tens of megabytes).
class RawConsole {
public:
	explicit RawConsole(uint16_t port, uint32_t from = INADDR_LOOPBACK, int receive_buffer = 0)
	{
		_fd = socket(AF_INET, SOCK_STREAM, 0);
		if (receive_buffer)
			setsockopt(_fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof(receive_buffer));
		sockaddr_in a{};
		a.sin_family = AF_INET;
		a.sin_addr.s_addr = htonl(from);
		const bool bound = bind(_fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
		a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		a.sin_port = htons(port);
		connected = bound && connect(_fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
	}
	~RawConsole() { close(_fd); }
	void send_line(const std::string& line)
	{
		const std::string l = line + "\n";
		ASSERT_EQ(static_cast<ssize_t>(l.size()), send(_fd, l.data(), l.size(), MSG_NOSIGNAL));
	}
	// The server's answer to a greeting as `name`, with `token` when given.
	std::string greet(const char* name, uint32_t address, const std::string& token = "")
	{
		const platform::np::NpId id = np_id(name);
		send_line("HELLO " + hex(&id, sizeof(id)) + " " + std::to_string(address) + (token.empty() ? "" : " " + token));
		return read_line();
	}
	// Greets and returns the token the server issued.
	std::string hello(const char* name, uint32_t address, const std::string& token = "")
	{
		const std::string line = greet(name, address, token);
		EXPECT_EQ(0u, line.find("STARTED ")) << line;
		return line.compare(0, 8, "STARTED ") == 0 ? line.substr(8) : "";
	}
	// The next line, or "" after two seconds.
	std::string read_line()
	{
		for (;;) {
			const size_t nl = _in.find('\n');
			if (nl != std::string::npos) {
				std::string line = _in.substr(0, nl);
				_in.erase(0, nl + 1);
				return line;
			}
			pollfd p{_fd, POLLIN, 0};
			if (poll(&p, 1, 2000) <= 0)
				return "";
			char buffer[65536];
			const ssize_t n = recv(_fd, buffer, sizeof(buffer), 0);
			if (n <= 0)
				return "";
			_in.append(buffer, static_cast<size_t>(n));
		}
	}
	// The next line that starts with prefix, skipping events of others.
	std::string read_line_starting(const std::string& prefix)
	{
		for (int i = 0; i < 20; ++i) {
			std::string line = read_line();
			if (line.empty() || line.compare(0, prefix.size(), prefix) == 0)
				return line;
		}
		return "";
	}
	// Bytes sent as they are, whether or not the server still reads them.
	void send_raw(const std::string& bytes)
	{
		for (size_t at = 0; at < bytes.size();) {
			const ssize_t n = send(_fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
			if (n <= 0)
				return;
			at += static_cast<size_t>(n);
		}
	}
	// True once the server has closed the connection; what it sent before
	// is read and dropped, up to 64 MiB (a server that goes on sending has
	// not closed it).
	bool closed_by_server()
	{
		for (size_t read = 0; read < (size_t(64) << 20);) {
			pollfd p{_fd, POLLIN, 0};
			if (poll(&p, 1, 2000) <= 0)
				return false;
			char buffer[65536];
			const ssize_t n = recv(_fd, buffer, sizeof(buffer), 0);
			if (n <= 0)
				return true;
			read += static_cast<size_t>(n);
		}
		return false;
	}
	bool connected = false;

private:
	int _fd;
	std::string _in;
};

// The servers' clock in the tests: it moves only when a test moves it.
std::atomic<uint64_t> g_clock_ms{0};
uint64_t test_clock(void*) { return g_clock_ms.load(); }

class MatchingServerTest : public testing::Test {
protected:
	void SetUp() override
	{
		g_heard = &heard;
		m2::MatchingServer::Config config;
		config.num_worlds = 3;
		config.clock_ms = test_clock;
		ASSERT_TRUE(server.start(config)) << server.error();
		m2::set_server_address(INADDR_LOOPBACK, server.port());
		ASSERT_EQ(0, m2::initialize(0x10000));
		const platform::np::NpId me = np_id("alice");
		ASSERT_EQ(0, m2::create_context(&me, 0, &context));
		m2::register_context_callback(on_context, nullptr);
		m2::set_default_request_opt_param(on_request, nullptr, 20000000);
		m2::register_room_event_callback(on_room, nullptr);
		m2::register_signaling_callback(on_signaling, nullptr);
		ASSERT_EQ(0, m2::context_start(context, 0));
		ASSERT_TRUE(pump_until([&] { return !heard.context_events.empty(); }));
		ASSERT_EQ(m2::CONTEXT_EVENT_STARTED, heard.context_events[0]);
	}
	void TearDown() override
	{
		m2::set_keepalive_interval_ms(m2::DEFAULT_KEEPALIVE_MS);
		m2::destroy_context(context);
		m2::terminate();
		m2::clear_signaling_connections();
		server.stop();
		g_heard = nullptr;
	}

	// Runs the callbacks until cond holds, for at most two seconds.
	bool pump_until(const std::function<bool()>& cond)
	{
		const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
		while (!cond()) {
			if (std::chrono::steady_clock::now() > end)
				return false;
			m2::wait_for_server(20);
			m2::check_callback();
		}
		return true;
	}

	const Heard::Answer* answer_to(m2::RequestId request)
	{
		for (const Heard::Answer& a : heard.answers)
			if (a.request == request)
				return &a;
		return nullptr;
	}

	const Heard::Answer& wait_answer(m2::RequestId request)
	{
		EXPECT_TRUE(pump_until([&] { return answer_to(request) != nullptr; })) << "no answer to " << request;
		static Heard::Answer none{};
		const Heard::Answer* a = answer_to(request);
		return a ? *a : none;
	}

	m2::RoomId create(uint32_t max_slots, uint32_t flags, const char* name, uint32_t int0)
	{
		m2::BinAttr bin[1] = {{0x55, name, strlen(name) + 1}};
		m2::IntAttr ints[1] = {{0x4C, int0}};
		m2::CreateJoinRoomRequest p{};
		p.world_id = 1;
		p.max_slot = max_slots;
		p.flag_attr = flags;
		p.room_bin_attr_external = bin;
		p.room_bin_attr_external_num = 1;
		p.room_searchable_int_attr_external = ints;
		p.room_searchable_int_attr_external_num = 1;
		m2::RequestId request = 0;
		EXPECT_EQ(0, m2::create_join_room(context, &p, &request));
		const Heard::Answer& a = wait_answer(request);
		EXPECT_EQ(0, a.error);
		return a.room;
	}

	Heard heard;
	m2::MatchingServer server;
	m2::ContextId context = 0;
};

TEST_F(MatchingServerTest, two_consoles_meet_in_a_room_and_hear_of_each_other)
{
	const m2::RoomId room = create(4, 0x04000000, "arena", 7);
	ASSERT_NE(0u, room);
	EXPECT_EQ(1u, server.num_members(room));

	RawConsole bob(server.port());
	ASSERT_TRUE(bob.connected);
	bob.hello("bob", 0x7F000003);
	bob.send_line("REQ 5 JOIN " + std::to_string(room));
	const std::string joined = bob.read_line();
	// Both members, alice the owner (1), bob the new one (2), with addresses.
	EXPECT_EQ(0u, joined.find("ANS 5 JOIN 0 " + std::to_string(room) + " 1 4 67108864 1 2 2 1 ")) << joined;

	ASSERT_TRUE(pump_until([&] { return heard.room_events.size() == 1; }));
	EXPECT_EQ(m2::ROOM_EVENT_MEMBER_JOINED, heard.room_events[0].event);
	EXPECT_EQ(2u, heard.room_events[0].value);
	ASSERT_TRUE(pump_until([&] { return heard.signaling.size() == 1; }));
	EXPECT_EQ(m2::SIGNALING_EVENT_ESTABLISHED, heard.signaling[0]);
	int status = 0;
	uint32_t address = 0;
	uint16_t port = 0;
	ASSERT_EQ(0, m2::signaling_get_connection_status(context, room, 2, &status, &address, &port));
	EXPECT_EQ(m2::SIGNALING_CONN_STATUS_ACTIVE, status);
	EXPECT_EQ(0x7F000003u, ntohl(address));
	EXPECT_EQ(3658, ntohs(port));

	// Bob's internal data reaches alice, not bob himself.
	bob.send_line("REQ 6 SETINT " + std::to_string(room) + " 0 0 1 87 0102030405060708");
	EXPECT_EQ("ANS 6 SETINT 0", bob.read_line());
	ASSERT_TRUE(pump_until([&] { return heard.room_events.size() == 2; }));
	EXPECT_EQ(m2::ROOM_EVENT_UPDATED_ROOM_DATA_INTERNAL, heard.room_events[1].event);
	EXPECT_EQ(1u, heard.room_events[1].value);

	// Alice leaves: bob hears of it and owns the room.
	m2::LeaveRoomRequest leave{room};
	m2::RequestId request = 0;
	ASSERT_EQ(0, m2::leave_room(context, &leave, &request));
	EXPECT_EQ(0, wait_answer(request).error);
	EXPECT_EQ("EV " + std::to_string(room) + " LEFT 1 1", bob.read_line());
	EXPECT_EQ("EV " + std::to_string(room) + " OWNER 1 2", bob.read_line());
	EXPECT_EQ(m2::ERROR_SIGNALING_NOT_FOUND, m2::signaling_get_connection_status(context, room, 2, &status, nullptr, nullptr));

	// Bob goes away: the empty room goes with him.
	EXPECT_EQ(1u, server.num_members(room));
}

TEST_F(MatchingServerTest, joins_are_refused_for_rooms_missing_full_or_already_joined)
{
	const m2::RoomId room = create(1, 0, "solo", 0);
	struct Case {
		m2::RoomId room;
		int error;
	} cases[] = {
	    {room + 1000, m2::SERVER_ERROR_NO_SUCH_ROOM},
	    {room, m2::ERROR_ALREADY_JOINED},
	};
	for (const Case& c : cases) {
		m2::JoinRoomRequest join{c.room};
		m2::RequestId request = 0;
		ASSERT_EQ(0, m2::join_room(context, &join, &request));
		EXPECT_EQ(c.error, wait_answer(request).error);
	}
	RawConsole bob(server.port());
	bob.hello("bob", 0x7F000003);
	bob.send_line("REQ 1 JOIN " + std::to_string(room));
	EXPECT_EQ("ANS 1 JOIN " + std::to_string(static_cast<uint32_t>(m2::SERVER_ERROR_ROOM_FULL)), bob.read_line());

	// A failure the service answers with, once.
	server.fail_next("JOIN", m2::SERVER_ERROR_NO_SUCH_ROOM_INSTANCE);
	bob.send_line("REQ 2 JOIN " + std::to_string(room));
	EXPECT_EQ("ANS 2 JOIN " + std::to_string(static_cast<uint32_t>(m2::SERVER_ERROR_NO_SUCH_ROOM_INSTANCE)),
	          bob.read_line());
}

TEST_F(MatchingServerTest, searches_filter_by_flags_and_integers_and_by_player)
{
	const uint32_t seven[8] = {7};
	const uint32_t eight[8] = {8};
	const m2::RoomId a = server.add_room(1, 4, 1, "seven", nullptr, 0, seven, 0x04000000);
	server.add_room(1, 4, 1, "eight", nullptr, 0, eight, 0x04000000);
	server.add_room(1, 4, 1, "private", nullptr, 0, seven, 0x04000000 | 0x20000000);
	server.add_room(2, 4, 1, "elsewhere", nullptr, 0, seven, 0);
	for (int i = 0; i < 25; ++i)
		server.add_room(3, 4, 1, "many", nullptr, 0, seven, 0);

	struct Case {
		m2::WorldId world;
		uint8_t op;
		uint32_t value;
		std::vector<std::string> names;
	} cases[] = {
	    {1, m2::OPERATOR_EQ, 7, {"seven"}},
	    {1, m2::OPERATOR_NE, 7, {"eight"}},
	    {1, m2::OPERATOR_GE, 7, {"seven", "eight"}},
	    {1, m2::OPERATOR_LT, 7, {}},
	    {2, m2::OPERATOR_LE, 7, {"elsewhere"}},
	};
	for (const Case& c : cases) {
		m2::IntSearchFilter filter{c.op, {0x4C, c.value}};
		m2::SearchRoomRequest p{};
		p.world_id = c.world;
		p.range_filter = {0, 20};
		p.flag_filter = 0x60000000;
		p.int_filter = &filter;
		p.int_filter_num = 1;
		m2::RequestId request = 0;
		ASSERT_EQ(0, m2::search_room(context, &p, &request));
		EXPECT_EQ(c.names, wait_answer(request).names) << "operator " << int(c.op);
	}
	// At most 20 results of a search.
	m2::SearchRoomRequest p{};
	p.world_id = 3;
	p.range_filter = {0, 20};
	m2::RequestId request = 0;
	ASSERT_EQ(0, m2::search_room(context, &p, &request));
	EXPECT_EQ(20u, wait_answer(request).rooms.size());

	// By player: the rooms a member of the first room is in, then their data.
	const platform::np::NpId member = np_id("member1");
	m2::GetUserInfoListRequest users{1, &member, 1, nullptr, 0};
	ASSERT_EQ(0, m2::get_user_info_list(context, &users, &request));
	const Heard::Answer& found = wait_answer(request);
	ASSERT_EQ(0, found.error);
	ASSERT_EQ(29u, found.rooms.size());
	EXPECT_EQ(a, found.rooms[0]);
	m2::GetRoomDataExternalListRequest list{&found.rooms[0], 1, nullptr, 0};
	ASSERT_EQ(0, m2::get_room_data_external_list(context, &list, &request));
	EXPECT_EQ(std::vector<std::string>{"seven"}, wait_answer(request).names);
	// A player the service does not know.
	const platform::np::NpId nobody = np_id("nobody");
	m2::GetUserInfoListRequest unknown{1, &nobody, 1, nullptr, 0};
	ASSERT_EQ(0, m2::get_user_info_list(context, &unknown, &request));
	EXPECT_EQ(m2::SERVER_ERROR_NO_SUCH_USER, wait_answer(request).error);

	// The world list counts each world's rooms.
	ASSERT_EQ(0, m2::get_world_info_list(context, 1, &request));
	const Heard::Answer& worlds = wait_answer(request);
	EXPECT_EQ(3u, worlds.worlds);
	EXPECT_EQ((std::vector<uint32_t>{3, 1, 25}), worlds.world_rooms);
}

TEST_F(MatchingServerTest, kicks_and_destroyed_rooms_reach_the_members)
{
	const m2::RoomId room = create(4, 0, "arena", 0);
	const m2::RoomMemberId ghost = server.add_member(room, np_id("ghost"), 0x7F000009);
	ASSERT_EQ(2u, ghost);
	ASSERT_TRUE(pump_until([&] { return heard.room_events.size() == 1; }));
	ASSERT_TRUE(server.kick(room, ghost));
	ASSERT_TRUE(pump_until([&] { return heard.room_events.size() == 2; }));
	EXPECT_EQ(m2::ROOM_EVENT_MEMBER_LEFT, heard.room_events[1].event);
	ASSERT_TRUE(server.kick(room, 1));
	ASSERT_TRUE(pump_until([&] { return heard.room_events.size() == 3; }));
	EXPECT_EQ(m2::ROOM_EVENT_KICKEDOUT, heard.room_events[2].event);

	const m2::RoomId other = create(4, 0, "other", 0);
	ASSERT_TRUE(server.destroy_room(other));
	ASSERT_TRUE(pump_until([&] { return heard.room_events.size() == 4; }));
	EXPECT_EQ(m2::ROOM_EVENT_ROOM_DESTROYED, heard.room_events[3].event);
	EXPECT_EQ(other, heard.room_events[3].room);
	EXPECT_EQ(0u, server.num_rooms());
}

// A user's identity is held by its live connections: another connection
// greeting with that id must present the token the server gave the first, and
// a connection leaves only its own memberships (or its user's that no live
// connection holds), so that nobody can take a player out of a room.
TEST_F(MatchingServerTest, a_connection_proves_an_identity_that_a_live_connection_holds)
{
	const std::string forbidden = std::to_string(static_cast<uint32_t>(m2::SERVER_ERROR_FORBIDDEN));
	const std::string room = std::to_string(create(4, 0, "arena", 0));
	RawConsole mallory(server.port());
	EXPECT_EQ("ERR " + forbidden, mallory.greet("alice", 0x7F000009));
	EXPECT_EQ("ERR " + forbidden, mallory.greet("alice", 0x7F000009, std::string(32, '0')));
	mallory.send_line("REQ 1 LEAVE " + room);
	EXPECT_EQ("ANS 1 LEAVE " + std::to_string(static_cast<uint32_t>(m2::SERVER_ERROR_BAD_REQUEST)), mallory.read_line());
	// Under a name of its own, alice's membership is still not its to end.
	const std::string token = mallory.hello("mallory", 0x7F000009);
	EXPECT_EQ(32u, token.size());
	mallory.send_line("REQ 2 LEAVE " + room);
	EXPECT_EQ("ANS 2 LEAVE " + std::to_string(static_cast<uint32_t>(m2::SERVER_ERROR_NO_SUCH_USER)) + " " + room,
	          mallory.read_line());
	EXPECT_EQ(1u, server.num_members(std::stoull(room)));

	// A second connection of bob's shows bob's token; it does not end the
	// first one's membership either.
	std::string bobs;
	{
		RawConsole bob(server.port()), again(server.port());
		bobs = bob.hello("bob", 0x7F000003);
		EXPECT_EQ("ERR " + forbidden, again.greet("bob", 0x7F000003));
		EXPECT_EQ(bobs, again.hello("bob", 0x7F000003, bobs));
		bob.send_line("REQ 1 JOIN " + room);
		EXPECT_EQ(0u, bob.read_line().find("ANS 1 JOIN 0 "));
		again.send_line("REQ 1 LEAVE " + room);
		EXPECT_EQ(0u, again.read_line().find("ANS 1 LEAVE " +
		                                     std::to_string(static_cast<uint32_t>(m2::SERVER_ERROR_NO_SUCH_USER))));
		EXPECT_EQ(2u, server.num_members(std::stoull(room)));
		bob.send_line("REQ 2 LEAVE " + room);
		EXPECT_EQ("ANS 2 LEAVE 0 " + room, bob.read_line());
	}
	// Once bob has no live connection, his id is still his: only his token
	// takes it.
	ASSERT_TRUE(pump_until([&] { return server.num_clients() == 2; }));
	RawConsole later(server.port());
	EXPECT_EQ("ERR " + forbidden, later.greet("bob", 0x7F000003));
	EXPECT_EQ(bobs, later.hello("bob", 0x7F000003, bobs));

	// Alice heard of bob only: nobody left in her name.
	ASSERT_TRUE(pump_until([&] { return heard.room_events.size() == 2; }));
	EXPECT_EQ(m2::ROOM_EVENT_MEMBER_JOINED, heard.room_events[0].event);
	EXPECT_EQ(m2::ROOM_EVENT_MEMBER_LEFT, heard.room_events[1].event);
	EXPECT_EQ(2u, heard.room_events[1].value);
	EXPECT_EQ(1u, server.num_members(std::stoull(room)));
}

// The matching stand-in keeps the token the server gave its user and shows
// it when it connects again; a context of a user that another connection
// holds is told at its start that the server refused it.
TEST_F(MatchingServerTest, the_stand_in_shows_its_token_and_hears_of_a_refused_greeting)
{
	ASSERT_EQ(0, m2::context_stop(context));
	ASSERT_EQ(0, m2::context_start(context, 0));
	ASSERT_TRUE(pump_until([&] { return heard.context_events.size() == 2; }));
	EXPECT_EQ(m2::CONTEXT_EVENT_STARTED, heard.context_events[1]);
	EXPECT_EQ(0, heard.context_errors[1]);
	m2::RequestId request = 0;
	ASSERT_EQ(0, m2::get_world_info_list(context, 1, &request));
	EXPECT_EQ(0, wait_answer(request).error);

	RawConsole carol(server.port());
	carol.hello("carol", 0x7F000004);
	ASSERT_EQ(0, m2::destroy_context(context));
	const platform::np::NpId impostor = np_id("carol");
	ASSERT_EQ(0, m2::create_context(&impostor, 0, &context));
	ASSERT_EQ(0, m2::context_start(context, 0));
	ASSERT_TRUE(pump_until([&] { return heard.context_events.size() == 3; }));
	EXPECT_EQ(m2::CONTEXT_EVENT_STARTED, heard.context_events[2]);
	EXPECT_EQ(m2::SERVER_ERROR_FORBIDDEN, heard.context_errors[2]);
	EXPECT_EQ(m2::ERROR_CONTEXT_NOT_STARTED, m2::get_world_info_list(context, 1, &request));
	// Nothing more follows: no lost context after the refusal.
	for (int i = 0; i < 5; ++i) {
		m2::wait_for_server(10);
		m2::check_callback();
	}
	EXPECT_EQ(3u, heard.context_events.size());
}

TEST_F(MatchingServerTest, malformed_requests_are_refused_with_an_answer_and_the_server_stays_up)
{
	const std::string bad = std::to_string(static_cast<uint32_t>(m2::SERVER_ERROR_BAD_REQUEST));
	RawConsole bob(server.port());
	// Nothing is served before the greeting, and a greeting that does not
	// read is refused too.
	bob.send_line("REQ 1 WORLDS");
	EXPECT_EQ("ANS 1 WORLDS " + bad, bob.read_line());
	bob.send_line("HELLO 00");
	EXPECT_EQ("ERR " + bad, bob.read_line());
	bob.hello("bob", 0x7F000003);
	bob.send_line("REQ 2 JOIN not-a-number");
	EXPECT_EQ("ANS 2 JOIN " + bad, bob.read_line());
	bob.send_line("REQ 3 CREATE 1 4 0 1 85 abc 0");  // odd hex
	EXPECT_EQ("ANS 3 CREATE " + bad, bob.read_line());
	bob.send_line("REQ 4 CREATE 9 4 0 0 0");
	EXPECT_EQ("ANS 4 CREATE " + std::to_string(static_cast<uint32_t>(m2::SERVER_ERROR_NO_SUCH_WORLD)), bob.read_line());
	// A kind the server does not know, an id or a kind that does not read,
	// a line that is no request: each gets its answer.
	const std::pair<const char*, std::string> lines[] = {
	    {"REQ 5 DANCE", "ANS 5 DANCE " + bad},
	    {"REQ x WORLDS", "ERR " + bad},
	    {"REQ 7", "ERR " + bad},
	    {"REQ 8 AVERYLONGKINDOFREQUEST", "ERR " + bad},
	    {"REQ 9 w\x01rld", "ERR " + bad},
	    {"HELLO again", "ERR " + bad},
	    {"", "ERR " + bad},
	};
	for (const auto& l : lines) {
		bob.send_line(l.first);
		EXPECT_EQ(l.second, bob.read_line()) << l.first;
	}
	bob.send_line("REQ 6 WORLDS");
	EXPECT_EQ("ANS 6 WORLDS 0 3 1 0 0 2 0 0 3 0 0", bob.read_line());
	EXPECT_EQ(11u, server.malformed_lines());

	// A line longer than any message ends that connection only.
	RawConsole flood(server.port());
	flood.send_line(std::string(70000, 'x'));
	EXPECT_EQ("", flood.read_line());
	m2::RequestId request = 0;
	ASSERT_EQ(0, m2::get_world_info_list(context, 1, &request));
	EXPECT_EQ(0, wait_answer(request).error);
}

// The server's clock moves only here; its thread reads what came before and
// looks at the clock every few milliseconds.
void advance_clock(uint64_t ms)
{
	std::this_thread::sleep_for(std::chrono::milliseconds(15));
	g_clock_ms += ms;
	std::this_thread::sleep_for(std::chrono::milliseconds(15));
}

std::string hex_bytes(size_t n, char c) { return hex(std::string(n, c).data(), n); }

// The fifth word of a create or join answer: the room.
std::string room_of(const std::string& answer)
{
	size_t p = 0;
	for (int i = 0; i < 4 && p != std::string::npos; ++i)
		p = answer.find(' ', p + 1);
	return p == std::string::npos ? "" : answer.substr(p + 1, answer.find(' ', p + 1) - p - 1);
}

TEST_F(MatchingServerTest, a_client_holds_a_bounded_number_of_rooms_and_attribute_bytes_and_is_told_when_refused)
{
	m2::MatchingServer bounded;
	m2::MatchingServer::Config config;
	config.max_rooms_per_client = 2;
	config.max_attribute_bytes_per_client = 600;
	ASSERT_TRUE(bounded.start(config)) << bounded.error();
	const std::string overflow = std::to_string(static_cast<uint32_t>(m2::SERVER_ERROR_REQUEST_OVERFLOW));
	RawConsole bob(bounded.port()), carol(bounded.port());
	bob.hello("bob", 0x7F000003);
	carol.hello("carol", 0x7F000004);
	// 100 bytes of name (108 counted), then a room without attributes.
	bob.send_line("REQ 1 CREATE 1 4 0 1 85 " + hex_bytes(100, 'n') + " 0");
	const std::string first = bob.read_line();
	ASSERT_EQ(0u, first.find("ANS 1 CREATE 0 ")) << first;
	const std::string room1 = room_of(first);
	bob.send_line("REQ 2 CREATE 1 4 0 0 0");
	const std::string room2 = room_of(bob.read_line());
	ASSERT_NE("", room2);
	// A third room, made or joined, is refused.
	bob.send_line("REQ 3 CREATE 1 4 0 0 0");
	EXPECT_EQ("ANS 3 CREATE " + overflow, bob.read_line());
	carol.send_line("REQ 1 CREATE 1 4 0 0 0");
	const std::string carols = room_of(carol.read_line());
	bob.send_line("REQ 4 JOIN " + carols);
	EXPECT_EQ("ANS 4 JOIN " + overflow, bob.read_line());
	EXPECT_EQ(3u, bounded.num_rooms());
	EXPECT_EQ(1u, bounded.num_members(std::stoull(carols)));

	// 108 + 264 fit in 600; 264 more do not, and change nothing.
	bob.send_line("REQ 5 SETEXT " + room1 + " 1 86 " + hex_bytes(256, 'd') + " 0");
	EXPECT_EQ("ANS 5 SETEXT 0", bob.read_line());
	bob.send_line("REQ 6 SETEXT " + room2 + " 1 87 " + hex_bytes(256, 'e') + " 0");
	EXPECT_EQ("ANS 6 SETEXT " + overflow, bob.read_line());
	EXPECT_EQ(0u, bounded.attribute(std::stoull(room2), 87, nullptr, 0));
	bob.send_line("REQ 7 SETINT " + room2 + " 0 0 1 88 " + hex_bytes(256, 'i'));
	EXPECT_EQ("ANS 7 SETINT " + overflow, bob.read_line());
	// Replacing an attribute counts only what it grows by.
	bob.send_line("REQ 8 SETEXT " + room1 + " 1 86 " + hex_bytes(200, 'f') + " 0");
	EXPECT_EQ("ANS 8 SETEXT 0", bob.read_line());
	bob.send_line("REQ 9 SETEXT " + room2 + " 1 87 " + hex_bytes(40, 'g') + " 0");
	EXPECT_EQ("ANS 9 SETEXT 0", bob.read_line());
	// A room left makes room for another.
	bob.send_line("REQ 10 LEAVE " + room2);
	EXPECT_EQ("ANS 10 LEAVE 0 " + room2, bob.read_line());
	bob.send_line("REQ 11 JOIN " + carols);
	EXPECT_EQ(0u, bob.read_line().find("ANS 11 JOIN 0 "));
	bounded.stop();
}

TEST_F(MatchingServerTest, connections_that_do_not_greet_in_time_and_clients_gone_silent_are_closed)
{
	m2::MatchingServer timed;
	m2::MatchingServer::Config config;
	config.hello_timeout_ms = 1000;
	config.idle_timeout_ms = 5000;
	config.clock_ms = test_clock;
	ASSERT_TRUE(timed.start(config)) << timed.error();
	RawConsole quiet(timed.port());
	RawConsole bob(timed.port());
	bob.hello("bob", 0x7F000003);
	ASSERT_TRUE(pump_until([&] { return timed.num_clients() == 2; }));
	advance_clock(999);
	EXPECT_EQ(2u, timed.num_clients());
	advance_clock(1);
	EXPECT_EQ("", quiet.read_line()) << "closed";
	EXPECT_EQ(1u, timed.num_clients());
	// Bob speaks at 4 s; silent from then on, he goes at 9 s.
	advance_clock(3000);
	bob.send_line("REQ 1 WORLDS");
	EXPECT_EQ(0u, bob.read_line().find("ANS 1 WORLDS 0"));
	advance_clock(4999);
	EXPECT_EQ(1u, timed.num_clients());
	advance_clock(1);
	EXPECT_EQ("", bob.read_line()) << "closed";
	EXPECT_EQ(0u, timed.num_clients());
	timed.stop();

	// The fixture's client keeps its connection alive however long it idles
	// (here it speaks at every check), and falls silent without it.
	m2::set_keepalive_interval_ms(0);
	for (int i = 0; i < 5; ++i) {
		m2::check_callback();
		advance_clock(20000);
	}
	// A request answered after the last keep-alive: the server has read them all.
	m2::set_keepalive_interval_ms(m2::DEFAULT_KEEPALIVE_MS);
	m2::RequestId request = 0;
	ASSERT_EQ(0, m2::get_world_info_list(context, 1, &request));
	EXPECT_EQ(0, wait_answer(request).error);
	EXPECT_EQ(1u, heard.context_events.size());
	advance_clock(61000);
	ASSERT_TRUE(pump_until([&] { return heard.context_events.size() == 2; }));
	EXPECT_EQ(m2::CONTEXT_EVENT_START_OVER, heard.context_events[1]);
}

TEST_F(MatchingServerTest, malformed_lines_from_the_server_reach_no_callback)
{
	const char* lines[] = {
	    "",
	    "STARTED extra",
	    "ANS 1 WORLDS 0 2 1 0 0",           // one world short
	    "ANS 1 JOIN 0 5 1 4 0 1 1 1",       // member list cut short
	    "ANS 1 JOIN 0 5 1 4 0 1 1 1 1 0011 0 0",  // np id of the wrong size
	    "ANS 1 SEARCH 0 1 1 5 4 1 0 1 85 zz 0",   // not hexadecimal
	    "ANS 1 SEARCH 0 1 2000 ",
	    "ANS 99999999999 LEAVE 0 1",
	    "EV 5 JOINED 2",
	    "EV 5 LEFT 2 1 9",
	    "EV 5 OWNER 1",
	    "EV 5 INTERNAL 1 87",
	    "EV 5 SHOUT",
	    "ANS 1 USERS 0 1 00 0",
	};
	const size_t before = heard.answers.size() + heard.room_events.size() + heard.context_events.size();
	for (const char* line : lines)
		EXPECT_FALSE(m2::handle_server_line(line, strlen(line))) << line;
	EXPECT_EQ(before, heard.answers.size() + heard.room_events.size() + heard.context_events.size());
	const char good[] = "EV 5 OWNER 1 2";
	EXPECT_TRUE(m2::handle_server_line(good, strlen(good)));
}

// A client that sends requests and never reads their answers is closed once
// what waits for it passes its bound, whatever the answers hold; the others
// are served meanwhile, and no answer is longer than a line they read.
TEST_F(MatchingServerTest, a_client_that_never_reads_is_closed_once_its_answers_pass_the_bound)
{
	// 20 rooms, each of 60 attributes of 256 bytes, made by consoles of
	// their own addresses.
	std::vector<std::unique_ptr<RawConsole>> owners;
	std::string rooms;
	for (uint32_t i = 0; i < 20; ++i) {
		owners.push_back(std::make_unique<RawConsole>(server.port(), 0x7F000100 + i));
		RawConsole& owner = *owners.back();
		owner.hello(("owner" + std::to_string(i)).c_str(), 0x7F000100 + i);
		std::string create = "REQ 1 CREATE 1 4 67108864 60";
		for (int k = 0; k < 60; ++k)
			create += " " + std::to_string(0x100 + k) + " " + hex_bytes(256, char('a' + k % 26));
		owner.send_line(create + " 0");
		const std::string answer = owner.read_line();
		ASSERT_EQ(0u, answer.find("ANS 1 CREATE 0 ")) << answer.substr(0, 40);
		rooms += " " + room_of(answer);
	}
	std::string list = "REQ 1 ROOMLIST 600";
	for (int i = 0; i < 30; ++i)
		list += rooms;
	const size_t bound = m2::MatchingServer::Config().max_queued_bytes_per_client;

	struct Case {
		const char* what;
		std::string line;
		unsigned lines;
	} cases[] = {
	    {"searches", "REQ 1 SEARCH 1 0 0 0 0 0", 3000},
	    {"room lists", list, 400},
	};
	uint32_t from = 0x7F000200;
	for (const Case& c : cases) {
		// Its own buffer small, so that the server's bound is what it meets.
		RawConsole flood(server.port(), from, 64 * 1024);
		flood.hello(("flood" + std::to_string(from)).c_str(), from);
		++from;
		// In turns, so that a server that holds everything is seen long
		// before it holds gigabytes.
		std::string turn;
		for (unsigned i = 0; i < 100 && i < c.lines; ++i)
			turn += c.line + "\n";
		for (unsigned sent = 0; sent < c.lines && server.peak_queued_bytes() <= 2 * bound;
		     sent += 100 < c.lines ? 100 : c.lines) {
			flood.send_raw(turn);
			std::this_thread::sleep_for(std::chrono::milliseconds(5));
		}
		// An honest client's search meanwhile: answered, with the rooms that
		// fit in a line it reads.
		m2::SearchRoomRequest p{};
		p.world_id = 1;
		p.range_filter = {0, 20};
		m2::RequestId request = 0;
		ASSERT_EQ(0, m2::search_room(context, &p, &request));
		const Heard::Answer& a = wait_answer(request);
		EXPECT_EQ(0, a.error) << c.what;
		EXPECT_LE(1u, a.rooms.size()) << c.what;
		EXPECT_EQ(1u, heard.context_events.size()) << c.what << ": the honest client lost its context";

		// The server may still be reading the flood's lines on a busy machine:
		// reading its answers before it has closed it would make room for more.
		const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
		while (server.num_clients() > 21 && std::chrono::steady_clock::now() < give_up)
			pump_until([&] { return server.num_clients() == 21; });
		EXPECT_TRUE(flood.closed_by_server()) << c.what;
		printf("[ matching ] %s never read: the server held at most %zu bytes of queued lines (bound: %zu per client)\n",
		       c.what, server.peak_queued_bytes(), bound);
		// The flooder's queue, and at most an answer or two to the others.
		EXPECT_LE(server.peak_queued_bytes(), bound + 2 * platform::np_matching2::wire::MAX_LINE) << c.what;
	}
	EXPECT_TRUE(pump_until([&] { return server.num_clients() == 21; }));
}

// One address holds at most a few of the server's connections, greeted or
// not, so that whoever holds them cannot lock the other addresses out.
TEST_F(MatchingServerTest, an_honest_client_is_served_while_one_address_holds_256_connections)
{
	const unsigned per_address = m2::MatchingServer::Config().max_connections_per_address;
	std::vector<std::unique_ptr<RawConsole>> flood;
	for (unsigned i = 0; i < 256; ++i)
		flood.push_back(std::make_unique<RawConsole>(server.port(), 0x7F000002));
	// The first ones greet and keep their connection alive; the rest never greet.
	for (unsigned i = 0; i < per_address / 2; ++i) {
		flood[i]->hello(("flood" + std::to_string(i)).c_str(), 0x7F000002);
		flood[i]->send_line("PING");
	}
	ASSERT_TRUE(pump_until([&] { return server.num_clients() == 1 + per_address; }));
	for (unsigned i = per_address; i < 256; ++i)
		EXPECT_TRUE(flood[i]->closed_by_server()) << i;

	RawConsole carol(server.port(), 0x7F000003);
	carol.hello("carol", 0x7F000003);
	carol.send_line("REQ 1 WORLDS");
	EXPECT_EQ("ANS 1 WORLDS 0 3 1 0 0 2 0 0 3 0 0", carol.read_line());
	m2::RequestId request = 0;
	ASSERT_EQ(0, m2::get_world_info_list(context, 1, &request));
	EXPECT_EQ(0, wait_answer(request).error);
	EXPECT_EQ(2u + per_address, server.num_clients());

	// Closed ones make room for the same address again.
	flood.clear();
	ASSERT_TRUE(pump_until([&] { return server.num_clients() == 2; }));
	RawConsole again(server.port(), 0x7F000002);
	EXPECT_EQ(32u, again.hello("dave", 0x7F000002).size());
}

// A user's id stays its own for a while after its last connection closed:
// whoever greets with it then needs its token, which the stand-in keeps and
// shows when it connects again.
TEST_F(MatchingServerTest, a_squatter_cannot_take_the_id_of_a_user_that_has_just_left)
{
	const std::string forbidden = std::to_string(static_cast<uint32_t>(m2::SERVER_ERROR_FORBIDDEN));
	const unsigned hold = m2::MatchingServer::Config().identity_hold_ms;
	ASSERT_EQ(0, m2::context_stop(context));
	ASSERT_TRUE(pump_until([&] { return server.num_clients() == 0; }));
	{
		RawConsole mallory(server.port(), 0x7F000009);
		EXPECT_EQ("ERR " + forbidden, mallory.greet("alice", 0x7F000009));
		EXPECT_EQ("ERR " + forbidden, mallory.greet("alice", 0x7F000009, std::string(32, '0')));
	}
	advance_clock(hold - 1);
	{
		RawConsole mallory(server.port(), 0x7F000009);
		EXPECT_EQ("ERR " + forbidden, mallory.greet("alice", 0x7F000009));
	}
	// Alice comes back with the token she kept, and is served.
	ASSERT_EQ(0, m2::context_start(context, 0));
	ASSERT_TRUE(pump_until([&] { return heard.context_events.size() == 2; }));
	EXPECT_EQ(m2::CONTEXT_EVENT_STARTED, heard.context_events[1]);
	EXPECT_EQ(0, heard.context_errors[1]);
	m2::RequestId request = 0;
	ASSERT_EQ(0, m2::get_world_info_list(context, 1, &request));
	EXPECT_EQ(0, wait_answer(request).error);

	// Gone for longer than the hold, the id is anybody's again.
	ASSERT_EQ(0, m2::context_stop(context));
	ASSERT_TRUE(pump_until([&] { return server.num_clients() == 0; }));
	advance_clock(hold);
	RawConsole later(server.port(), 0x7F000009);
	EXPECT_EQ(32u, later.hello("alice", 0x7F000009).size());
}

// What the server keeps of users that left is bounded by address: one
// address that signs in many ids and leaves is refused more until they are
// forgotten, and the others sign in as ever. None held is forgotten early.
TEST_F(MatchingServerTest, users_held_for_an_address_are_bounded_and_forgotten_after_the_hold)
{
	m2::MatchingServer bounded;
	m2::MatchingServer::Config config;
	config.max_identities_per_address = 3;
	config.identity_hold_ms = 1000;
	config.clock_ms = test_clock;
	ASSERT_TRUE(bounded.start(config)) << bounded.error();
	const std::string overflow = std::to_string(static_cast<uint32_t>(m2::SERVER_ERROR_REQUEST_OVERFLOW));
	const std::string forbidden = std::to_string(static_cast<uint32_t>(m2::SERVER_ERROR_FORBIDDEN));
	for (const char* name : {"u1", "u2", "u3"}) {
		RawConsole c(bounded.port(), 0x7F000009);
		c.hello(name, 0x7F000009);
	}
	ASSERT_TRUE(pump_until([&] { return bounded.num_clients() == 0; }));
	struct Case {
		uint32_t from;
		const char* name;
		std::string answer;
	} cases[] = {
	    {0x7F000009, "u4", "ERR " + overflow},
	    {0x7F000009, "u1", "ERR " + forbidden},
	    {0x7F00000A, "u1", "ERR " + forbidden},
	    {0x7F00000A, "v1", "STARTED"},
	};
	for (const Case& c : cases) {
		RawConsole console(bounded.port(), c.from);
		EXPECT_EQ(c.answer, console.greet(c.name, c.from).substr(0, c.answer.size())) << c.name;
	}
	advance_clock(1000);
	RawConsole console(bounded.port(), 0x7F000009);
	EXPECT_EQ(32u, console.hello("u4", 0x7F000009).size());
	bounded.stop();
}

// A member that floods the room with changes of its internal data while
// another member is busy (a long frame) has them refused once that member is
// far behind, rather than making the server close the one that is behind.
TEST_F(MatchingServerTest, a_members_flood_of_changes_is_refused_before_another_member_falls_too_far_behind)
{
	const std::string room = std::to_string(create(4, 0, "arena", 0));
	RawConsole bob(server.port(), 0x7F000003);
	bob.hello("bob", 0x7F000003);
	bob.send_line("REQ 1 JOIN " + room);
	ASSERT_EQ(0u, bob.read_line().find("ANS 1 JOIN 0 "));
	std::string change = "REQ 2 SETINT " + room + " 0 0 60";
	for (int k = 0; k < 60; ++k)
		change += " " + std::to_string(0x100 + k) + " " + hex_bytes(256, char('a' + k % 26));
	std::string flood;
	for (int i = 0; i < 200; ++i)
		flood += change + "\n";
	bob.send_raw(flood);
	unsigned taken = 0, refused = 0;
	const std::string overflow = "ANS 2 SETINT " + std::to_string(static_cast<uint32_t>(m2::SERVER_ERROR_REQUEST_OVERFLOW));
	for (int i = 0; i < 200; ++i) {
		const std::string answer = bob.read_line_starting("ANS 2 SETINT");
		taken += answer == "ANS 2 SETINT 0";
		refused += answer == overflow;
	}
	EXPECT_EQ(200u, taken + refused);
	EXPECT_LT(0u, refused);
	// Alice, back from her long frame, hears every change that was taken.
	EXPECT_TRUE(pump_until([&] { return heard.room_events.size() == 1 + taken; })) << heard.room_events.size();
	EXPECT_EQ(1u, heard.context_events.size()) << "alice lost her connection";
	EXPECT_EQ(2u, server.num_members(std::stoull(room)));
}

TEST_F(MatchingServerTest, a_server_gone_is_a_lost_context)
{
	server.stop();
	ASSERT_TRUE(pump_until([&] { return heard.context_events.size() == 2; }));
	EXPECT_EQ(m2::CONTEXT_EVENT_START_OVER, heard.context_events[1]);
	m2::RequestId request = 0;
	EXPECT_EQ(m2::ERROR_CONTEXT_NOT_STARTED, m2::get_world_info_list(context, 1, &request));
}

}  // namespace
