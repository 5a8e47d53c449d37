#pragma once
// One profiler record: a scope opening or closing on a thread; also the 40-byte
// record of the profiler's data stream.

#include "foundation/thread/thread_manager.h"

#include <cstdint>

namespace kelvaron {

struct ProfilerEvent {
	enum Type { START = 0, STOP = 1, EVENT = 2 };

	int32_t type = START;
	uint32_t alignment_padding = 0;
	union {
		const char* name;
		uint64_t name_padding;
	};
	int64_t time = 0;
	int64_t rdtsc = 0;
	ThreadHash thread_hash;
	int32_t core_id = 0;

	ProfilerEvent() : name_padding(0) {}
};

static_assert(sizeof(ProfilerEvent) == 40, "the stream's record is 40 bytes");

}  // namespace kelvaron
