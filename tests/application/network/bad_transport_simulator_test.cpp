#include "application/network/bad_transport_simulator.h"
#include "application/network/token_bucket.h"

#include "tests/application/network/simulator_draws.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace kelvaron {

namespace bad_transport_simulator_test_file {


struct Due {
	PeerId peer;
	std::string data;
	unsigned param1;
	unsigned param2;
};

// Collects what is due after a tick, as a transport would send it.
std::vector<Due> due(BadTransportSimulator& s, float dt)
{
	s.tick(dt);
	std::vector<Due> out;
	PeerId peer = 0;
	char* data = nullptr;
	unsigned size = 0, p1 = 0, p2 = 0;
	while (s.any_queued_data_to_send(peer, data, size, &p1, &p2)) {
		out.push_back({peer, std::string(data, size), p1, p2});
		s.pop_queued_data();
	}
	return out;
}

}  // namespace bad_transport_simulator_test_file

using namespace bad_transport_simulator_test_file;

TEST(BadTransportSimulator, default_settings_send_everything_at_once)
{
	BadTransportSimulator s;
	EXPECT_EQ(1u, s.num_settings());
	EXPECT_EQ(BadTransportSimulator::DEFAULT_PEER, s.settings_entry(0).peer);
	for (int i = 0; i < 1000; ++i)
		ASSERT_FALSE(s.send_through_simulator(7, "x", 1, 0, 0)) << i;
	s.tick(0.016f);
	EXPECT_FALSE(s.send_through_simulator(7, "x", 1, 0, 0));
	EXPECT_EQ(0u, s.num_queued());
	EXPECT_FALSE(s.dropped_by_simulator(7, 100000));
}

// From state 0 the draws are 0.236, 0.279, 0.820, 0.668, 0.384, 0.622, 0.344,
// 0.640, 0.508 ...: with loss 0.3 and duplication 0.5 the first two packets are
// dropped (one draw each), the third passes (0.820) and is not duplicated
// (0.668; latency draw 0.384), the fourth passes (0.622) and is duplicated
// (0.344; latency draw 0.640), the fifth passes (0.508) alone.
TEST(BadTransportSimulator, drops_and_duplicates_follow_the_generator_from_state_0)
{
	BadTransportSimulator s;
	BadTransportSimulator::Settings& d = s.write_settings(BadTransportSimulator::DEFAULT_PEER);
	d.packet_loss = 0.3f;
	d.packet_duplication = 0.5f;
	EXPECT_TRUE(s.send_through_simulator(1, "a", 1, 0, 0));
	EXPECT_TRUE(s.send_through_simulator(1, "b", 1, 0, 0));
	EXPECT_FALSE(s.send_through_simulator(1, "c", 1, 0, 0));
	EXPECT_EQ(0u, s.num_queued());
	EXPECT_TRUE(s.send_through_simulator(1, "d", 1, 0, 0));
	EXPECT_EQ(2u, s.num_queued());
	EXPECT_FALSE(s.send_through_simulator(1, "e", 1, 0, 0));
	// A duplicate at latency 0 is still queued and leaves with the next update.
	std::vector<Due> out = due(s, 0.001f);
	ASSERT_EQ(2u, out.size());
	EXPECT_EQ("d", out[0].data);
	EXPECT_EQ("d", out[1].data);

	// A long run against the generator written out here.
	BadTransportSimulator t;
	BadTransportSimulator::Settings& e = t.write_settings(BadTransportSimulator::DEFAULT_PEER);
	e.packet_loss = 0.25f;
	e.packet_duplication = 0.1f;
	e.latency_min = 0.0f;
	e.latency_max = 0.0f;
	test::SimulatorDraws lcg;
	unsigned dropped = 0, duplicated = 0;
	for (int i = 0; i < 2000; ++i) {
		bool expect_drop = 0.25f >= lcg.draw();
		bool expect_duplicate = false;
		if (!expect_drop) {
			expect_duplicate = lcg.draw() <= 0.1f;
			lcg.draw();
		}
		const unsigned before = t.num_queued();
		const bool taken = t.send_through_simulator(2, "p", 1, 0, 0);
		ASSERT_EQ(expect_drop || expect_duplicate, taken) << i;
		ASSERT_EQ(before + (expect_duplicate ? 2u : 0u), t.num_queued()) << i;
		dropped += expect_drop;
		duplicated += expect_duplicate;
	}
	EXPECT_GT(dropped, 400u);
	EXPECT_GT(duplicated, 100u);
}

TEST(BadTransportSimulator, loss_applies_only_in_loss_phases_and_pass_phases_draw_nothing)
{
	BadTransportSimulator s;
	BadTransportSimulator::Settings& d = s.write_settings(BadTransportSimulator::DEFAULT_PEER);
	d.packet_loss = 1.0f;
	d.packet_loss_duration = 1.0f;
	d.packet_pass_duration = 2.0f;
	// The fresh timer is 0: the first tick flips to a pass phase of 2 s.
	s.tick(0.5f);
	EXPECT_FALSE(s.settings(5).packet_loss_state);
	EXPECT_FLOAT_EQ(2.0f, s.settings(5).time_to_pass_loss_switch);
	// No loss draw in a pass phase: the duplication draw is the first (0.236).
	d.packet_duplication = 0.24f;
	EXPECT_TRUE(s.send_through_simulator(5, "x", 1, 0, 0));
	EXPECT_EQ(2u, s.num_queued());
	// 2.5 s later the loss phase begins; the overshoot is dropped, not carried.
	s.tick(2.5f);
	EXPECT_TRUE(s.settings(5).packet_loss_state);
	EXPECT_FLOAT_EQ(1.0f, s.settings(5).time_to_pass_loss_switch);
	EXPECT_TRUE(s.send_through_simulator(5, "y", 1, 0, 0));
	EXPECT_EQ(2u, s.num_queued());

	// Either duration at 0 keeps the loss phase on.
	d.packet_pass_duration = 0.0f;
	for (int i = 0; i < 5; ++i) {
		s.tick(1.5f);
		EXPECT_TRUE(s.settings(5).packet_loss_state);
	}

	// Broken drops everything without drawing.
	BadTransportSimulator b;
	b.write_settings(9).broken = true;
	EXPECT_TRUE(b.send_through_simulator(9, "z", 1, 0, 0));
	EXPECT_FALSE(b.send_through_simulator(8, "z", 1, 0, 0));
}

TEST(BadTransportSimulator, latency_queues_until_the_clock_is_strictly_past)
{
	BadTransportSimulator s;
	BadTransportSimulator::Settings& p = s.write_settings(3);
	p.latency_min = 0.25f;
	p.latency_max = 0.25f;
	EXPECT_TRUE(s.send_through_simulator(3, "first", 5, 11, 12));
	EXPECT_TRUE(s.send_through_simulator(3, "second", 6, 21, 22));
	// Another peer uses entry 0 and leaves at once.
	EXPECT_FALSE(s.send_through_simulator(4, "now", 3, 0, 0));
	EXPECT_TRUE(due(s, 0.125f).empty());
	// At exactly 0.25 s the packets are not yet due.
	EXPECT_TRUE(due(s, 0.125f).empty());
	EXPECT_FLOAT_EQ(0.25f, s.time());
	std::vector<Due> out = due(s, 0.001f);
	ASSERT_EQ(2u, out.size());
	EXPECT_EQ(3u, out[0].peer);
	std::string both = out[0].data + out[1].data;
	EXPECT_TRUE(both == "firstsecond" || both == "secondfirst");
	const Due& first = out[0].data == "first" ? out[0] : out[1];
	EXPECT_EQ(11u, first.param1);
	EXPECT_EQ(12u, first.param2);

	// Jitter: each packet's latency is its third draw; earlier times leave first.
	BadTransportSimulator j;
	j.write_settings(1).latency_min = 0.0f;
	j.write_settings(1).latency_max = 1.0f;
	test::SimulatorDraws lcg;
	std::vector<std::pair<float, char>> expected;
	for (char c = 'a'; c < 'a' + 20; ++c) {
		lcg.draw();
		lcg.draw();
		expected.push_back({lcg.draw(), c});
		j.send_through_simulator(1, &c, 1, 0, 0);
	}
	std::sort(expected.begin(), expected.end());
	std::string order, want;
	for (const Due& d : due(j, 2.0f))
		order += d.data;
	for (const auto& e : expected)
		want += e.second;
	EXPECT_EQ(want, order);
	// Queued copies are the simulator's: the destructor frees what is left.
	j.send_through_simulator(1, "left", 4, 0, 0);
}

TEST(BadTransportSimulator, a_seventeenth_peer_evicts_the_oldest_per_peer_entry)
{
	BadTransportSimulator s;
	for (PeerId p = 101; p <= 115; ++p)
		s.write_settings(p).latency_min = static_cast<float>(p);
	EXPECT_EQ(16u, s.num_settings());
	EXPECT_EQ(&s.write_settings(105), &s.write_settings(105));
	BadTransportSimulator::Settings& fresh = s.write_settings(200);
	EXPECT_EQ(16u, s.num_settings());
	EXPECT_EQ(0.0f, fresh.latency_min);
	EXPECT_EQ(BadTransportSimulator::DEFAULT_PEER, s.settings_entry(0).peer);
	EXPECT_EQ(102u, s.settings_entry(1).peer);
	EXPECT_EQ(115u, s.settings_entry(14).peer);
	EXPECT_EQ(200u, s.settings_entry(15).peer);
	// 101 now reads entry 0.
	EXPECT_EQ(&s.settings_entry(0), &s.settings(101));
	EXPECT_EQ(110.0f, s.settings(110).latency_min);
}

TEST(BadTransportSimulator, caps_are_kilobits_with_buckets_of_at_least_4096_bytes)
{
	BadTransportSimulator s;
	EXPECT_EQ(nullptr, s.upload_limiter());
	s.set_limits(64.0f, 0.0f);
	ASSERT_NE(nullptr, s.upload_limiter());
	EXPECT_EQ(8000.0f, s.upload_limiter()->tokens_per_second());
	EXPECT_EQ(8000.0f, s.upload_limiter()->bucket_size());
	EXPECT_EQ(0.0f, s.download_limiter()->tokens_per_second());
	EXPECT_EQ(4096.0f, s.download_limiter()->bucket_size());
	s.set_limits(8.0f, 1000.0f);
	EXPECT_EQ(1000.0f, s.upload_limiter()->tokens_per_second());
	EXPECT_EQ(4096.0f, s.upload_limiter()->bucket_size());
	EXPECT_EQ(125000.0f, s.download_limiter()->bucket_size());

	// A download cap of 0 lets exactly 4096 bytes through, for all peers together.
	s.set_limits(0.0f, 0.0f);
	unsigned delivered = 0;
	for (int i = 0; i < 100; ++i)
		if (!s.dropped_by_simulator(static_cast<PeerId>(i % 3), 100))
			delivered += 100;
	EXPECT_EQ(4000u, delivered);
	EXPECT_FALSE(s.dropped_by_simulator(1, 96));
	EXPECT_TRUE(s.dropped_by_simulator(1, 1));
	s.tick(100.0f);
	EXPECT_TRUE(s.dropped_by_simulator(1, 1));

	// The upload cap refuses without the duplicate and latency draws and
	// charges a duplicate once.
	BadTransportSimulator u;
	u.set_limits(0.0f, 1000.0f);
	u.write_settings(BadTransportSimulator::DEFAULT_PEER).packet_duplication = 1.0f;
	char block[4000] = {};
	EXPECT_TRUE(u.send_through_simulator(1, block, 4000, 0, 0));
	EXPECT_EQ(2u, u.num_queued());
	EXPECT_EQ(96u, u.upload_limiter()->available());
	// Draws so far: 0.236 (loss), 0.279 (duplicate), 0.820 (latency). Each
	// refused packet takes only its loss draw (0.668, 0.384), so the next one
	// draws 0.622 (loss) and 0.344 (duplicate): duplicated at 0.35. Had the
	// refusals drawn three each, its duplicate draw would be 0.797.
	EXPECT_TRUE(u.send_through_simulator(1, block, 97, 0, 0));
	EXPECT_TRUE(u.send_through_simulator(1, block, 97, 0, 0));
	EXPECT_EQ(2u, u.num_queued());
	u.write_settings(BadTransportSimulator::DEFAULT_PEER).packet_duplication = 0.35f;
	EXPECT_TRUE(u.send_through_simulator(1, block, 96, 0, 0));
	EXPECT_EQ(4u, u.num_queued());
}

}  // namespace kelvaron
