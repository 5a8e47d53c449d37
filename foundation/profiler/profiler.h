#pragma once
// Gathers the scope records of every profiling thread once per frame, answers
// the accumulated time of named scopes (counters) and warns about stalls.
// While a tool asks for it, the records stream to the connected tools as
// "profiler_strings", "profiler_threads" and "profiler_data" console messages.

#include "foundation/collection/array.h"
#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/hash_set.h"
#include "foundation/collection/vector.h"
#include "foundation/memory/trace_allocator.h"
#include "foundation/profiler/profiler_event.h"
#include "foundation/thread/critical_section.h"

#include <atomic>
#include <cstdint>

namespace kelvaron {

class ThreadManager;

// Any thread may submit; everything else runs on the main thread.
class Profiler {
public:
	struct UnfoundCounter {
		DynamicString name;
		unsigned age = 0;
		explicit UnfoundCounter(Allocator& a) : name(a) {}
	};
	struct FoundCounter {
		const char* name = nullptr;
		unsigned age = 0;
		unsigned calls = 0;
		int64_t time = 0;
		int64_t start_time = 0;
	};

	Profiler(Allocator& a, ThreadManager& tm);
	~Profiler();

	// Appends a thread's batch of records; any thread.
	void submit(const Array<ProfilerEvent>& events);
	// Once per frame: counters, stall warnings, and the stream while sending.
	void update();
	// Seconds spent in scopes named s over the last update, and in calls how many
	// times one opened; 0 for a name not seen yet.
	float counter(const char* s, unsigned& calls);
	// Drops the records gathered since the last update.
	void clear_events();

	// Turn the stream to connected tools on and off.
	void start();
	void stop();
	bool is_paused() const { return _paused; }
	void pause() { _paused = true; }
	void unpause() { _paused = false; }
	void set_stall_warning_threshold(float seconds) { _stall_warning_threshold = seconds; }
	float stall_warning_threshold() const { return _stall_warning_threshold; }
	void set_stall_warnings_enabled(bool enabled) { _stall_warnings_enabled = enabled; }

	// The events gathered since the last update, for the data stream; read under
	// the events lock.
	const Array<ProfilerEvent>& events() const { return _events; }
	CriticalSection& events_cs() { return _events_cs; }
	int64_t frequency() const { return _frequency; }
	ThreadManager& thread_manager() { return _thread_manager; }
	bool is_sending() const { return _send_profiler_data; }

	Profiler(const Profiler&) = delete;
	Profiler& operator=(const Profiler&) = delete;

private:
	void warn_about_stall(const Array<ProfilerEvent>& events);
	void find_counters();
	void update_counters();
	void send_profiler_data();

	TraceAllocator _allocator;
	CriticalSection _events_cs;
	Array<ProfilerEvent> _events;
	Vector<UnfoundCounter> _unfound_counters;
	Vector<FoundCounter> _found_counters;
	int64_t _frequency;
	int64_t _last_send_time;
	bool _send_profiler_data;
	HashSet<const char*> _sent_strings;
	bool _paused;
	// Read without the lock by a submit that can leave the lock alone.
	std::atomic<bool> _stall_warnings_enabled;
	std::atomic<float> _stall_warning_threshold;
	ThreadManager& _thread_manager;
};

}  // namespace kelvaron
