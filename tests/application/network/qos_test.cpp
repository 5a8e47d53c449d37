#include "application/network/message_stats.h"
#include "application/network/network_dump.h"
#include "application/network/qos.h"
#include "application/network/recent_sum.h"
#include "foundation/io/memory_output_buffer.h"
#include "foundation/io/output_archive.h"
#include "foundation/memory/memory_globals.h"
#include "tests/support/default_allocator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvaron {

namespace qos_test_file {


// Steps the QoS by whole seconds, reporting the loss before each step as a
// connection would on every endpoint tick.
void run(QoS& q, PeerId peer, float seconds, float loss)
{
	for (float t = 0.0f; t < seconds; t += 1.0f) {
		if (loss >= 0.0f)
			q.packet_loss(peer, loss);
		else
			q.inaccurate_packet_loss(peer);
		q.update(1.0f);
	}
}

}  // namespace qos_test_file

using namespace qos_test_file;

TEST(QoS, rates_follow_the_loss_every_ten_seconds_within_floor_and_share)
{
	struct Case {
		const char* what;
		float min_kbps;
		float loss;  // < 0: no valid measurement
		float seconds;
		float expected;
	} cases[] = {
	    {"low loss raises by 5 %", 64.0f, 0.05f, 10.5f, 256.0f * 1.05f},
	    {"high loss lowers by 5 %", 64.0f, 0.2f, 10.5f, 256.0f / 1.05f},
	    {"loss of exactly 0.1 counts as good", 64.0f, 0.1f, 10.5f, 268.8f},
	    {"no measurement keeps the rate", 64.0f, -1.0f, 30.5f, 256.0f},
	    {"nothing before the tenth second", 64.0f, 0.2f, 9.5f, 256.0f},
	    {"two steps", 64.0f, 0.05f, 21.5f, 256.0f * 1.05f * 1.05f},
	    {"the floor holds under loss", 250.0f, 0.5f, 10.5f, 250.0f},
	};
	for (const Case& c : cases) {
		QoS q(heap(), c.min_kbps, 256.0f, 1024.0f);
		q.add_peer(1);
		run(q, 1, c.seconds, c.loss);
		EXPECT_FLOAT_EQ(c.expected, q.upload_bandwidth_kbps(1)) << c.what;
	}

	// Without a step past 10 s the rate stays; the overshoot is not carried:
	// adjustments at 10.5 and 21 s, not at 20 s.
	QoS q(heap(), 64.0f, 256.0f, 1024.0f);
	q.add_peer(1);
	q.packet_loss(1, 0.0f);
	q.update(10.5f);
	EXPECT_FLOAT_EQ(268.8f, q.upload_bandwidth_kbps(1));
	q.update(9.6f);
	EXPECT_FLOAT_EQ(268.8f, q.upload_bandwidth_kbps(1));
	EXPECT_NEAR(0.4f, q.peer(1)->time_to_calculations, 1e-5f);
}

TEST(QoS, the_share_shrinks_with_each_peer_at_once_and_the_floor_wins)
{
	QoS q(heap(), 64.0f, 600.0f, 1024.0f);
	q.add_peer(1);
	EXPECT_FLOAT_EQ(600.0f, q.upload_bandwidth_kbps(1));
	q.add_peer(2);
	EXPECT_FLOAT_EQ(512.0f, q.upload_bandwidth_kbps(1));
	EXPECT_FLOAT_EQ(512.0f, q.upload_bandwidth_kbps(2));
	q.add_peer(3);
	for (PeerId p : {1, 2, 3})
		EXPECT_NEAR(341.33f, q.upload_bandwidth_kbps(p), 0.01f) << p;
	// Removing a peer re-clamps the others without raising them.
	q.remove_peer(3);
	EXPECT_NEAR(341.33f, q.upload_bandwidth_kbps(1), 0.01f);
	q.remove_peer(99);
	EXPECT_EQ(2u, q.num_peers());
	// Adding a present peer restarts it.
	q.add_peer(2);
	EXPECT_FLOAT_EQ(512.0f, q.upload_bandwidth_kbps(2));

	QoS floor(heap(), 400.0f, 256.0f, 1024.0f);
	for (PeerId p : {1, 2, 3})
		floor.add_peer(p);
	for (PeerId p : {1, 2, 3})
		EXPECT_FLOAT_EQ(400.0f, floor.upload_bandwidth_kbps(p));
	// A peer never added is neither reported nor added.
	EXPECT_FLOAT_EQ(400.0f, floor.upload_bandwidth_kbps(77));
	EXPECT_EQ(3u, floor.num_peers());
}

TEST(QoS, rate_decisions_and_reported_speeds_go_to_the_dump)
{
	SharedPtr<OutputBuffer> buffer(heap().make_new<MemoryOutputBuffer>(heap()), heap());
	OutputArchive archive(buffer);
	QoS q(heap(), 64.0f, 256.0f, 1024.0f);
	q.set_log(&archive);
	q.add_peer(0x0102030405060708ull);
	q.incoming_speed(0x0102030405060708ull, 100.0f);
	EXPECT_EQ(100.0f, q.peer(0x0102030405060708ull)->reported_download_kbps);
	buffer->flush();
	auto* memory = static_cast<MemoryOutputBuffer*>(buffer.get());
	std::vector<unsigned char> bytes(static_cast<size_t>(memory->stored_size()));
	memory->read(bytes.data(), bytes.size());
	// Two QOSC chunks: 256 kbps with nothing reported, then 256 with 100.
	const std::vector<unsigned char> expected = {
	    'Q', 'O', 'S', 'C', 0x43, 0x80, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0, 0, 0, 0, 0,
	    'Q', 'O', 'S', 'C', 0x43, 0x80, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 0x42, 0xC8, 0, 0, 0, 0, 0, 0,
	};
	EXPECT_EQ(expected, bytes);
}

TEST(QoSDeathTest, reports_about_a_missing_peer_are_assertions)
{
	GTEST_FLAG_SET(death_test_style, "fast");
	QoS q(heap(), 64.0f, 256.0f, 1024.0f);
	EXPECT_EXIT(q.packet_loss(0x1a, 0.1f), testing::ExitedWithCode(1), "Missing peer 1a");
	EXPECT_EXIT(q.incoming_speed(0x1a, 1.0f), testing::ExitedWithCode(1), "Missing peer 1a");
}

TEST(RecentSum, buckets_are_whole_seconds_and_the_current_one_is_left_out)
{
	RecentSum s;
	for (int second = 0; second < 12; ++second) {
		s.add(100);
		s.tick(1.0f);
	}
	// Seconds 2 to 11 filled; the current (12 % 10 = 2) is cleared and left out.
	EXPECT_EQ(900u, s.sum());
	EXPECT_FLOAT_EQ(100.0f, s.average());
	s.add(50);
	EXPECT_EQ(900u, s.sum());
	// A step of exactly ten seconds clears nothing.
	s.tick(10.0f);
	EXPECT_EQ(900u, s.sum());
	// A step of 3.5 s clears the three buckets entered and skipped.
	RecentSum t;
	for (int i = 0; i < 10; ++i) {
		t.add(10);
		t.tick(1.0f);
	}
	EXPECT_EQ(90u, t.sum());
	t.tick(3.5f);
	EXPECT_EQ(60u, t.sum());
	// Within one second nothing is cleared.
	t.tick(0.25f);
	EXPECT_EQ(60u, t.sum());
}

TEST(MessageStats, snapshots_every_interval_and_lists_by_name_or_size)
{
	MessageStats s(heap(), 1.0f);
	s.add("rpc", 10);
	s.add("rpc", 10);
	s.add("apple", 5);
	s.add("zebra", 40);
	Vector<MessageStats::Node> out(heap());
	EXPECT_EQ(0u, s.sorted_by_name(out));
	EXPECT_EQ(0u, out.size());
	s.update(0.5f);
	EXPECT_EQ(0u, s.sorted_by_name(out));
	s.update(1.0f);
	EXPECT_EQ(0u, s.running_total("rpc"));
	EXPECT_EQ(65u, s.sorted_by_name(out));
	ASSERT_EQ(3u, out.size());
	EXPECT_STREQ("apple", out[0].name.c_str());
	EXPECT_STREQ("rpc", out[1].name.c_str());
	EXPECT_EQ(20u, out[1].size);
	EXPECT_STREQ("zebra", out[2].name.c_str());
	EXPECT_EQ(65u, s.sorted_by_size(out));
	EXPECT_STREQ("zebra", out[0].name.c_str());
	EXPECT_STREQ("rpc", out[1].name.c_str());
	EXPECT_STREQ("apple", out[2].name.c_str());
	// A kind seen once keeps appearing, with 0 bytes.
	s.add("rpc", 3);
	s.update(1.5f);
	EXPECT_EQ(3u, s.sorted_by_name(out));
	ASSERT_EQ(3u, out.size());
	EXPECT_EQ(0u, out[0].size);
	EXPECT_EQ(3u, out[1].size);
}

}  // namespace kelvaron
