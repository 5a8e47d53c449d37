#pragma once
// What carries out the drawing packets of our GPU (see packets.h). The GPU
// thread hands an executor every packet that is not a core packet, in
// submission order, and asks it to finish its work before a DMA copy, before
// a flip or read-back, and whenever it would go idle, pause or stop: a
// submission that another already follows runs on with it as one piece of
// work. Labels and interrupts of end-of-pipe packets are made once the work
// before them is finished, never earlier.
//
// An executor may keep surfaces on a device between submissions instead of in
// memory: then memory holds a surface's latest contents only once the GPU
// thread has asked for them with write_back (before a flip shows a display
// buffer, before a DMA copy reads or writes memory, and when the processor
// asks through read_back_memory). The processor tells the GPU through
// release_memory when it takes memory back or rewrites it, and executors drop
// what they keep of it.

#include <cstdint>

namespace platform::gnm {

// `v` limited to [0, 1], as depths and normalised channel values are.
inline float clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

class Executor {
public:
	virtual ~Executor() {}
	// `packet` points at the header; packet_words(*packet) words are readable.
	virtual void execute(const uint32_t* packet) = 0;
	// Returns once everything executed so far is done: buffers in memory hold
	// what it wrote, surfaces kept on a device hold it there.
	virtual void finish() = 0;
	// Returns once [begin, begin + size) holds what the GPU wrote there.
	virtual void write_back(uintptr_t begin, uint64_t size)
	{
		(void)begin;
		(void)size;
	}
	// What the executor keeps of [begin, begin + size) is stale: dropped
	// without being written back.
	virtual void release(uintptr_t begin, uint64_t size)
	{
		(void)begin;
		(void)size;
	}
};

}  // namespace platform::gnm
