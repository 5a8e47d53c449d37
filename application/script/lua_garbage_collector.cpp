#include "application/script/lua_garbage_collector.h"

#include "foundation/profiler/profile.h"
#include "foundation/profiler/statistics.h"
#include "foundation/timer/time_slice.h"

#include <lua.hpp>

namespace kelvaron {

namespace lua_garbage_collector_internal {

// The collector's live-memory estimate; builds that do not know it answer -1.
constexpr int LUA_GCESTIMATE = 8;

}  // namespace lua_garbage_collector_internal

using namespace lua_garbage_collector_internal;

LuaGarbageCollector::LuaGarbageCollector()
    : L(nullptr), _max_total_this_frame(0), _max_total_last_frame(0), _min_estimate_this_frame(NO_ESTIMATE),
      _min_estimate_last_frame(NO_ESTIMATE)
{
}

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
		lua_gc(L, LUA_GCCOLLECT, 0);
	record_statistics(statistics::lua_gc_collection_ms, ms);

	TimeSlice slice(ms / 1000.0f, MIN_STEPS, MAX_STEPS);
	while (!slice.done()) {
		if (lua_gc(L, LUA_GCSTEP, 0) == 1)
			roll_cycle();
	}
	lua_gc(L, LUA_GCSTOP, 0);
}

void LuaGarbageCollector::collect_full() { lua_gc(L, LUA_GCCOLLECT, 0); }

}  // namespace kelvaron
