#include "application/flow/flow.h"

namespace kelvaron::flow {

namespace flow_internal {

TriggerObserver _observer = nullptr;
void* _observer_user = nullptr;

// The data handed to a node for its next event: kept only until that event fires.
// Instances are told apart by their static data, which every unit and level has its own of.
struct PendingEventData {
	const FlowStaticData* instance;
	unsigned node;
	const void* data;
};
PendingEventData _pending = {nullptr, 0xFFFFFFFFu, nullptr};

const void* take_event_data(const TriggerContext& tc, unsigned node)
{
	if (_pending.node != node || _pending.instance != tc.static_data)
		return nullptr;
	const void* data = _pending.data;
	_pending = {nullptr, 0xFFFFFFFFu, nullptr};
	return data;
}

void notify(const Trigger& t)
{
	if (_observer)
		_observer(_observer_user, t);
}

}  // namespace flow_internal

using namespace flow_internal;

void trigger_out_event(TriggerContext& tc, flow_event e)
{
	notify(Trigger{Trigger::OUT_EVENT, tc, e, IdString32(), take_event_data(tc, e.node)});
}

void trigger_external_event(TriggerContext& tc, IdString32 event)
{
	notify(Trigger{Trigger::EXTERNAL_EVENT, tc, flow_event{0, 0}, event, nullptr});
}

void set_event_data(TriggerContext& tc, unsigned node, IdString32, void* data)
{
	_pending = {tc.static_data, node, data};
}

void set_external_event_data(TriggerContext&, IdString32, IdString32, void*) {}

void* external_variable(TriggerContext&, IdString32, unsigned&) { return nullptr; }

void set_trigger_observer(TriggerObserver observer, void* user)
{
	_observer = observer;
	_observer_user = user;
}

}  // namespace kelvaron::flow
