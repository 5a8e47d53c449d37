/*
 * Samples the Lua heap once a frame, turns the ratio of peak total to lowest live estimate into a
 * time budget, and spends that budget on incremental steps. The extremes cover the current and the
 * previous cycle, and a finished cycle or a forced full collection shifts them along. Collection
 * runs inside protected calls, because a finaliser may raise in the middle of it.
 */
#include "application/script/lua_garbage_collector.h"

#include "foundation/error/log.h"
#include "foundation/profiler/profile.h"
#include "foundation/profiler/statistics.h"
#include "foundation/timer/time_slice.h"

#include <lua.hpp>

namespace kelvaron {

namespace lua_garbage_collector_internal {

// The collector's live-memory estimate; builds that do not know it answer -1.
constexpr int LUA_GCESTIMATE = 8;

// What a protected slice works on.
struct Slice {
	LuaGarbageCollector* collector;
	TimeSlice* time;
};

}  // namespace lua_garbage_collector_internal

using namespace lua_garbage_collector_internal;

LuaGarbageCollector::LuaGarbageCollector()
    : L(nullptr), _max_total_this_frame(0), _max_total_last_frame(0), _min_estimate_this_frame(NO_ESTIMATE),
      _min_estimate_last_frame(NO_ESTIMATE)
{
}

// The finished cycle stays beside the new one, so the first samples after a roll are still judged
// against measured extremes.
void LuaGarbageCollector::roll_cycle()
{
	_max_total_last_frame = _max_total_this_frame;
	_min_estimate_last_frame = _min_estimate_this_frame;
	_max_total_this_frame = 0;
	_min_estimate_this_frame = NO_ESTIMATE;
}

float LuaGarbageCollector::plan(int total, int estimate, bool& full, float& percentage)
{
	if (total > _max_total_this_frame)
		_max_total_this_frame = total;
	int max_total = _max_total_this_frame > _max_total_last_frame ? _max_total_this_frame : _max_total_last_frame;
	if (estimate < _min_estimate_this_frame)
		_min_estimate_this_frame = estimate;
	int min_estimate =
	    _min_estimate_this_frame < _min_estimate_last_frame ? _min_estimate_this_frame : _min_estimate_last_frame;

	// Avoids a division by zero; ratio 0, like the negative ratio from an estimate of -1, ends at
	// the minimum budget.
	float ratio = min_estimate == 0 ? 0.0f : static_cast<float>(max_total) / static_cast<float>(min_estimate);
	percentage = ratio - 1.0f;

	float garbage = percentage - _settings.acceptable_garbage;
	full = garbage > _settings.force_full_collect_garbage_level;
	if (full)
		roll_cycle();

	float t = garbage / _settings.maximum_garbage;
	float ms = _settings.minimum_collect_time_ms * (1.0f - t) + _settings.maximum_collect_time_ms * t;
	if (ms > _settings.maximum_collect_time_ms)
		ms = _settings.maximum_collect_time_ms;
	else if (ms < _settings.minimum_collect_time_ms)
		ms = _settings.minimum_collect_time_ms;
	return ms;
}

void LuaGarbageCollector::collect_one_frame()
{
	Profile profile("gc");
	int total = lua_gc(L, LUA_GCCOUNT, 0);
	int estimate = lua_gc(L, LUA_GCESTIMATE, 0);
	record_statistics(statistics::lua_gc_total, static_cast<float>(total));
	record_statistics(statistics::lua_gc_estimate, static_cast<float>(estimate));

	bool full = false;
	float percentage = 0.0f;
	float ms = plan(total, estimate, full, percentage);
	record_statistics(statistics::lua_gc_percentage, percentage);
	if (full)
		collect_full();
	record_statistics(statistics::lua_gc_collection_ms, ms);

	TimeSlice slice(ms / 1000.0f, MIN_STEPS, MAX_STEPS);
	Slice context{this, &slice};
	// A finaliser that raised ends only its own step; the slice goes on with
	// the time it has left.
	while (!run_protected(&step_slice, &context)) {
	}
	// Stepping re-arms the collector's threshold, so without this stop later allocations would
	// start collecting on their own.
	lua_gc(L, LUA_GCSTOP, 0);
}

void LuaGarbageCollector::collect_full()
{
	for (int errors = 0; errors < MAX_FULL_COLLECTION_ERRORS; ++errors)
		if (run_protected(&full_collection, nullptr))
			return;
}

int LuaGarbageCollector::step_slice(lua_State* L)
{
	Slice& s = *static_cast<Slice*>(lua_touserdata(L, 1));
	while (!s.time->done()) {
		// A result of 1 means the step finished a cycle; leftover time goes into the next one.
		if (lua_gc(L, LUA_GCSTEP, 0) == 1)
			s.collector->roll_cycle();
	}
	return 0;
}

int LuaGarbageCollector::full_collection(lua_State* L)
{
	lua_gc(L, LUA_GCCOLLECT, 0);
	return 0;
}

bool LuaGarbageCollector::run_protected(int (*f)(lua_State*), void* context)
{
	if (lua_cpcall(L, f, context) == 0)
		return true;
	const char* message = lua_tostring(L, -1);
	logging::error("Lua", "A finaliser raised an error, the collection goes on: %s",
	               message ? message : "(error value is not a string)");
	// lua_cpcall leaves one error value behind; popping it keeps the stack level across repeated
	// failures.
	lua_pop(L, 1);
	return false;
}

}  // namespace kelvaron
