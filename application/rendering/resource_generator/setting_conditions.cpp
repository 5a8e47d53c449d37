#include "application/rendering/resource_generator/setting_conditions.h"

#include "engine/renderer/render_settings.h"

#include <cstring>

namespace kelvaron::resource_generator {

namespace setting_conditions_internal {

using render_globals::SettingTest;

bool same_test(const SettingTest& a, const SettingTest& b)
{
	if (a.name != b.name || a.kind != b.kind)
		return false;
	switch (a.kind) {
	case SettingTest::BOOL: return a.boolean == b.boolean;
	case SettingTest::NUMBER: return memcmp(&a.number, &b.number, sizeof(a.number)) == 0;
	case SettingTest::STRING: return strcmp(a.text, b.text) == 0;
	case SettingTest::ANY: break;
	}
	return true;
}

// Whether the setting's type is the one its test reads; another type is
// reported by the typed read on every evaluation.
bool reads_own_type(const render_settings::Variable& setting, SettingTest::Kind kind)
{
	switch (kind) {
	case SettingTest::BOOL: return setting.is_bool();
	case SettingTest::NUMBER: return setting.is_number();
	case SettingTest::STRING: return setting.is_string();
	case SettingTest::ANY: break;
	}
	return true;
}

}  // namespace setting_conditions_internal

using namespace setting_conditions_internal;

uint32_t SettingConditions::add(Table table, const render_globals::SettingTest& test)
{
	for (uint32_t i = 0; i < _tests.size(); ++i)
		if (_tests[i].table == table && same_test(_tests[i].test, test))
			return i;
	_tests.push_back(Kept{test, table, 0, false});
	return _tests.size() - 1;
}

void SettingConditions::begin_run()
{
	_reported = false;
	if (_tests.empty())
		return;
	const RenderSettings* tables[2] = {render_globals::render_settings(), render_globals::render_caps()};
	bool same = true;
	for (unsigned t = 0; t < 2; ++t) {
		const uint64_t version = tables[t] ? tables[t]->version() : 0;
		same = same && tables[t] == _tables[t] && version == _versions[t];
		_tables[t] = tables[t];
		_versions[t] = version;
	}
	if (!same)
		++_answers;
}

bool SettingConditions::evaluate(Kept& kept, const RenderSettings& settings)
{
	const bool holds = render_globals::setting_matches(settings, kept.test);
	// An answer that came with a report is not kept, so that each branch that
	// reaches the test reports it as before.
	const render_settings::Variable* setting = settings.find(kept.test.name);
	if (!setting || reads_own_type(*setting, kept.test.kind)) {
		kept.answers = _answers;
		kept.holds = holds;
	} else {
		_reported = true;
	}
	return holds;
}

}  // namespace kelvaron::resource_generator
