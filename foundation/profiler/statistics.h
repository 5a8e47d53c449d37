#pragma once
// Named floating-point measurements: the latest value, the extremes and an
// optional bounded history per field, recorded per thread and submitted in one
// batch; watched profiler counters become fields in milliseconds.

#include "foundation/collection/array.h"
#include "foundation/collection/deque.h"
#include "foundation/collection/hash_functors.h"
#include "foundation/collection/hash_map.h"
#include "foundation/collection/id_string.h"
#include "foundation/collection/vector.h"
#include "foundation/thread/critical_section.h"

namespace kelvaron {

class Profiler;

struct StatisticsDataItem {
	const char* field = nullptr;
	float value = 0.0f;
};

class Statistics {
public:
	struct Data {
		float value = 0.0f;
		float min = 3.40282347e38f;
		// The smallest positive normal float, not the most negative one: a field
		// that only ever receives negative samples keeps it.
		float max = 1.17549435e-38f;
		// Oldest first.
		Deque<float> history;
		explicit Data(Allocator& a) : history(a) {}
	};
	struct Settings {
		unsigned num_history_items = 0;
	};
	struct Field {
		Data data;
		Settings settings;
		explicit Field(Allocator& a) : data(a) {}
	};
	struct ProfilerStatistics {
		const char* counter = nullptr;
	};
	// Fields are keyed by the identity of their name pointer, not by the text.
	struct Key {
		const char* s = nullptr;
		Key() {}
		explicit Key(const char* name) : s(name) {}
		bool exists() const { return s != nullptr; }
	};

	Statistics(Allocator& a, Profiler& p);
	~Statistics();

	void add(Key k);
	Key find(const char* name);
	const char* name(Key k) const { return k.s; }
	void reset(Key k);
	Data& data(Key k);
	void set_num_history_items(Key k, unsigned n);
	// Stores one sample; the caller holds the lock.
	void record(const char* field, float value);
	void submit(const Vector<StatisticsDataItem>& items);
	Key add_profile_counter(const char* name);
	void remove_profiler_counter(Key k);
	void poll_profile_counters();
	const char* intern(const char* s);
	void console_list_fields();

	Statistics(const Statistics&) = delete;
	Statistics& operator=(const Statistics&) = delete;

private:
	Field& field(const char* name);

	Allocator& _allocator;
	Profiler& _profiler;
	HashMap<const char*, Field, default_hash, equal_to> _fields;
	Vector<ProfilerStatistics> _profiler_statistics;
	CriticalSection _cs;
	HashMap<IdString32, char*, idstring_hash, equal_to> _interned;
};

// A thread's samples since its last submit.
class ThreadStatistics {
public:
	ThreadStatistics(Allocator& a, Statistics& s) : _statistics(s), _data(a) {}
	void record(const char* field, float value);
	void submit();

private:
	Statistics& _statistics;
	Vector<StatisticsDataItem> _data;
};

namespace statistics {

extern const char* const application_fps;
extern const char* const application_delta_time;
extern const char* const application_smoothed_delta_time;
extern const char* const lua_gc_total;
extern const char* const lua_gc_estimate;
extern const char* const lua_gc_percentage;
extern const char* const lua_gc_collection_ms;
extern const char* const lua_frame_alloc_count;
extern const char* const lua_frame_alloc_bytes;

void make_thread_statistics(Allocator& a, Statistics& s);
void delete_thread_statistics(Allocator& a);
ThreadStatistics* thread_statistics();

}  // namespace statistics

void record_statistics(const char* field, float value);
void submit_statistics();

}  // namespace kelvaron
