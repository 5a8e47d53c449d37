/*
 * Counts GPU work and times it. Counter snapshots taken at markers are stored as events, and a
 * scope's cost is the difference between its stop and start snapshots. The profiler gives each
 * frame its own event list and its own range of time stamp slots. The processor zeroes a slot, the
 * GPU later writes its clock there, and the report reads it back once it is no longer zero. The
 * frame index selects the list and the range together: flip moves it on, and report works on the
 * frame that flip would select next.
 */
#include "ps4/gnm_render_device/gnm_performance.h"

#include "foundation/error/error.h"
#include "foundation/profiler/profile.h"
#include "foundation/profiler/profiler.h"
#include "foundation/profiler/profiler_event.h"
#include "platform/gnm/gpu.h"
#include "platform/gnmx/gfx_context.h"
#include "platform/kernel/kernel.h"
#include "ps4/gnm_render_device/gnm_memory.h"

#include <cstring>

namespace kelvaron {

// Works field by field, as does operator+=. A new counter has to be added to both, or scope sums
// and merged events will leave it out.
GNMStatistics operator-(GNMStatistics a, const GNMStatistics& b)
{
	a.draw -= b.draw;
	a.indexed_draw -= b.indexed_draw;
	a.compute_dispatch -= b.compute_dispatch;
	a.primitives -= b.primitives;
	a.rs_binds -= b.rs_binds;
	a.dss_binds -= b.dss_binds;
	a.blend_binds -= b.blend_binds;
	a.vs_switches -= b.vs_switches;
	a.ps_switches -= b.ps_switches;
	a.cs_switches -= b.cs_switches;
	return a;
}

GNMStatistics& operator+=(GNMStatistics& a, const GNMStatistics& b)
{
	a.draw += b.draw;
	a.indexed_draw += b.indexed_draw;
	a.compute_dispatch += b.compute_dispatch;
	a.primitives += b.primitives;
	a.rs_binds += b.rs_binds;
	a.dss_binds += b.dss_binds;
	a.blend_binds += b.blend_binds;
	a.vs_switches += b.vs_switches;
	a.ps_switches += b.ps_switches;
	a.cs_switches += b.cs_switches;
	return a;
}

void GNMScopedStatistics::add(const char* name, const GNMStatistics& data, uint32_t operation)
{
	events.push_back(GNMStatisticsEvent{name, data, operation});
}

// The start and stop of a pair move by the same offset, so their difference, which is what scope
// sums, stays the same.
void GNMScopedStatistics::merge(const GNMScopedStatistics& other, const GNMStatistics& offset)
{
	for (const GNMStatisticsEvent& e : other.events) {
		GNMStatisticsEvent copy = e;
		copy.data += offset;
		events.push_back(copy);
	}
}

GNMStatistics GNMScopedStatistics::scope(const char* name) const
{
	GNMStatistics result;
	int start = -1, stop = -1;
	for (unsigned i = 0; i < events.size(); ++i) {
		const GNMStatisticsEvent& e = events[i];
		if (!e.name || strcmp(e.name, name) != 0)
			continue;
		if (e.operation == GNMStatisticsEvent::START)
			start = static_cast<int>(i);
		else
			stop = static_cast<int>(i);
		// A pair is complete: add its difference and look for the next. Snapshots of 5 and 9
		// draws, then 12 and 15, give 4 + 3 = 7.
		if (start >= 0 && stop >= 0) {
			result += events[static_cast<unsigned>(stop)].data - events[static_cast<unsigned>(start)].data;
			start = stop = -1;
		}
	}
	return result;
}

uint64_t gpu_to_cpu_time(uint64_t gpu_ticks, uint64_t cpu_base, uint64_t cpu_frequency)
{
	// In 128 bits: ticks times a gigahertz frequency leave 64 bits after 23 s.
	unsigned __int128 t = static_cast<unsigned __int128>(gpu_ticks) * cpu_frequency;
	// Multiplying before dividing keeps the fraction: 800 ticks at 1.6 GHz become 1600 processor
	// cycles past the base.
	return cpu_base + static_cast<uint64_t>(t / platform::gnm::GPU_CORE_CLOCK_FREQUENCY);
}

// The onion heap is dereferenced here, so it must exist before a profiler is built. num_buffers
// must not be zero, because flip and report take a remainder by it.
GNMProfiler::GNMProfiler(uint32_t num_buffers, Allocator& allocator)
    : _buffer_index(0),
      _num_buffers(num_buffers),
      _buffered_events(num_buffers, allocator),
      _buffered_stamp_offsets(num_buffers, allocator),
      _timestamps(*gnm_memory::onion_allocator()),
      _frame_start(0)
{
	_timestamps.resize(num_buffers * MAX_FRAME_TIMESTAMPS);
	memset(_timestamps.begin(), 0, sizeof(uint64_t) * _timestamps.size());
	for (uint32_t& offset : _buffered_stamp_offsets)
		offset = 0;
}

// Each frame has MAX_FRAME_TIMESTAMPS slots of its own: a frame that wants
// more fails instead of writing into the next frame's slots.
uint64_t* GNMProfiler::allocate_timestamps(uint32_t n)
{
	uint32_t& stamp_offset = _buffered_stamp_offsets[_buffer_index];
	uint64_t end = uint64_t(MAX_FRAME_TIMESTAMPS) * _buffer_index + stamp_offset + n;
	// The sum is widened to 64 bits so that a huge n cannot wrap and seem to fit. With 9999 slots
	// taken, n = 1 still fits and n = 2 fails, leaving the offset as it was.
	bool fits = stamp_offset + uint64_t(n) <= MAX_FRAME_TIMESTAMPS && end <= _timestamps.size();
	KV_ASSERT_TEXT(fits, "(MAX_FRAME_TIMESTAMPS * _buffer_index + stamp_offset + n) < _timestamps.size()",
	               "Failed allocating timestamps!");
	if (!fits)
		return nullptr;
	uint64_t* slots = _timestamps.begin() + MAX_FRAME_TIMESTAMPS * _buffer_index + stamp_offset;
	// Zero means "not written yet" to report, so a stamp left from an earlier use of the slot must
	// go before the GPU gets it.
	for (uint32_t i = 0; i < n; ++i)
		platform::gnm::write_label(slots + i, 0);
	stamp_offset += n;
	return slots;
}

void GNMProfiler::timestamp(platform::gnmx::GfxContext& gfxc, Event& e)
{
	// The slots are unsigned: only a missing slot can fail.
	KV_ASSERT_TEXT(e.timestamp, "e.timestamp && *e.timestamp >= 0", "");
	if (!e.timestamp)
		return;
	gfxc.write_at_end_of_pipe(platform::gnm::EOP_CS_DONE, platform::gnm::EVENT_WRITE_DEST_MEMORY, e.timestamp,
	                          platform::gnm::EVENT_WRITE_SOURCE_GPU_CORE_CLOCK_COUNTER, 0,
	                          platform::gnm::CACHE_ACTION_NONE, platform::gnm::CACHE_POLICY_LRU);
}

void GNMProfiler::append_events(const Event* events, uint32_t n)
{
	Array<Event>& list = _buffered_events[_buffer_index];
	for (uint32_t i = 0; i < n; ++i)
		list.push_back(events[i]);
}

// Has to append the first event of the frame: report measures the other stamps from the one in
// list[0].
void GNMProfiler::frame_start(platform::gnmx::GfxContext& gfxc)
{
	_frame_start = platform::kernel::read_tsc();
	Event e{Event::START, "GNM", allocate_timestamps(1)};
	timestamp(gfxc, e);
	append_events(&e, 1);
}

void GNMProfiler::frame_end(platform::gnmx::GfxContext& gfxc)
{
	Event e{Event::STOP, "GNM", allocate_timestamps(1)};
	timestamp(gfxc, e);
	append_events(&e, 1);
}

// Restarts the slots of the frame it enters but leaves its event list alone; report is what
// empties that. With three buffers, flipping from index 2 gives 0, and report then reads frame 1.
void GNMProfiler::flip()
{
	_buffer_index = (_buffer_index + 1) % _num_buffers;
	_buffered_stamp_offsets[_buffer_index] = 0;
}

void GNMProfiler::report(Profiler& profiler)
{
	Profile p("GNMPRofiler::report");
	uint32_t frame = (_buffer_index + 1) % _num_buffers;
	Array<Event>& list = _buffered_events[frame];
	if (list.size() < 2)
		return;
	const Event& last_event = list.back();
	// Waits on the last event only, polling every 10 microseconds, so events must be appended in
	// the order the GPU writes their stamps.
	if (last_event.timestamp)
		while (platform::gnm::read_label(last_event.timestamp) == 0)
			platform::kernel::usleep(10);
	uint64_t base = list[0].timestamp ? platform::gnm::read_label(list[0].timestamp) : 0;
	uint64_t frequency = platform::kernel::get_tsc_frequency();

	Array<ProfilerEvent> out(list.allocator());
	int depth = 0;
	int64_t time = 0;
	for (const Event& e : list) {
		uint64_t stamp = e.timestamp ? platform::gnm::read_label(e.timestamp) : 0;
		KV_ASSERT_TEXT(e.timestamp && stamp != 0, "e.timestamp && *e.timestamp != 0", "Crash on marker: %s type: %i",
		               e.name, static_cast<int>(e.type));
		time = static_cast<int64_t>(gpu_to_cpu_time(stamp - base, _frame_start, frequency));
		ProfilerEvent pe;
		pe.type = static_cast<int32_t>(e.type);
		pe.name = e.name;
		pe.time = time;
		pe.rdtsc = time;
		pe.thread_hash = ThreadHash{0xF1000};
		pe.core_id = 7;
		out.push_back(pe);
		depth += e.type == Event::START ? 1 : -1;
	}
	// Scopes still open at the end are closed at the time of the last event, so that the profiler
	// gets a stop for every start.
	while (depth > 0) {
		ProfilerEvent pe;
		pe.type = ProfilerEvent::STOP;
		pe.name = "";
		pe.time = time;
		pe.rdtsc = time;
		pe.thread_hash = ThreadHash{0xF1000};
		pe.core_id = 7;
		out.push_back(pe);
		--depth;
	}
	profiler.submit(out);
	list.clear();
	_buffered_stamp_offsets[frame] = 0;
}

}  // namespace kelvaron
