#pragma once
// Completions that come back to a flow from another system (an animation
// that ended, a story event): a copy of the node's context and the out slot to
// fire, guarded by a unit, so that nothing fires once the flow's owner is gone.

#include "application/flow/flow.h"
#include "application/world/unit_reference.h"
#include "foundation/collection/callback.h"

namespace kelvaron {

struct FlowCallback {
	FlowCallback() : tc(), unit(unit_reference::null_reference()), event{0, 0} {}

	flow::TriggerContext tc;
	UnitReference unit;
	flow_event event;
};
static_assert(sizeof(FlowCallback) <= 56);

// The unit that guards a flow's callbacks: the flow's own unit, or for a
// level's flow the level's prototype unit (it lives as long as the level).
UnitReference flow_callback_unit(const flow::TriggerContext& tc);
// Fires the recorded slot while the guarding unit lives.
void flow_event_callback(FlowCallback* callback);
// The callback that fires slot `slot` of node `node` of tc's flow.
SizedCallback<56> make_flow_callback(const flow::TriggerContext& tc, unsigned node, unsigned slot);

}  // namespace kelvaron
