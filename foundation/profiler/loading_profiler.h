#pragma once
// The loading profiler: when the loading of each resource and each named
// loading operation starts and stops, recorded as 56-byte records in a ring and
// streamed to a connected tool as "loading_profiler_data".

#include "foundation/collection/raw_ring_buffer.h"
#include "foundation/resource/resource_locator.h"
#include "foundation/thread/critical_section.h"

#include <atomic>
#include <cstdint>

namespace kelvaron {

struct LoadingProfilerEvent {
	enum Type { START = 0, STOP = 1, EVENT = 2, OPERATION_START = 3, OPERATION_STOP = 4 };
	static constexpr unsigned MAX_NAME_LENGTH = 20;

	int64_t time;
	uint64_t id;
	ResourceLocator resource;
	uint32_t type;
	char name[MAX_NAME_LENGTH];
};

static_assert(sizeof(LoadingProfilerEvent) == 56, "the stream's record is 56 bytes");

class LoadingProfiler {
public:
	static constexpr unsigned EVENT_BUFFER_SIZE = 4000;

	// The one instance, on the debug allocator; made and destroyed on the main
	// thread while nothing loads. get() asserts that it exists.
	static void setup();
	static void shutdown();
	static LoadingProfiler& get();
	static bool exists();

	explicit LoadingProfiler(Allocator& a);

	// Records from any thread; names are cut to MAX_NAME_LENGTH. While no tool
	// takes the stream the ring keeps the newest records; while one does, a full
	// ring is an assertion and the record is dropped.
	void start_event(const char* name, const ResourceLocator& r, uint64_t id);
	void stop_event(const char* name, const ResourceLocator& r, uint64_t id);
	void set_event(const char* name, const ResourceLocator& r);
	void start_operation(const char* name, uint64_t id);
	void stop_operation(const char* name, uint64_t id);

	// Streams what was recorded, once per frame on the main thread.
	void update();
	void set_send_data(bool on);
	bool send_data() const { return _send_data; }

	// The time-stamp counter, and its ticks per second.
	static int64_t time();
	static int64_t frequency();

	// The number of records held (for tests and tools).
	unsigned num_events();

	LoadingProfiler(const LoadingProfiler&) = delete;
	LoadingProfiler& operator=(const LoadingProfiler&) = delete;

private:
	void record(LoadingProfilerEvent::Type type, const char* name, const ResourceLocator& r, uint64_t id);

	static LoadingProfiler* __instance;
	RawRingBuffer _buffer;
	CriticalSection _buffer_cs;
	bool _send_data;
};

// Marks the loading of one resource.
class LoadingProfileScope {
public:
	LoadingProfileScope(const char* name, const ResourceLocator& r);
	~LoadingProfileScope();
	uint64_t id() const { return _id; }

	LoadingProfileScope(const LoadingProfileScope&) = delete;
	LoadingProfileScope& operator=(const LoadingProfileScope&) = delete;

private:
	static std::atomic<uint64_t> __counter;
	const char* _name;
	ResourceLocator _resource;
	uint64_t _id;
};

// Marks one named loading operation.
class LoadingProfileOperation {
public:
	explicit LoadingProfileOperation(const char* name);
	~LoadingProfileOperation();
	uint64_t id() const { return _id; }

	LoadingProfileOperation(const LoadingProfileOperation&) = delete;
	LoadingProfileOperation& operator=(const LoadingProfileOperation&) = delete;

private:
	static std::atomic<uint64_t> __counter;
	const char* _name;
	uint64_t _id;
};

}  // namespace kelvaron
