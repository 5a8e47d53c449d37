#pragma once
// Measures of the GPU work of a frame: counters of what command translation
// did, per command buffer and per frame, broken down by debug-marker scope;
// and a profiler of GPU time stamps written at end of pipe, turned into
// engine profiler events on the processor's time base.

#include "foundation/collection/array.h"
#include "foundation/collection/vector.h"
#include "foundation/memory/allocator.h"

#include <cstdint>

namespace platform::gnmx {
class GfxContext;
}

namespace kelvaron {

class Profiler;

struct GNMStatistics {
	uint32_t draw = 0;
	uint32_t indexed_draw = 0;
	uint32_t compute_dispatch = 0;
	uint32_t primitives = 0;  // primitives x instances
	uint32_t rs_binds = 0;
	uint32_t dss_binds = 0;
	uint32_t blend_binds = 0;
	uint32_t vs_switches = 0;
	uint32_t ps_switches = 0;
	uint32_t cs_switches = 0;
};

GNMStatistics operator-(GNMStatistics a, const GNMStatistics& b);
GNMStatistics& operator+=(GNMStatistics& a, const GNMStatistics& b);

struct GNMStatisticsEvent {
	enum Operation : uint32_t { START = 0, STOP = 1 };
	const char* name;  // the marker's static name
	GNMStatistics data;
	uint32_t operation;
};

// The counters at every marker of a command buffer or frame.
class GNMScopedStatistics {
public:
	explicit GNMScopedStatistics(Allocator& a) : events(a) {}
	void add(const char* name, const GNMStatistics& data, uint32_t operation);
	// Appends other's events with `offset` added to their counters.
	void merge(const GNMScopedStatistics& other, const GNMStatistics& offset);
	// The sum over the complete start-stop pairs of that name; zeros without one.
	GNMStatistics scope(const char* name) const;

	Vector<GNMStatisticsEvent> events;
};

struct GNMFrameStatistics {
	explicit GNMFrameStatistics(Allocator& a) : scoped_statistics(a) {}
	GNMStatistics frame_stats;
	GNMScopedStatistics scoped_statistics;
};

struct GNMMemoryStatistics {
	uint32_t render_target_mem = 0;
	uint32_t texture_mem = 0;
	uint32_t vbuffer_mem = 0;
	uint32_t ibuffer_mem = 0;
	uint32_t n_command_buffers = 0;
	uint32_t n_free_command_buffers = 0;
	uint32_t n_dispatched_command_buffers = 0;
	uint32_t total_dcb_size = 0;
	uint32_t total_ccb_size = 0;
	uint64_t total_garlic_mapped = 0;
	uint64_t total_onion_mapped = 0;
};

// Processor time from GPU clock ticks (800 MHz) past a base.
uint64_t gpu_to_cpu_time(uint64_t gpu_ticks, uint64_t cpu_base, uint64_t cpu_frequency);

// GPU time stamps kept per frame for `num_buffers` frames.
class GNMProfiler {
public:
	static constexpr uint32_t MAX_FRAME_TIMESTAMPS = 10000;

	struct Event {
		enum Type : uint32_t { START = 0, STOP = 1 };
		uint32_t type;
		const char* name;
		uint64_t* timestamp;  // the slot the GPU fills
	};

	// Events on `allocator`, time stamps on the onion heap.
	GNMProfiler(uint32_t num_buffers, Allocator& allocator);

	// n consecutive slots of the current frame, zeroed.
	uint64_t* allocate_timestamps(uint32_t n);
	// Records a write of the GPU clock into e's slot at end of pipe.
	void timestamp(platform::gnmx::GfxContext& gfxc, Event& e);
	void append_events(const Event* events, uint32_t n);
	void frame_start(platform::gnmx::GfxContext& gfxc);
	void frame_end(platform::gnmx::GfxContext& gfxc);
	void flip();
	// Sends the oldest kept frame's events to the profiler; waits for its last
	// time stamp.
	void report(Profiler& profiler);

	uint32_t buffer_index() const { return _buffer_index; }
	const Array<Event>& events(uint32_t frame) const { return _buffered_events[frame]; }

	GNMProfiler(const GNMProfiler&) = delete;
	GNMProfiler& operator=(const GNMProfiler&) = delete;

private:
	uint32_t _buffer_index;
	uint32_t _num_buffers;
	Vector<Array<Event>> _buffered_events;
	Vector<uint32_t> _buffered_stamp_offsets;
	Array<uint64_t> _timestamps;
	uint64_t _frame_start;
};

}  // namespace kelvaron
