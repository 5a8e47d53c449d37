#pragma once
// Per-frame pacing of the Lua collector: one bounded incremental slice a frame,
// a full collection when far too much garbage piled up, and no collection
// anywhere else. Finalisers are script code: one that raises is logged as a
// Lua error and the collection goes on past it.

struct lua_State;

namespace kelvaron {

struct LuaGarbageCollectorSettings {
	float acceptable_garbage = 0.1f;
	float maximum_garbage = 0.5f;
	float force_full_collect_garbage_level = 1.0f;
	float minimum_collect_time_ms = 0.5f;
	float maximum_collect_time_ms = 10.0f;
};

class LuaGarbageCollector {
public:
	static constexpr int NO_ESTIMATE = 2147483647;
	static constexpr int MIN_STEPS = 1;
	static constexpr int MAX_STEPS = 5000;

	LuaGarbageCollector();

	void set_lua(lua_State* L) { this->L = L; }
	const LuaGarbageCollectorSettings& settings() const { return _settings; }
	void set_settings(const LuaGarbageCollectorSettings& s) { _settings = s; }

	void collect_one_frame();
	void collect_full();

	// How many times a full collection is started again after a finaliser
	// raised, before the rest is left to the next collection.
	static constexpr int MAX_FULL_COLLECTION_ERRORS = 64;

	// The slice length in milliseconds for a measured total and live estimate (KB);
	// `full` tells whether a full collection is due first. Updates the cycle history.
	float plan(int total, int estimate, bool& full, float& percentage);

	LuaGarbageCollector(const LuaGarbageCollector&) = delete;
	LuaGarbageCollector& operator=(const LuaGarbageCollector&) = delete;

private:
	void roll_cycle();
	// Run as protected Lua calls; step_slice's argument 1 is a light
	// userdata naming the collector and the slice's time.
	static int step_slice(lua_State* L);
	static int full_collection(lua_State* L);
	// False, with the error logged, when a finaliser raised.
	bool run_protected(int (*f)(lua_State*), void* context);

	lua_State* L;
	int _max_total_this_frame;
	int _max_total_last_frame;
	int _min_estimate_this_frame;
	int _min_estimate_last_frame;
	LuaGarbageCollectorSettings _settings;
};

}  // namespace kelvaron
