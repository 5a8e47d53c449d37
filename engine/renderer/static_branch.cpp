/*
 * Evaluates the conditions of a configuration branch and picks the nodes to load from the result.
 * The platform test comes first, then render settings, then render caps, and a condition that
 * fails keeps the later settings tests from running.
 */
#include "engine/renderer/static_branch.h"

#include "engine/renderer/render_globals.h"
#include "engine/renderer/render_settings.h"

#include <cstring>

namespace kelvaron::static_branch {

namespace static_branch_internal {

// Without a settings object the condition counts as failed.
bool settings_hold(const RenderSettings* settings, const ConstConfigItem& condition)
{
	return settings && render_globals::evaluate_settings(*settings, condition);
}

}  // namespace static_branch_internal

using namespace static_branch_internal;

bool is_branch(const ConstConfigItem& node) { return strcmp(node["type"] || "", "static_branch") == 0; }

bool has_condition(const ConstConfigItem& node)
{
	return node["platform"].is_string() || node["platforms"].is_array() || node["render_settings"].is_object() ||
	       node["render_caps"].is_object();
}

bool passes(const ConstConfigItem& node)
{
	const char* name = render_globals::platform();
	bool passed = true;
	ConstConfigItem platform = node["platform"];
	ConstConfigItem platforms = node["platforms"];
	if (platform.is_string()) {
		// The name may stand anywhere in the text, so one string can list several platforms. A
		// "platforms" list beside it is then ignored.
		passed = strstr(platform.to_string(), name) != nullptr;
	} else if (platforms.is_array()) {
		// Starts as failed, so an empty list matches no platform.
		passed = false;
		for (int i = 0, n = platforms.size(); i < n && !passed; ++i)
			passed = strcmp(platforms[i] || "", name) == 0;
	}
	ConstConfigItem settings = node["render_settings"];
	if (passed && settings.is_object())
		passed = settings_hold(render_globals::render_settings(), settings);
	ConstConfigItem caps = node["render_caps"];
	if (passed && caps.is_object())
		passed = settings_hold(render_globals::render_caps(), caps);
	return passed;
}

ConstConfigItem chosen(const ConstConfigItem& node) { return node[passes(node) ? "pass" : "fail"]; }

}  // namespace kelvaron::static_branch
