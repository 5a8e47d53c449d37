#pragma once
// Conditional inclusion in render configuration lists: a "static_branch" node
// holds a platform test ("platform": a text containing the platform name, or
// "platforms": a list naming it), render-settings and render-caps conditions,
// and the nodes to load when every present condition holds ("pass") or
// otherwise ("fail").

#include "foundation/config/const_config.h"

namespace kelvaron::static_branch {

// Whether the node is a "static_branch".
bool is_branch(const ConstConfigItem& node);
// Whether the node has any of the four conditions.
bool has_condition(const ConstConfigItem& node);
// Whether every condition the node has holds (no condition: true).
bool passes(const ConstConfigItem& node);
// The nodes to load in place of the branch: "pass" or "fail"; nil when that
// key is absent.
ConstConfigItem chosen(const ConstConfigItem& node);

}  // namespace kelvaron::static_branch
