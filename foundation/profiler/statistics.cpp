/*
 * Keeps a locked table of measurements that is fed from two sides. Threads gather samples in their
 * own ThreadStatistics through record_statistics, and submit_statistics hands the batch over;
 * poll_profile_counters adds the watched profiler scopes. Both paths end in Statistics::record,
 * which updates value, extremes and history. A thread has to call make_thread_statistics before it
 * records. Because fields are looked up by name pointer, a text from elsewhere goes through find
 * or intern first to reach the field it names.
 */
#include "foundation/profiler/statistics.h"

#include "foundation/error/error.h"
#include "foundation/error/log.h"
#include "foundation/profiler/profiler.h"

#include <cstring>

namespace kelvaron {

namespace statistics {

// Callers should pass these objects and not a literal with the same spelling: a literal elsewhere
// may have another address and would then make a second field.
const char* const application_fps = "application.fps";
const char* const application_delta_time = "application.delta_time";
const char* const application_smoothed_delta_time = "application.smoothed_delta_time";
const char* const lua_gc_total = "lua.gc.total";
const char* const lua_gc_estimate = "lua.gc.estimate";
const char* const lua_gc_percentage = "lua.gc.percentage";
const char* const lua_gc_collection_ms = "lua.gc.collection_ms";
const char* const lua_frame_alloc_count = "lua.frame_alloc_count";
const char* const lua_frame_alloc_bytes = "lua.frame_alloc_bytes";

thread_local ThreadStatistics* _thread_statistics = nullptr;

void make_thread_statistics(Allocator& a, Statistics& s)
{
	KV_ASSERT(!_thread_statistics, "");
	if (_thread_statistics)
		return;
	_thread_statistics = a.make_new<ThreadStatistics>(a, s);
}

void delete_thread_statistics(Allocator& a)
{
	KV_ASSERT(_thread_statistics, "");
	// Samples recorded since the last submit are lost here, so submit first if they matter.
	a.make_delete(_thread_statistics);
	_thread_statistics = nullptr;
}

ThreadStatistics* thread_statistics() { return _thread_statistics; }

}  // namespace statistics

Statistics::Statistics(Allocator& a, Profiler& p)
    : _allocator(a), _profiler(p), _fields(a), _profiler_statistics(a), _interned(a)
{
}

Statistics::~Statistics()
{
	for (auto& entry : _interned)
		_allocator.deallocate(entry.second);
}

Statistics::Field& Statistics::field(const char* name) { return _fields[name]; }

void Statistics::add(Key k)
{
	CriticalSectionHolder hold(_cs);
	field(k.s);
}

Statistics::Key Statistics::find(const char* name)
{
	CriticalSectionHolder hold(_cs);
	for (const auto& entry : _fields)
		if (strcmp(entry.first, name) == 0)
			return Key(entry.first);
	return Key();
}

void Statistics::reset(Key k)
{
	CriticalSectionHolder hold(_cs);
	_fields.erase(k.s);
}

Statistics::Data& Statistics::data(Key k)
{
	CriticalSectionHolder hold(_cs);
	return field(k.s).data;
}

void Statistics::set_num_history_items(Key k, unsigned n)
{
	CriticalSectionHolder hold(_cs);
	field(k.s).settings.num_history_items = n;
}

void Statistics::record(const char* name, float value)
{
	Field& f = field(name);
	Data& d = f.data;
	d.value = value;
	// Two separate tests, not an else: the first sample has to replace both starting extremes. A
	// first sample of 5 becomes max and min alike.
	if (value > d.max)
		d.max = value;
	if (d.min > value)
		d.min = value;
	unsigned limit = f.settings.num_history_items;
	if (limit != 0) {
		// A loop, because the limit may have been lowered since the last sample: with 5 items and
		// a limit of 3 it pops down to 2, and the push makes 3. A limit of 0 leaves an existing
		// history as it is.
		while (d.history.size() >= limit)
			d.history.pop_front();
		d.history.push_back(value);
	}
}

void Statistics::submit(const Vector<StatisticsDataItem>& items)
{
	CriticalSectionHolder hold(_cs);
	for (const StatisticsDataItem& item : items)
		record(item.field, item.value);
}

Statistics::Key Statistics::add_profile_counter(const char* name)
{
	Key existing = find(name);
	if (existing.exists())
		return existing;
	// No field is made here; the first poll creates it when it records under this pointer.
	ProfilerStatistics& ps = _profiler_statistics.extend();
	ps.counter = name;
	return Key(name);
}

void Statistics::remove_profiler_counter(Key k)
{
	for (unsigned i = 0; i < _profiler_statistics.size(); ++i) {
		// Compares pointers, so k must carry the pointer that add_profile_counter was given.
		if (_profiler_statistics[i].counter == k.s) {
			_profiler_statistics.erase(_profiler_statistics.begin() + i);
			break;
		}
	}
	reset(k);
}

void Statistics::poll_profile_counters()
{
	CriticalSectionHolder hold(_cs);
	for (const ProfilerStatistics& ps : _profiler_statistics) {
		unsigned calls = 0;
		float seconds = _profiler.counter(ps.counter, calls);
		record(ps.counter, seconds * 1000.0f);
	}
}

const char* Statistics::intern(const char* s)
{
	IdString32 id(s);
	// A reference into the map, so the assignment below fills the slot; add touches only _fields
	// and leaves it valid.
	char*& copy = _interned[id];
	if (!copy) {
		size_t n = strlen(s) + 1;
		copy = static_cast<char*>(_allocator.allocate(n, 4));
		memcpy(copy, s, n);
		++_num_interned;
		_interned_bytes += n;
		// Making the field at once lets a later find with the same text return this copy's
		// pointer.
		add(Key(copy));
	}
	return copy;
}

bool Statistics::interned(const char* s) const
{
	char* const none = nullptr;
	return _interned.get(IdString32(s), none) != nullptr;
}

void Statistics::console_list_fields()
{
	CriticalSectionHolder hold(_cs);
	for (const auto& entry : _fields)
		logging::command("%s = %f", entry.first, static_cast<double>(entry.second.data.value));
}

void ThreadStatistics::record(const char* field, float value)
{
	StatisticsDataItem& item = _data.extend();
	item.field = field;
	item.value = value;
}

void ThreadStatistics::submit()
{
	// The lock is taken once for the whole batch, not per sample.
	_statistics.submit(_data);
	_data.clear();
}

void record_statistics(const char* field, float value)
{
	KV_ASSERT(statistics::thread_statistics(), "");
	if (ThreadStatistics* ts = statistics::thread_statistics())
		ts->record(field, value);
}

void submit_statistics()
{
	KV_ASSERT(statistics::thread_statistics(), "");
	if (ThreadStatistics* ts = statistics::thread_statistics())
		ts->submit();
}

}  // namespace kelvaron
