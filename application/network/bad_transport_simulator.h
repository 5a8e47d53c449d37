#pragma once
// A development tool that every transport owns: it degrades the transport's
// traffic per peer with latency and jitter, packet loss in alternating loss and
// pass phases, duplication, and caps on the upload and download bandwidth. With
// its default settings it changes nothing and every packet leaves at once.
// Draws come from a generator that starts at state 0 in every simulator, so the
// same traffic meets the same drops in every run.

#include "application/network/network_types.h"
#include "foundation/collection/vector.h"
#include "foundation/math/random.h"
#include "foundation/memory/trace_allocator.h"

namespace kelvaron {

class TokenBucket;

class BadTransportSimulator {
public:
	static constexpr unsigned MAX_PEER_SETTINGS = 16;
	// Entry 0 of the settings: every peer without an entry of its own.
	static constexpr PeerId DEFAULT_PEER = 0;

	struct Settings {
		PeerId peer;
		// Every packet to the peer is dropped.
		bool broken;
		// Added delay, seconds: drawn evenly between the two.
		float latency_min;
		float latency_max;
		// Probability that a packet is dropped while in a loss phase.
		float packet_loss;
		float packet_loss_duration;
		float packet_pass_duration;
		// Seconds left in the current phase.
		float time_to_pass_loss_switch;
		bool packet_loss_state;
		// Probability that a sent packet is delivered twice.
		float packet_duplication;

		// Nothing degraded, in a loss phase of probability 0.
		explicit Settings(PeerId p = DEFAULT_PEER)
		    : peer(p), broken(false), latency_min(0.0f), latency_max(0.0f), packet_loss(0.0f),
		      packet_loss_duration(0.0f), packet_pass_duration(0.0f), time_to_pass_loss_switch(0.0f),
		      packet_loss_state(true), packet_duplication(0.0f)
		{
		}
	};

	// One queued packet. The earliest `at` is at the front of the heap; equal
	// times leave in heap order.
	struct SendItem {
		float at;
		char* data;
		unsigned size;
		PeerId peer;
		unsigned param1;
		unsigned param2;
		bool operator<(const SendItem& o) const { return at > o.at; }
	};

	BadTransportSimulator();
	// Queued packets are freed, never sent.
	~BadTransportSimulator();

	// Before the transport sends: false tells it to send the packet now; true
	// means the simulator took care of it (dropped it, or queued one or two
	// copies). param1 and param2 come back with the packet when it is due.
	bool send_through_simulator(PeerId peer, const char* data, unsigned size, unsigned param1, unsigned param2);
	// For each received datagram of a known peer: true means discard it. Only the
	// download cap, which covers all peers together, discards.
	bool dropped_by_simulator(PeerId peer, unsigned size);
	// Once per transport update, before the due packets are collected.
	void tick(float dt);
	// The front packet when it is due (strictly before now); either pointer may
	// be null. The transport sends it and then calls pop_queued_data.
	bool any_queued_data_to_send(PeerId& peer, char*& data, unsigned& size, unsigned* param1, unsigned* param2);
	void pop_queued_data();

	// The peer's entry, made with default settings when missing; with all 16
	// in use the oldest per-peer entry (1) makes room.
	Settings& write_settings(PeerId peer);
	// The peer's entry, or entry 0.
	const Settings& settings(PeerId peer) const;
	// Installs both caps, in kilobits per second; each bucket holds
	// max(rate, 4096) bytes and starts full.
	void set_limits(float upload_kbps, float download_kbps);

	unsigned num_settings() const { return _num_settings; }
	const Settings& settings_entry(unsigned i) const { return _settings[i]; }
	const TokenBucket* upload_limiter() const { return _upload_limiter; }
	const TokenBucket* download_limiter() const { return _download_limiter; }
	// Simulated seconds since construction.
	float time() const { return _t; }
	unsigned num_queued() const { return _send_queue.size(); }

	BadTransportSimulator(const BadTransportSimulator&) = delete;
	BadTransportSimulator& operator=(const BadTransportSimulator&) = delete;

private:
	void enqueue(PeerId peer, float latency, const char* data, unsigned size, unsigned param1, unsigned param2);
	void delete_limiters();

	Settings _settings[MAX_PEER_SETTINGS];
	int _num_settings;
	TokenBucket* _upload_limiter;
	TokenBucket* _download_limiter;
	TraceAllocator _allocator;
	Random _random;
	float _t;
	Vector<SendItem> _send_queue;
};

}  // namespace kelvaron
