#pragma once
// What carries out the drawing packets of our GPU (see packets.h). The GPU
// thread hands an executor every packet that is not a core packet, in
// submission order, and asks it to finish its work before each core packet
// (labels, DMA copies, interrupts) and at the end of each submission, so that
// memory holds the results of everything before that point.

#include <cstdint>

namespace platform::gnm {

// `v` limited to [0, 1], as depths and normalised channel values are.
inline float clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

class Executor {
public:
	virtual ~Executor() {}
	// `packet` points at the header; packet_words(*packet) words are readable.
	virtual void execute(const uint32_t* packet) = 0;
	// Returns once everything executed so far has reached memory.
	virtual void finish() = 0;
};

}  // namespace platform::gnm
