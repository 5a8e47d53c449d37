#pragma once
// The render-settings and render-caps tests of one generator's dynamic
// branches: each distinct test is kept once, at load, and evaluated at most
// once per run, however many branches of the tree name it.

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
	// Forgets every answer of the run before and reads the run's tables.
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
			if (!(k.run == _run ? k.holds : evaluate(k, *settings)))
				return false;
		}
		return true;
	}

	void clear() { _tests.clear(); }

private:
	struct Kept {
		render_globals::SettingTest test;
		Table table;
		// The run whose answer `holds` is; 0 for none.
		uint32_t run;
		bool holds;
	};
	bool evaluate(Kept& kept, const RenderSettings& settings);

	Vector<Kept> _tests;
	uint32_t _run = 0;
	const RenderSettings* _tables[2] = {nullptr, nullptr};
};

}  // namespace resource_generator

}  // namespace kelvaron
