#pragma once
// The voice state toward one remote peer: the receiver half (our voice to it)
// and the sender half (its voice received here), whose ring of four fixed
// slots holds the latest frames by sequence number, so that a frame costs no
// allocation.

#include <cstdint>

namespace kelvaron::psn {

constexpr unsigned VOIP_BUFFERS = 4;
constexpr unsigned VOIP_BUFFER_SIZE = 8192;

struct VoipReceiver {
	uint32_t _start = 1;
	uint32_t _end = 1;
	float _time_since_ack_sent = 0.0f;
	bool _enabled = true;
};

struct VoipSender {
	struct Buffer {
		uint32_t uncompressed_size;
		bool filled;
		char uncompressed_data[VOIP_BUFFER_SIZE];
	};

	// Sequence numbers from _start to _end - 1 are held, at most VOIP_BUFFERS.
	uint32_t _start = 1;
	uint32_t _end = 1;
	uint32_t _remote_ack = 1;
	bool _enabled = true;
	Buffer _buffers[VOIP_BUFFERS];

	bool holds(uint32_t sequence) const { return sequence >= _start && sequence < _end; }
	Buffer& slot(uint32_t sequence) { return _buffers[sequence % VOIP_BUFFERS]; }
	// A new, empty slot at the end, dropping the oldest when the ring is full;
	// filled with the frame when the sender is enabled.
	void receive(const char* data, unsigned size);
	void acknowledged(uint32_t sequence)
	{
		if (sequence > _remote_ack)
			_remote_ack = sequence;
	}
};

struct VoipEndpoint {
	VoipReceiver receiver;
	VoipSender sender;
};

}  // namespace kelvaron::psn
