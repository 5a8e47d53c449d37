// A peer's reliable messages through a flood of strangers' datagrams on
// loopback, both sides running 60 frames a second of real time. The flood is
// what arrives between two frames at 300,000 datagrams a second in the
// optimised build, and at 100,000 with the debug checks (the debug build,
// unoptimised and with sanitizers, takes some 2 us to read a datagram where
// the optimised build takes 0.7), or at what half the transport's reading
// bound drains where the machine cannot read that much in time.

#include "application/network/connection.h"
#include "application/network/endpoint.h"
#include "application/network/transport_frame.h"
#include "foundation/error/error.h"
#include "tests/application/network/network_link.h"
#include "tests/application/network/stranger_flood.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kelvaron {

namespace stranger_flood_test_file {

unsigned flood_rate() { return debug_checks ? 100000 : 300000; }

}  // namespace stranger_flood_test_file

using namespace network_link;
using namespace stranger_flood_test_file;

// While the two sides wait for their next frame, strangers send the port a
// frame's worth of the flood from 32 addresses, from a thread of their own,
// and the peer's datagram lands behind it: it must wait in the port's queue
// and the frame must read past all of it, or the system drops it (a full
// queue still takes a small datagram where a large one no longer fits, so the
// peer's are the first to go).
TEST(StrangerFlood, Slow_a_peer_s_reliable_messages_flow_through_a_flood_of_strangers)
{
	constexpr unsigned FRAMES_A_SECOND = 60;
	const unsigned rate = flood_rate();
	unsigned per_frame = rate / FRAMES_A_SECOND;
	const unsigned granted = test::granted_receive_buffer();
	// Room for two frames' worth.
	if (granted < 2 * per_frame * test::BOOKED_PER_SMALL_DATAGRAM)
		GTEST_SKIP() << "the system grants a receive buffer of " << granted << " bytes, too few for " << per_frame
		             << " datagrams a frame (net.core.rmem_max)";
	Link link(0);
	link.frame();
	link.frame();
	ASSERT_TRUE(link.b.endpoint(1)->in_session());
	IConnection& a = *link.a.network.connection();
	Endpoint& e = *link.a.endpoint(2);
	constexpr unsigned MESSAGES = 100;
	// Room for resends after the last message, on a busy machine too; the
	// run ends as soon as the last message is in.
	constexpr unsigned FRAMES = MESSAGES + 300;

	// Loopback delivers during the send, so the flood takes threads of its
	// own to keep up: each sends its part from 8 addresses.
	constexpr unsigned THREADS = 4;
	const uint16_t port = static_cast<uint16_t>(link.b.client.lan_transport().address().port());
	std::vector<std::unique_ptr<test::StrangerFlood>> floods;
	for (unsigned t = 0; t < THREADS; ++t) {
		floods.push_back(std::make_unique<test::StrangerFlood>(port, 8 * t, 8));
		ASSERT_EQ(8u, floods.back()->addresses());
	}
	// How long a frame takes to read one frame's flood here, at its quietest of
	// a few tries: where that is more than half the transport's reading bound
	// (a slow or busy machine), the flood is cut to what half the bound reads,
	// so that what is judged is the peer's share of the reading, not the
	// machine's speed.
	double quietest = 1e9;
	for (int round = 0; round < 3; ++round) {
		for (unsigned t = 0; t < THREADS; ++t)
			floods[t]->send(per_frame / THREADS);
		const auto before = std::chrono::steady_clock::now();
		link.frame(1.0f / FRAMES_A_SECOND);
		quietest = std::min(quietest, std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count());
	}
	const double half_bound = transport_frame::MAX_READ_SECONDS / 2;
	if (quietest > half_bound) {
		per_frame = static_cast<unsigned>(per_frame * (half_bound / quietest)) / THREADS * THREADS;
		printf("a frame read %u strangers in %.1f ms here: the flood is cut to %u a frame\n",
		       rate / FRAMES_A_SECOND, quietest * 1000, per_frame);
	}
	std::atomic<unsigned> asked{0}, done{0};
	std::atomic<bool> stop{false};
	std::vector<std::thread> strangers;
	for (unsigned t = 0; t < THREADS; ++t) {
		strangers.emplace_back([&, t] {
			unsigned mine = 0;
			while (!stop) {
				if (mine < asked) {
					floods[t]->send(per_frame / THREADS);
					++mine;
					++done;
				} else {
					std::this_thread::sleep_for(std::chrono::microseconds(50));
				}
			}
		});
	}
	// Each frame starts once its share of the flood is in the queue.
	auto wait_for_the_flood = [&] {
		while (done < asked * THREADS)
			std::this_thread::sleep_for(std::chrono::microseconds(50));
	};

	const PacketId first = e.packet_id();
	unsigned sent = 0, frames = 0;
	const auto start = std::chrono::steady_clock::now();
	auto next = start;
	++asked;
	while (link.b.expected.next < MESSAGES && frames < FRAMES) {
		wait_for_the_flood();
		if (sent < MESSAGES) {
			const std::string m = make_message(sent);
			a.send_reliable(2, m.data(), static_cast<unsigned>(m.size()));
			++sent;
		}
		link.frame(1.0f / FRAMES_A_SECOND);
		++frames;
		++asked;
		next += std::chrono::microseconds(1000000 / FRAMES_A_SECOND);
		std::this_thread::sleep_until(next);
	}
	const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	stop = true;
	uint64_t flooded = 0;
	for (unsigned t = 0; t < THREADS; ++t) {
		strangers[t].join();
		flooded += floods[t]->sent();
	}
	const PacketId last = e.packet_id();
	unsigned acked = 0;
	for (PacketId p = first; p != last; ++p)
		acked += a.unreliable_status(2, p) == PACKET_STATUS_ACKED;
	printf("%u stranger datagrams a frame from %u addresses (%.0f a second, %s build): %u of %u messages arrived in %u "
	       "frames; %u of %u packets acknowledged\n",
	       per_frame, THREADS * 8, static_cast<double>(flooded) / seconds,
	       debug_checks ? "debug" : "optimised", link.b.expected.next, MESSAGES, frames, acked, last - first);
	EXPECT_EQ(MESSAGES, link.b.expected.next);
	EXPECT_EQ("", link.b.expected.failure);
	EXPECT_FALSE(a.is_broken(2));
	EXPECT_GE(flooded, static_cast<uint64_t>(frames) * (per_frame / THREADS * THREADS));
}

}  // namespace kelvaron
