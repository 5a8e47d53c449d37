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

// Any thread may submit batches; the field table is locked. Interning and the
// watched counters belong to the main thread.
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

	// Makes field k unless it exists.
	void add(Key k);
	// The first field whose name text equals name, or the empty key.
	Key find(const char* name);
	const char* name(Key k) const { return k.s; }
	// Forgets field k: value, extremes, history and its setting.
	void reset(Key k);
	// Field k's data, made if missing; read it on the main thread.
	Data& data(Key k);
	// Keeps the last n samples of field k.
	void set_num_history_items(Key k, unsigned n);
	// Stores one sample; the caller holds the lock.
	void record(const char* field, float value);
	// Records the items in order under the lock.
	void submit(const Vector<StatisticsDataItem>& items);
	// Watches the profiler counter name (the pointer is kept) as a field in
	// milliseconds; an existing field of that name is returned instead.
	Key add_profile_counter(const char* name);
	// Stops watching and resets the field.
	void remove_profiler_counter(Key k);
	// Records every watched counter.
	void poll_profile_counters();
	// The one permanent copy of s: a name pointer that is a field's key.
	const char* intern(const char* s);
	// Whether intern(s) hands out a copy made before rather than a new one.
	bool interned(const char* s) const;
	// The copies made: how many, and their bytes with their terminators.
	unsigned num_interned() const { return _num_interned; }
	size_t interned_bytes() const { return _interned_bytes; }
	// One "<name> = <value>" command line per field.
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
	unsigned _num_interned = 0;
	size_t _interned_bytes = 0;
};

// A thread's samples since its last submit.
class ThreadStatistics {
public:
	ThreadStatistics(Allocator& a, Statistics& s) : _statistics(s), _data(a) {}
	// Keeps the sample; no lock.
	void record(const char* field, float value);
	// Hands the samples to the Statistics and forgets them.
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

// The calling thread's recorder: made once, deleted on the same allocator.
void make_thread_statistics(Allocator& a, Statistics& s);
void delete_thread_statistics(Allocator& a);
// Null when the calling thread has none.
ThreadStatistics* thread_statistics();

}  // namespace statistics

// On the calling thread's recorder, which must exist.
void record_statistics(const char* field, float value);
void submit_statistics();

}  // namespace kelvaron
