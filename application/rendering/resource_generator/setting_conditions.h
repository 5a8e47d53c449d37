#pragma once
// The render-settings and render-caps tests of one generator's dynamic
// branches: each distinct test is kept once, at load, and its answer stands,
// however many branches of the tree and runs ask, until a table changes.

#include "engine/renderer/render_globals.h"
#include "foundation/collection/vector.h"

#include <cstdint>

namespace kelvaron {

class RenderSettings;

namespace resource_generator {

class SettingConditions {
public:
	enum Table : uint32_t { RENDER_SETTINGS, RENDER_CAPS };

	explicit SettingConditions(Allocator& allocator) : _tests(allocator) {}

	// The position of the test among the distinct ones, added when new.
	uint32_t add(Table table, const render_globals::SettingTest& test);
	// Reads the run's tables; the answers of the runs before stand while both
	// tables are the ones they were read from, at the same versions.
	void begin_run();
	// Whether the table of the run holds every listed test, in order, until
	// one fails; a missing table holds none.
	bool hold(Table table, const Vector<uint32_t>& tests)
	{
		const RenderSettings* settings = _tables[table];
		if (!settings)
			return false;
		for (uint32_t i : tests) {
			Kept& k = _tests[i];
			if (!(k.answers == _answers ? k.holds : evaluate(k, *settings)))
				return false;
		}
		return true;
	}

	// Changes whenever an answer kept before may no longer stand.
	uint64_t answers() const { return _answers; }
	// Whether a test of this run was answered with a report, and so was not
	// kept: the next run that reaches it evaluates it again.
	bool reported() const { return _reported; }

	void clear() { _tests.clear(); }

private:
	struct Kept {
		render_globals::SettingTest test;
		Table table;
		// The answers whose `holds` this is; 0 for none.
		uint64_t answers;
		bool holds;
	};
	bool evaluate(Kept& kept, const RenderSettings& settings);

	Vector<Kept> _tests;
	// Moves at most once a run, so it never wraps.
	uint64_t _answers = 1;
	bool _reported = false;
	const RenderSettings* _tables[2] = {nullptr, nullptr};
	uint64_t _versions[2] = {0, 0};
};

}  // namespace resource_generator

}  // namespace kelvaron
