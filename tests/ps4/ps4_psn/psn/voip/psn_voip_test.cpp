// Voice chat on the test clock over the matching transport: the other
// console is played by plain UDP sockets on a loopback address of its own,
// the voice library by its stand-in, and the pads by the virtual pad.

#include "ps4/ps4_psn/psn/voip/psn_voip.h"

#include "engine/input/input_manager.h"
#include "foundation/config/const_config.h"
#include "platform/np_matching2/np_matching2_signaling.h"
#include "platform/voice/voice.h"
#include "ps4/ps4_psn/psn/psn_transport.h"
#include "ps4/ps4_psn/psn/voip/voip_messages.h"
#include "tests/application/network/transport_statistics.h"
#include "tests/engine/support/virtual_pad_fixture.h"
#include "tests/ps4/ps4_psn/psn/online_services_fixture.h"
#include "tests/ps4/ps4_psn/psn/remote_console.h"
#include "tests/support/eventually.h"
#include "tests/support/console_hooks_double.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

using namespace kelvaron;

namespace psn_voip_test {

namespace m2 = platform::np_matching2;
namespace vm = kelvaron::voip_messages;
namespace voice = platform::voice;
namespace vp = platform::pad::virtual_pad;
using psn::PsnVoip;
using psn::PsnVoipClient;
using psn::PsnVoipRoom;

constexpr m2::ContextId CONTEXT = 5;
constexpr m2::RoomId MATCH_ROOM = 0x1122334455667788ull;
constexpr m2::RoomMemberId ME = 1, OTHER = 2;
constexpr psn::VoipRoomId VOICE_ROOM = 0xABCDEF0123456789ull;
// Whole binary fractions, so that sums of steps hit the timers' limits exactly.
constexpr float STEP = 0.25f;

struct Events {
	std::vector<std::pair<int, PeerId>> list;
};

void record(void* data, psn::VoipCallbackData& e) { (*static_cast<Events**>(data))->list.push_back({e.type, e.peer}); }

class PsnVoipTest : public test::VirtualPadTest {
protected:
	PsnVoipTest()
	{
		m2::clear_signaling_connections();
		voice::reset();
	}
	~PsnVoipTest() override
	{
		m2::clear_signaling_connections();
		voice::reset();
	}

	// The own member on loopback and the other console, both active.
	void connect()
	{
		ASSERT_NE(0u, remote.address);
		platform::np::NpId id{};
		transport.add_slot(MATCH_ROOM, ME, id);
		transport.add_slot(MATCH_ROOM, OTHER, id);
		m2::set_signaling_connection(CONTEXT, MATCH_ROOM, OTHER, m2::SIGNALING_CONN_STATUS_ACTIVE, remote.address, 3658);
		transport.update(me, 0.0f);
		ASSERT_EQ(PsnTransport::ACTIVE, transport.find_slot(other)->state);
	}

	// The messages the other console got on the voice channel, waiting a
	// little for the last; voice is not kept.
	std::vector<vm::Message> received(int timeout_ms = 50)
	{
		std::vector<vm::Message> out;
		for (;;) {
			std::string d = remote.receive(1, timeout_ms);
			if (d.empty())
				return out;
			out.emplace_back();
			EXPECT_TRUE(vm::read(d.data(), static_cast<unsigned>(d.size()), out.back()));
			out.back().voice = nullptr;
		}
	}
	static unsigned count(const std::vector<vm::Message>& messages, vm::Type type)
	{
		return static_cast<unsigned>(
		    std::count_if(messages.begin(), messages.end(), [&](const vm::Message& m) { return m.type == type; }));
	}

	// Runs the voice chat for `seconds` and gathers what the other console got.
	std::vector<vm::Message> run(PsnVoip& v, float seconds)
	{
		std::vector<vm::Message> out;
		for (float t = 0.0f; t < seconds; t += STEP) {
			v.update(STEP, callback);
			for (vm::Message& m : received(0))
				out.push_back(m);
		}
		for (vm::Message& m : received())
			out.push_back(m);
		return out;
	}

	// From the other console, which hosts VOICE_ROOM; updated without time
	// passing until the voice chat shows it took the datagram in (a second
	// at most).
	template <class Taken>
	bool host_sends_members(PsnVoip& v, std::vector<PeerId> members, Taken taken)
	{
		char out[vm::MAX_MESSAGE_SIZE];
		std::sort(members.begin(), members.end());
		return remote_sends(v, out, vm::write_room_members(out, VOICE_ROOM, members.data(),
		                                                   static_cast<unsigned>(members.size())),
		                    taken);
	}
	template <class Taken>
	bool remote_sends(PsnVoip& v, const char* data, unsigned size, Taken taken)
	{
		remote.send(1, std::string(data, size));
		return test::eventually(
		    [&] {
			    v.update(0.0f, callback);
			    return taken();
		    },
		    std::chrono::seconds(1));
	}

	// Until the datagrams the other console sent have all been read: a ping
	// sent after them reaches a room of ours hosted for that alone.
	void flush(PsnVoip& v)
	{
		if (!_probe) {
			_probe = v.create_room(transport);
			v.find_room(_probe)->add_member(other);
		}
		char out[vm::MAX_MESSAGE_SIZE];
		const uint64_t mark = ++_mark;
		ASSERT_TRUE(remote_sends(v, out, vm::write_client_room_ping(out, _probe, mark),
		                         [&] { return v.find_room(_probe)->member(other)->members_hash == mark; }));
	}

	// The voice the other console got, a string a datagram.
	std::vector<std::string> voices()
	{
		std::vector<std::string> out;
		for (;;) {
			std::string d = remote.receive(1, 50);
			vm::Message m;
			if (d.empty())
				return out;
			if (vm::read(d.data(), static_cast<unsigned>(d.size()), m) && m.type == vm::MSG_CLIENT_VOICE)
				out.push_back(std::string(m.voice, m.voice_size));
		}
	}

	// One update after which the other console got no voice.
	void got_nothing(PsnVoip& v)
	{
		v.update(STEP, callback);
		EXPECT_EQ(0u, voices().size());
	}

	// The transport records its traffic each update.
	test::TransportStatistics statistics;
	test::RemoteConsole remote;
	PeerId me = psn_transport::make_peer_id(MATCH_ROOM, ME);
	PeerId other = psn_transport::make_peer_id(MATCH_ROOM, OTHER);
	PsnTransport transport{CONTEXT};
	Events events;
	psn::VoipCallback callback{&record, &events};

private:
	psn::VoipRoomId _probe = 0;
	uint64_t _mark = 0;
};

}  // namespace psn_voip_test

using namespace psn_voip_test;

TEST_F(PsnVoipTest, a_room_resends_its_members_every_5_s_until_the_member_reports_their_hash)
{
	connect();
	PsnVoip v(nullptr, nullptr);
	psn::VoipRoomId id = v.create_room(transport);
	PsnVoipRoom* room = v.find_room(id);
	ASSERT_NE(nullptr, room);
	room->add_member(other);

	// The first list goes out at the first update, then every 5 s; pings every 2 s.
	std::vector<vm::Message> got = run(v, STEP);
	ASSERT_EQ(1u, got.size());
	EXPECT_EQ(vm::MSG_ROOM_MEMBERS, got[0].type);
	EXPECT_EQ(id, got[0].room);
	ASSERT_EQ(1u, got[0].num_members);
	EXPECT_EQ(other, got[0].members[0]);
	got = run(v, 4.5f);
	EXPECT_EQ(0u, count(got, vm::MSG_ROOM_MEMBERS));
	EXPECT_EQ(2u, count(got, vm::MSG_ROOM_CLIENT_PING));
	got = run(v, 1.0f);
	EXPECT_EQ(1u, count(got, vm::MSG_ROOM_MEMBERS));

	// The member's ping reports the room's hash: no more lists.
	char out[vm::MAX_MESSAGE_SIZE];
	ASSERT_TRUE(remote_sends(v, out, vm::write_client_room_ping(out, id, room->members_hash()),
	                         [&] { return room->member(other)->members_hash == room->members_hash(); }));
	got = run(v, 12.0f);
	EXPECT_EQ(0u, count(got, vm::MSG_ROOM_MEMBERS));
	EXPECT_EQ(6u, count(got, vm::MSG_ROOM_CLIENT_PING));

	// Members come in ascending order; a member re-added starts over.
	const PeerId low = 5;
	room->add_member(low);
	Array<PeerId> members(memory_globals::default_allocator());
	room->members(members);
	ASSERT_EQ(2u, members.size());
	EXPECT_EQ(low, members[0]);
	room->remove_member(low);
	room->remove_member(low);
	room->members(members);
	EXPECT_EQ(1u, members.size());

	// 30 s after its last ping the member is given up: no more sent to it,
	// listed as broken, and a late ping does not bring it back.
	got = run(v, 30.0f - 12.0f - STEP);
	room->broken_members(members);
	EXPECT_EQ(0u, members.size());
	EXPECT_EQ(0u, count(got, vm::MSG_ROOM_MEMBERS));
	got = run(v, STEP);
	room->broken_members(members);
	ASSERT_EQ(1u, members.size());
	EXPECT_EQ(other, members[0]);
	ASSERT_TRUE(remote_sends(v, out, vm::write_client_room_ping(out, id, 0),
	                         [&] { return room->member(other)->members_hash == 0; }));
	got = run(v, 5.0f);
	EXPECT_EQ(0u, got.size());
	room->broken_members(members);
	EXPECT_EQ(1u, members.size());

	v.destroy_room(id);
	EXPECT_FALSE(v.valid_room(id));
}

TEST_F(PsnVoipTest, a_client_takes_the_host_member_lists_pings_it_and_gives_it_up_after_30_s)
{
	connect();
	PsnVoip v(nullptr, nullptr);
	PsnVoipClient* c = v.join_room(transport, me, other, VOICE_ROOM);
	EXPECT_TRUE(v.valid_client(c));
	EXPECT_EQ(c, v.find_client(VOICE_ROOM));
	EXPECT_FALSE(v.record_switch().is_recording());

	// The own peer is listed but reported to nobody; the list is a set, in
	// whatever order it comes.
	const PeerId last = ~0ull;
	char out[vm::MAX_MESSAGE_SIZE];
	const PeerId unordered[] = {last, me, other, me};
	ASSERT_TRUE(remote_sends(v, out, vm::write_room_members(out, VOICE_ROOM, unordered, 4), [&] {
		return !events.list.empty();
	}));
	EXPECT_EQ((std::vector<std::pair<int, PeerId>>{{psn::ROOM_MEMBER_ADDED, std::min(other, last)},
	                                                {psn::ROOM_MEMBER_ADDED, std::max(other, last)}}),
	          events.list);
	std::vector<PeerId> ids = {me, other, last};
	std::sort(ids.begin(), ids.end());
	Array<PeerId> members(memory_globals::default_allocator());
	c->members(members);
	EXPECT_EQ(ids, std::vector<PeerId>(members.begin(), members.end()));
	EXPECT_EQ(vm::members_hash(ids.data(), 3), c->members_hash());
	EXPECT_TRUE(v.record_switch().is_recording());

	// Pings every 2 s carry the hash of the members taken in.
	std::vector<vm::Message> got = run(v, 4.0f);
	ASSERT_EQ(2u, count(got, vm::MSG_CLIENT_ROOM_PING));
	EXPECT_EQ(VOICE_ROOM, got[0].room);
	EXPECT_EQ(c->members_hash(), got[0].members_hash);

	// The host drops the member with the largest id.
	events.list.clear();
	ASSERT_TRUE(host_sends_members(v, {me, other}, [&] { return !events.list.empty(); }));
	EXPECT_EQ((std::vector<std::pair<int, PeerId>>{{psn::ROOM_MEMBER_REMOVED, last}}), events.list);

	// A host ping keeps it alive; 30 s after the last one it is given up for
	// good: no more pings to it, no more lists taken in, no more transmitting.
	got = run(v, 20.0f);
	remote.send(1, std::string(out, vm::write_room_client_ping(out, VOICE_ROOM)));
	flush(v);
	got = run(v, 29.0f);
	EXPECT_FALSE(c->broken_host());
	got = run(v, 1.0f + STEP);
	EXPECT_TRUE(c->broken_host());
	EXPECT_FALSE(v.record_switch().is_recording());
	got = run(v, 4.0f);
	EXPECT_EQ(0u, count(got, vm::MSG_CLIENT_ROOM_PING));
	events.list.clear();
	const PeerId alone[] = {me};
	remote.send(1, std::string(out, vm::write_room_members(out, VOICE_ROOM, alone, 1)));
	flush(v);
	EXPECT_TRUE(events.list.empty());
	c->members(members);
	EXPECT_EQ(2u, members.size());

	v.leave_room(c);
	EXPECT_FALSE(v.valid_client(c));
	v.leave_room(c);
}

TEST_F(PsnVoipTest, voice_goes_to_the_members_selected_and_plays_into_the_first_free_input_port)
{
	vp::set_initial_user(1);
	InputManager input{ConstConfigItem()};
	connect();
	PsnVoip v(&input, nullptr);
	ASSERT_EQ(1u, v.num_user_device_ports());
	PsnVoipClient* c = v.join_room(transport, me, other, VOICE_ROOM);

	// Nobody transmits yet: nothing is read from the microphone.
	ASSERT_TRUE(voice::speak(1, 2, 0xAB));
	got_nothing(v);
	voice::PortInfo info{};
	ASSERT_EQ(0, voice::get_port_info(v.voice_out_port(), &info));
	EXPECT_EQ(2 * voice::FRAME_SIZE, info.byte_count);

	// Another member makes the client transmit; from the next update, which
	// makes its endpoint, the frames go to it.
	ASSERT_TRUE(host_sends_members(v, {me, other}, [&] { return !events.list.empty(); }));
	EXPECT_TRUE(v.record_switch().is_recording());
	v.update(STEP, callback);
	ASSERT_TRUE(voice::speak(1, 3, 0xAB));
	v.update(STEP, callback);
	EXPECT_EQ(std::vector<std::string>{std::string(3 * voice::FRAME_SIZE, static_cast<char>(0xAB))}, voices());
	EXPECT_TRUE(v.is_peer_talking(me));
	run(v, 1.0f);
	EXPECT_FALSE(v.is_peer_talking(me));

	// Its voice plays into the first input port.
	ASSERT_EQ(v.voice_in_port(0), c->member(other)->voice_in_port);
	char frame[vm::MAX_MESSAGE_SIZE];
	const std::string spoken(voice::FRAME_SIZE, 'x');
	unsigned n = vm::write_client_voice(frame, spoken.data(), voice::FRAME_SIZE);
	char heard[voice::PORT_BUFFER_SIZE];
	ASSERT_TRUE(remote_sends(v, frame, n, [&] {
		return voice::take_written(v.voice_in_port(0), heard, sizeof(heard)) == voice::FRAME_SIZE;
	}));
	EXPECT_EQ(spoken, std::string(heard, voice::FRAME_SIZE));
	EXPECT_TRUE(v.is_peer_talking(other));
	run(v, 1.0f);
	EXPECT_FALSE(v.is_peer_talking(other));

	// Muted: taken, not played, and still talking.
	c->mute_peer(true, other);
	EXPECT_TRUE(c->is_peer_muted(other));
	EXPECT_TRUE(c->is_peer_muted(12345));
	ASSERT_TRUE(remote_sends(v, frame, n, [&] { return v.is_peer_talking(other); }));
	EXPECT_EQ(0u, voice::take_written(v.voice_in_port(0), heard, sizeof(heard)));
	c->mute_peer(false, other);

	// Sending to nobody, then to that one member again.
	c->select_out(false);
	voice::speak(1, 1, 1);
	got_nothing(v);
	c->select_out(true, other);
	voice::speak(1, 1, 2);
	v.update(STEP, callback);
	EXPECT_EQ(std::vector<std::string>{std::string(voice::FRAME_SIZE, '\2')}, voices());

	// A member whose voice is not listened to gets no frames kept.
	c->select_in(false);
	v.update(0.0f, callback);
	remote.send(1, std::string(frame, n));
	flush(v);
	run(v, STEP);
	EXPECT_EQ(0u, voice::take_written(v.voice_in_port(0), heard, sizeof(heard)));
}

TEST_F(PsnVoipTest, a_fourth_talker_gets_no_input_port_until_one_is_free)
{
	connect();
	PsnVoip v(nullptr, nullptr);
	PsnVoipClient* c = v.join_room(transport, me, other, VOICE_ROOM);
	const PeerId a = 10, b = 11, d = 12;
	ASSERT_TRUE(host_sends_members(v, {me, other, a, b, d}, [&] { return events.list.size() == 4; }));
	std::vector<PeerId> talkers = {other, a, b, d};
	std::sort(talkers.begin(), talkers.end());
	for (unsigned i = 0; i < 3; ++i)
		EXPECT_EQ(v.voice_in_port(i), c->member(talkers[i])->voice_in_port) << i;
	EXPECT_EQ(psn::NO_VOICE_PORT, c->member(talkers[3])->voice_in_port);
	EXPECT_TRUE(v.is_peer_talking(talkers[3])) << "a new member counts as talking for a second";
}

TEST_F(PsnVoipTest, pads_signed_in_get_their_ports_within_3_s_and_lose_them_when_gone)
{
	vp::set_initial_user(1);
	InputManager input{ConstConfigItem()};
	PsnVoip v(&input, nullptr);
	ASSERT_EQ(1u, v.num_user_device_ports());
	const uint32_t mic = voice::device_port(1, voice::DEVICE_TYPE_MICROPHONE);
	const uint32_t headset = voice::device_port(1, voice::DEVICE_TYPE_HEADSET);
	EXPECT_TRUE(voice::connected(mic, v.voice_out_port()));
	for (unsigned i = 0; i < 3; ++i)
		EXPECT_TRUE(voice::connected(v.voice_in_port(i), headset));
	EXPECT_EQ(6u, voice::num_ports());

	vp::login(2);
	input.update(0.0f);
	for (int i = 0; i < 11; ++i)
		v.update(STEP, callback);
	EXPECT_EQ(1u, v.num_user_device_ports());
	v.update(STEP, callback);
	ASSERT_EQ(2u, v.num_user_device_ports());
	EXPECT_NE(psn::NO_VOICE_PORT, voice::device_port(2, voice::DEVICE_TYPE_HEADSET));
	EXPECT_EQ(8u, voice::num_ports());

	// A failed pass is tried again at the next update.
	vp::logout(1);
	input.update(0.0f);
	test::ScopedConsole console;
	voice::inject_failure("delete_port", -1);
	for (int i = 0; i < 12; ++i)
		v.update(STEP, callback);
	EXPECT_EQ(2u, v.num_user_device_ports());
	v.update(STEP, callback);
	ASSERT_EQ(1u, v.num_user_device_ports());
	EXPECT_EQ(2, v.user_device_ports(0).user);
	EXPECT_EQ(psn::NO_VOICE_PORT, voice::device_port(1, voice::DEVICE_TYPE_MICROPHONE));
	EXPECT_EQ(6u, voice::num_ports());
}

TEST_F(PsnVoipTest, voice_library_failures_are_logged_and_leave_what_was_not_made_at_255)
{
	test::ScopedConsole console;
	auto logged = [](const std::string& line) {
		for (const std::string& m : test::ConsoleRecorder::messages)
			if (m == "error|SCE_CHECK_ERROR|" + line)
				return true;
		return false;
	};
	{
		voice::inject_failure("start", voice::ERROR_STATE_INVALID);
		PsnVoip v(nullptr, nullptr);
		EXPECT_TRUE(logged("Error calling sceVoiceStart(): 80ea0005 UNKNOWN_ERROR"));
		EXPECT_EQ(psn::NO_VOICE_PORT, v.voice_out_port());
		EXPECT_EQ(psn::NO_VOICE_PORT, v.voice_in_port(0));
		v.update(STEP, callback);
	}
	EXPECT_EQ(0u, voice::num_ports());
	{
		voice::inject_failure("create_port", voice::ERROR_RESOURCE_INSUFFICIENT);
		PsnVoip v(nullptr, nullptr);
		EXPECT_EQ(psn::NO_VOICE_PORT, v.voice_out_port());
	}
	{
		// A failing port deletion keeps the voice library running.
		PsnVoip* v = new PsnVoip(nullptr, nullptr);
		EXPECT_EQ(4u, voice::num_ports());
		voice::inject_failure("delete_port", voice::ERROR_PORT_INVALID);
		delete v;
		EXPECT_TRUE(logged("Error calling sceVoiceDeletePort(): 80ea0003 UNKNOWN_ERROR"));
		EXPECT_TRUE(voice::is_started());
	}
}

class VoipSetUp : public test::OnlineServices {};

TEST_F(VoipSetUp, the_online_services_make_the_voice_chat_unless_its_module_fails_to_load)
{
	set_up();
	ASSERT_NE(nullptr, psn::voip);
	EXPECT_TRUE(voice::is_started());
	EXPECT_NE(psn::NO_VOICE_PORT, psn::voip->voice_out_port());
	psn::shutdown();
	EXPECT_EQ(nullptr, psn::voip);
	EXPECT_FALSE(voice::is_started());
	EXPECT_FALSE(platform::system::is_module_loaded(26));

	test::ScopedConsole console;
	platform::system::inject_failure("load_module", static_cast<int>(0x805A1000u));
	psn::setup_voip(memory_globals::default_allocator(), application());
	EXPECT_EQ(nullptr, psn::voip);
	EXPECT_EQ(1u, std::count(test::ConsoleRecorder::messages.begin(), test::ConsoleRecorder::messages.end(),
	                         "error|SCE_CHECK_ERROR|Error calling sceSysmoduleLoadModule(): 805a1000 UNKNOWN_ERROR"));
}
