/*
 * Packs a flow context, an out slot and a guarding unit into a callback that another system can
 * run later. make_flow_callback picks the guard when the callback is made; flow_event_callback
 * looks it up again when it runs and fires only if the unit still exists.
 */
#include "application/flow/flow_callback.h"

#include "application/level/level.h"
#include "application/world/unit.h"
#include "foundation/error/error.h"

namespace kelvaron {

UnitReference flow_callback_unit(const flow::TriggerContext& tc)
{
	if (tc.unit)
		return tc.unit->reference();
	if (Level* level = tc.level())
		if (Unit* prototype = level->prototype_unit())
			return prototype->reference();
	KV_ASSERT_TEXT(false, "", "No unit for flow callback");
	return unit_reference::null_reference();
}

void flow_event_callback(FlowCallback* callback)
{
	KV_ASSERT_TEXT(callback->unit != unit_reference::null_reference(),
	               "callback->unit != unit_reference::null_reference()", "");
	// The context points into the flow of that unit (or its level): only while
	// it lives may it be used.
	if (unit_reference::dereference(callback->unit))
		flow::trigger_out_event(callback->tc, callback->event);
}

SizedCallback<56> make_flow_callback(const flow::TriggerContext& tc, unsigned node, unsigned slot)
{
	FlowCallback c;
	// This copies the context's pointers, not what they point to, which is why the guard is
	// needed.
	c.tc = tc;
	c.unit = flow_callback_unit(tc);
	c.event = make_flow_event(static_cast<unsigned short>(node), static_cast<unsigned short>(slot));
	return SizedCallback<56>(&flow_event_callback, c);
}

}  // namespace kelvaron
