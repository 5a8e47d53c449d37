/*
 * Collects time-stamped start, stop and single events from loading code in a locked ring of
 * fixed-size records. The scope and operation objects write a start record when built and a stop
 * record with the same id when destroyed, provided the profiler exists at that moment. update
 * drains the ring to the connected tools while sending is switched on, and switches sending off
 * when no tool is left. That switch also decides what a full ring does: lose its oldest records or
 * refuse the new one.
 */
#include "foundation/profiler/loading_profiler.h"

#include "foundation/collection/string_functions.h"
#include "foundation/config/dynamic_config_value.h"
#include "foundation/error/error.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/network/console_server.h"
#include "foundation/thread/thread_platform.h"

#include <cstdio>
#include <cstring>

namespace kelvaron {

namespace loading_profiler_internal {
constexpr unsigned RECORD_SIZE = sizeof(LoadingProfilerEvent);
}

using namespace loading_profiler_internal;

LoadingProfiler* LoadingProfiler::__instance = nullptr;
// Scopes and operations count separately, so a scope and an operation can carry the same id; the
// event type tells them apart. Ids start at 1, and set_event passes 0.
std::atomic<uint64_t> LoadingProfileScope::__counter{0};
std::atomic<uint64_t> LoadingProfileOperation::__counter{0};

void LoadingProfiler::setup()
{
	KV_ASSERT(__instance == 0, "Cannot create multiple LoadingProfilers");
	// If the assertion lets the program go on, the first instance is kept instead of being leaked.
	if (__instance)
		return;
	Allocator& a = memory_globals::debug_allocator();
	__instance = a.make_new<LoadingProfiler>(a);
}

void LoadingProfiler::shutdown()
{
	KV_ASSERT(__instance != 0, "Cannot destroy LoadingProfiler when it hasn't been created");
	if (!__instance)
		return;
	memory_globals::debug_allocator().make_delete(__instance);
	__instance = nullptr;
}

LoadingProfiler& LoadingProfiler::get()
{
	KV_ASSERT(__instance != 0, "LoadingProfiler has not been setup");
	return *__instance;
}

bool LoadingProfiler::exists() { return __instance != nullptr; }

// Room for 4000 records of 56 bytes, 224000 bytes in all.
LoadingProfiler::LoadingProfiler(Allocator& a) : _buffer(a, EVENT_BUFFER_SIZE * RECORD_SIZE), _send_data(false) {}

int64_t LoadingProfiler::time() { return thread_platform::read_counter(); }
int64_t LoadingProfiler::frequency() { return thread_platform::counter_frequency(); }

void LoadingProfiler::start_event(const char* name, const ResourceLocator& r, uint64_t id)
{
	record(LoadingProfilerEvent::START, name, r, id);
}

void LoadingProfiler::stop_event(const char* name, const ResourceLocator& r, uint64_t id)
{
	record(LoadingProfilerEvent::STOP, name, r, id);
}

void LoadingProfiler::set_event(const char* name, const ResourceLocator& r)
{
	record(LoadingProfilerEvent::EVENT, name, r, 0);
}

void LoadingProfiler::start_operation(const char* name, uint64_t id)
{
	record(LoadingProfilerEvent::OPERATION_START, name, ResourceLocator(), id);
}

void LoadingProfiler::stop_operation(const char* name, uint64_t id)
{
	record(LoadingProfilerEvent::OPERATION_STOP, name, ResourceLocator(), id);
}

void LoadingProfiler::record(LoadingProfilerEvent::Type type, const char* name, const ResourceLocator& r, uint64_t id)
{
	LoadingProfilerEvent e;
	// The record is later sent as raw memory, so bytes that the fields below leave unwritten must
	// still have a defined value.
	memset(static_cast<void*>(&e), 0, sizeof(e));
	string::copy(e.name, name ? name : "", LoadingProfilerEvent::MAX_NAME_LENGTH);
	e.resource = r;
	e.time = time();
	e.id = id;
	e.type = type;

	// The record is filled in before the lock is taken, which keeps the locked part short. Two
	// threads can therefore enter the ring in a different order than their time stamps.
	CriticalSectionHolder hold(_buffer_cs);
	if (_send_data) {
		KV_ASSERT_TEXT(_buffer.can_fit(RECORD_SIZE), "_buffer.can_fit(sizeof(LoadingProfilerEvent))",
		               "Loading profiler buffer is full, increase buffer size or remove scopes.");
		if (!_buffer.can_fit(RECORD_SIZE))
			return;
	} else {
		// Without a tool the ring keeps the newest records.
		while (!_buffer.can_fit(RECORD_SIZE) && !_buffer.empty())
			_buffer.read(RECORD_SIZE);
	}
	memcpy(_buffer.write(RECORD_SIZE), &e, RECORD_SIZE);
}

void LoadingProfiler::set_send_data(bool on)
{
	CriticalSectionHolder hold(_buffer_cs);
	_send_data = on;
}

unsigned LoadingProfiler::num_events()
{
	CriticalSectionHolder hold(_buffer_cs);
	return _buffer.size() / RECORD_SIZE;
}

void LoadingProfiler::update()
{
	ConsoleServer* server = console_server::get();
	CriticalSectionHolder hold(_buffer_cs);
	if (!server || server->no_connected_clients()) {
		// Sending stays off after the last tool leaves until set_send_data turns it on again;
		// meanwhile record goes back to overwriting old entries.
		_send_data = false;
		return;
	}
	if (!_send_data)
		return;
	// The longest signed 64-bit number takes 20 characters, so it fits here with its terminator.
	char frequency_text[24];
	snprintf(frequency_text, sizeof(frequency_text), "%lld", static_cast<long long>(frequency()));
	while (_buffer.ready_size() >= RECORD_SIZE) {
		// Takes whole records only: 168 ready bytes give n = 3. The loop repeats because one read
		// covers no more than ready_size reports, which may be less than the ring holds.
		const unsigned n = _buffer.ready_size() / RECORD_SIZE;
		const char* records = _buffer.read(n * RECORD_SIZE);
		TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
		DynamicConfigValue v(ta);
		v.set_empty_object();
		v["type"] = "loading_profiler_data";
		v["frequency"] = frequency_text;
		v["big_endian"] = false;
		v["binary_data_length"] = static_cast<int>(n * RECORD_SIZE);
		// A stretch can hold more than a tool's output queue: a message that the
		// queue cannot take goes out at once, or the tool would be dropped and
		// the records lost.
		bool sync = server->send_buffer_usage(n * RECORD_SIZE + 1024) >= 100;
		// The records pointer leads into the ring itself, so the send has to happen under the
		// lock, before record can write over that stretch.
		server->send_with_binary_data(v, records, n * RECORD_SIZE, sync);
	}
}

// Only the name's pointer is kept and the destructor reads it again, so the string must outlive
// the scope. The same holds for LoadingProfileOperation.
LoadingProfileScope::LoadingProfileScope(const char* name, const ResourceLocator& r)
    : _name(name), _resource(r), _id(++__counter)
{
	if (LoadingProfiler::exists())
		LoadingProfiler::get().start_event(_name, _resource, _id);
}

LoadingProfileScope::~LoadingProfileScope()
{
	if (LoadingProfiler::exists())
		LoadingProfiler::get().stop_event(_name, _resource, _id);
}

LoadingProfileOperation::LoadingProfileOperation(const char* name) : _name(name), _id(++__counter)
{
	if (LoadingProfiler::exists())
		LoadingProfiler::get().start_operation(_name, _id);
}

LoadingProfileOperation::~LoadingProfileOperation()
{
	if (LoadingProfiler::exists())
		LoadingProfiler::get().stop_operation(_name, _id);
}

}  // namespace kelvaron
