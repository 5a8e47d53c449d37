// How a machine answers events and advances in time.

#include "engine/animation/animation_state_machine.h"

#include "foundation/error/error.h"

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <cstring>

namespace kelvaron {

namespace animation_state_machine_events_internal {

const char* const BEAT_EVENT_TYPE = "beat";

bool is_empty(IdString32 id) { return id == IdString32(); }

}  // namespace animation_state_machine_events_internal

using namespace animation_state_machine_events_internal;

// Layer time multiplied by time_scale is the clip's time, so the query goes in scaled and the
// answer comes back divided. With a scale of 1.5, layer time 2.0 asks the clip about 3.0, and a
// beat found at 3.3 is returned as 2.2. The scale must not be zero.
BeatTime AnimationStateMachine::closest_beat(const AnimationResource* clip, float t, float time_scale, bool loop)
{
	BeatTime b = interleaved_animation::closest_beat(clip, t * time_scale, loop);
	b.t /= time_scale;
	return b;
}

BeatTime AnimationStateMachine::next_beat(const AnimationResource* clip, float t, float time_scale, bool loop)
{
	BeatTime b = interleaved_animation::next_beat(clip, t * time_scale, loop);
	b.t /= time_scale;
	return b;
}

// Looks for one particular beat, given as the raw id number that a queued transition stores.
BeatTime AnimationStateMachine::next_beat(const AnimationResource* clip, uint32_t beat_id, float t, float time_scale,
                                          bool loop)
{
	BeatTime b = interleaved_animation::next_beat(clip, IdString32(beat_id), t * time_scale, loop);
	b.t /= time_scale;
	return b;
}

// Null params or no matching key gives default_value, so update can raise its own events with
// nullptr.
double AnimationStateMachine::event_parameter(const EventParameters* params, uint32_t key, double default_value)
{
	if (!params)
		return default_value;
	for (uint32_t i = 0; i < params->n && i < 1; ++i)
		if (params->keys[i] == key)
			return params->values[i];
	return default_value;
}

bool AnimationStateMachine::has_event(IdString32 name) const
{
	// The binary search needs the names ascending by id(), the order the comparison uses; in an
	// unsorted list it could miss a name that is there.
	const Vector<IdString32>& names = _resource.event_names;
	if (names.size() == 0)
		return true;
	return std::binary_search(names.begin(), names.end(), name,
	                          [](IdString32 a, IdString32 b) { return a.id() < b.id(); });
}

void AnimationStateMachine::event(IdString32 name, const EventParameters* params)
{
	log("LOG: event(%s)", name.to_string());
	// Where the assert returns, the test after it still drops an unknown name before a layer sees
	// it.
	KV_ASSERT_TEXT(has_event(name), "has_event(name)", "No such event in state machine %s", name.to_string());
	if (!has_event(name))
		return;
	// Layers answer independently and in ascending order, so a problem in one does not undo a
	// transition an earlier one has already made.
	for (uint32_t layer = 0; layer < _states.size(); ++layer)
		if (_states[layer])
			take_transition(layer, name, params);
}

// The first transition of the layer's state that answers the event now: its
// event, and its beat condition, if it has one, met by the beat nearest to the
// layer's time.
AnimationStateMachine::TransitionChoice AnimationStateMachine::choose_transition(uint32_t layer, IdString32 name,
                                                                                bool logged) const
{
	// Changes nothing, and serves both event_refusal and take_transition so that the two choose
	// alike. If a state lists beat A, beat B and no beat for the same event, and the beat found is
	// B, the second is taken with answering at 2.
	const AnimationState& s = *_states[layer];
	const AnimationData& d = _data[layer];
	TransitionChoice choice;
	for (const AnimationTransition& tr : s.transitions) {
		if (tr.event != name)
			continue;
		++choice.answering;
		if (is_empty(tr.on_beat)) {
			choice.taken = &tr;
			return choice;
		}
		float scale = 1.0f;
		const AnimationResource* from = _blender.strongest_animation(d.id, scale);
		if (!from) {
			// The flag stays set even when a later transition is taken, and both callers look at
			// it before they look at taken.
			choice.sourceless = true;
			continue;
		}
		const float t = static_cast<float>(d.t);
		// Only BEAT_CLOSEST compares with the closest beat; a condition on a transition of another
		// mode is compared with the next one.
		const BeatTime beat = tr.mode == AnimationTransition::BEAT_CLOSEST ? closest_beat(from, t, scale, s.loop_animation)
		                                                                  : next_beat(from, t, scale, s.loop_animation);
		if (logged)
			log(beat.id == tr.on_beat ? "LOG:     beat match %s" : "LOG:     beat mismatch %s", beat.id.to_string());
		if (beat.id == tr.on_beat) {
			choice.taken = &tr;
			return choice;
		}
	}
	return choice;
}

// What a taken transition cannot do from the layer's state to its target: a
// wait or a beat out of an empty state, a beat with no clip to take it from, a
// percent sync from or to an empty state, a mode outside the table.
bool AnimationStateMachine::transition_fault(uint32_t layer, const AnimationTransition& tr, TransitionFault& fault) const
{
	const AnimationState& s = *_states[layer];
	// The target is looked up for every mode, DIRECT included, so tr.to must be a state of this
	// layer. The resource check refuses one that is not.
	const AnimationState& target = _resource.layers[layer].states[tr.to];
	const bool from_empty = s.state_type == AnimationState::EMPTY_STATE;
	const bool to_empty = target.state_type == AnimationState::EMPTY_STATE;
	const char* const FROM_EMPTY = "s.state_type != AnimationState::EMPTY_STATE";
	const char* const TO_EMPTY = "state.state_type != AnimationState::EMPTY_STATE";
	// Returns true so that it can close a && chain or a return statement. The beat message has no
	// %s, and printf formatting ignores the surplus argument.
	const auto say = [&fault](const char* condition, const char* message, const auto& state) {
		fault.condition = condition;
		snprintf(fault.message, sizeof(fault.message), message, state.to_string());
		return true;
	};
	switch (tr.mode) {
	case AnimationTransition::DIRECT: return false;
	case AnimationTransition::WAIT:
		return from_empty && say(FROM_EMPTY, "Cannot queue transition from empty state %s", s.name);
	case AnimationTransition::BEAT_CLOSEST:
	case AnimationTransition::BEAT_WAIT: {
		if (from_empty)
			return say(FROM_EMPTY, "Cannot beat transition from empty state %s", s.name);
		float scale = 1.0f;
		return !_blender.strongest_animation(_data[layer].id, scale) &&
		       say("from", "Beat transition specified, but no source animation found", s.name);
	}
	case AnimationTransition::PERCENT_SYNC:
		if (from_empty)
			return say(FROM_EMPTY, "Cannot percent-sync transition from empty state %s", s.name);
		return to_empty && say(TO_EMPTY, "Cannot percent-sync transition to empty state %s", target.name);
	case AnimationTransition::INVERSE_PERCENT_SYNC:
		if (from_empty)
			return say(FROM_EMPTY, "Cannot inverse-percent-sync transition from empty state %s", s.name);
		return to_empty && say(TO_EMPTY, "Cannot inverse-percent-sync transition to empty state %s", target.name);
	default: return say("false", "Unhandled transition mode.", s.name);
	}
}

// Tries the event against the present states without changing them, and fills text with the first
// reason it would fail. It returns false with text untouched when no layer objects. Its tests must
// stay in step with those of event and take_transition, or the answer will not match what event
// then does.
bool AnimationStateMachine::event_refusal(IdString32 name, char* text, unsigned size) const
{
	if (!has_event(name)) {
		snprintf(text, size, "No such event in state machine %s", name.to_string());
		return true;
	}
	for (uint32_t layer = 0; layer < _states.size(); ++layer) {
		if (!_states[layer])
			continue;
		const TransitionChoice choice = choose_transition(layer, name, false);
		if (choice.sourceless) {
			snprintf(text, size, "Beat transition specified, but no source animation found");
			return true;
		}
		// A layer with no transition for the name simply does not react. It is a refusal only when
		// some transition names the event and none of their beat conditions holds.
		if (!choice.taken) {
			if (choice.answering == 0)
				continue;
			snprintf(text, size, "No matching beat found for %s in state %s", name.to_string(),
			         _states[layer]->name.to_string());
			return true;
		}
		TransitionFault fault;
		if (transition_fault(layer, *choice.taken, fault)) {
			snprintf(text, size, "%s", fault.message);
			return true;
		}
	}
	return false;
}

void AnimationStateMachine::take_transition(uint32_t layer, IdString32 name, const EventParameters* params)
{
	// s refers to the state object and still means the state being left after blend_in_state,
	// while d refers to the layer's slot, which then describes the target. Times and lengths of
	// the old state must therefore be read before that call.
	const AnimationState& s = *_states[layer];
	AnimationData& d = _data[layer];
	log("LOG:   %s", s.name.to_string());

	const TransitionChoice choice = choose_transition(layer, name, true);
	KV_ASSERT_TEXT(!choice.sourceless, "from", "Beat transition specified, but no source animation found");
	if (!choice.taken) {
		KV_ASSERT_TEXT(choice.answering == 0, "matching != 0 || name_matching == 0",
		               "No matching beat found for %s in state %s", name.to_string(), s.name.to_string());
		log("LOG:     no action matching event %s", name.to_string());
		return;
	}
	const AnimationTransition& tr = *choice.taken;
	TransitionFault fault;
	// Comes before the switch so that nothing has changed when a fault is found, and so that the
	// beat cases below can use their source clip without a null test.
	if (transition_fault(layer, tr, fault)) {
		KV_ASSERT_TEXT(false, fault.condition, "%s", fault.message);
		return;
	}

	const AnimationState& target = _resource.layers[layer].states[tr.to];
	switch (tr.mode) {
	case AnimationTransition::DIRECT:
		log("LOG:     direct transition to %s blend %f", target.name.to_string(), tr.blend);
		blend_in_state(layer, target, tr.blend);
		break;
	// With a length of 2.0, a blend of 0.3 and a time of 0.5, the delay is 1.2. Past 1.7 it is
	// negative, and update takes the transition the next time it looks at the queue.
	case AnimationTransition::WAIT: {
		// The crossfade ends as the clip ends.
		const double delay = (d.length - tr.blend) - d.t;
		log("LOG:     queing transition to %s in %f blend %f", target.name.to_string(), delay, tr.blend);
		d.queued = QueuedTransition(delay, static_cast<int32_t>(tr.to), tr.blend);
		break;
	}
	// Lines the target up with the source: the id of the source's closest beat is found first,
	// then the target is blended in and moved to its first beat of that id. A target without a
	// clip simply starts where blend_in_state put it.
	case AnimationTransition::BEAT_CLOSEST: {
		float scale = 1.0f;
		const AnimationResource* from = _blender.strongest_animation(d.id, scale);
		const BeatTime beat = closest_beat(from, static_cast<float>(d.t), scale, s.loop_animation);
		log("LOG:     closest beat transition to %s blend %f", target.name.to_string(), tr.blend);
		const bool loop = s.loop_animation;
		blend_in_state(layer, target, tr.blend);
		float new_scale = 1.0f;
		const AnimationResource* to = _blender.strongest_animation(_data[layer].id, new_scale);
		if (!to)
			break;
		const BeatTime start = next_beat(to, beat.id.id(), 0.0f, new_scale, loop);
		log("LOG:     closest beat offset %f blend %f", start.t, tr.blend);
		skip(layer, start.t);
		break;
	}
	case AnimationTransition::BEAT_WAIT: {
		float scale = 1.0f;
		const AnimationResource* from = _blender.strongest_animation(d.id, scale);
		BeatTime beat = next_beat(from, static_cast<float>(d.t), scale, s.loop_animation);
		// In a looping clip the next beat can lie after the wrap and so have a smaller time. With
		// a length of 2.0, a time of 1.8 and a beat at 0.3, the beat moves to 2.3 and the delay is
		// 0.5.
		if (d.t > beat.t)
			beat.t += d.length;
		const double delay = beat.t - d.t;
		log("LOG:     queing beat transition to %s in %f blend %f", target.name.to_string(), delay, tr.blend);
		// The beat id travels with the queue so that update can start the target at its own beat
		// of that id.
		d.queued = QueuedTransition(delay, static_cast<int32_t>(tr.to), tr.blend, beat.id.id());
		break;
	}
	case AnimationTransition::PERCENT_SYNC:
	case AnimationTransition::INVERSE_PERCENT_SYNC: {
		const bool inverse = tr.mode == AnimationTransition::INVERSE_PERCENT_SYNC;
		// The fraction of the state left, taken before anything changes.
		const double p = event_parameter(params, 0, d.t / d.length);
		log(inverse ? "LOG:     inverse percent sync to %s" : "LOG:     percent sync to %s", target.name.to_string());
		blend_in_state(layer, target, tr.blend);
		// The length here is the target's, since blend_in_state has run. For a percent sync
		// without a parameter, 0.5 into a state of 2.0 gives p = 0.25, and a target 4.0 long
		// starts at 1.0.
		skip(layer, static_cast<float>(p * _data[layer].length));
		log("LOG:     at %f percent", p * 100.0);
		break;
	}
	default: break;
	}
}

void AnimationStateMachine::skip(uint32_t layer, float t)
{
	// Written as a negated comparison so that a NaN time is turned away along with zero and
	// negative ones.
	if (!(t > 0.0f) || !_states[layer])
		return;
	const AnimationState& s = *_states[layer];
	AnimationData& d = _data[layer];
	// The layer and the blender each keep a time; both are set, or update's later comparison of
	// the two would start from different places.
	d.t = t;
	_blender.set_time(d.id, t);
	// The clip triggers of the jump are dropped. A time state's stay off: a
	// percent sync into one would otherwise turn them on after its next step.
	if (s.state_type != AnimationState::TIME_STATE)
		_blender.set_trigger_mode(d.id, AnimationBlender::TriggerMode::SKIP_NEXT_FRAME);
	// Markers up to the new time are passed without firing. With a time scale of 1, a skip to 1.0
	// passes markers at 0.4 and 1.0 and leaves one at 1.6 as the next.
	const double local = t / d.time_scale;
	while (d.next_marker < s.timeline.size() && local >= s.timeline[d.next_marker].time) {
		log("LOG: blend_in_state(): jumping past trigger %s", s.timeline[d.next_marker].name.to_string());
		++d.next_marker;
	}
}

// A beat counts as passed when the layer's time first reaches or passes it:
// the next beat at or after the time before the step (a state length later
// when it wrapped before it), reported when it lies after that time and no
// later than the time after the step.
void AnimationStateMachine::report_beats(uint32_t layer, double t0, double t1, EventStream& stream)
{
	const AnimationState& s = *_states[layer];
	const AnimationData& d = _data[layer];
	float scale = 1.0f;
	const AnimationResource* from = _blender.strongest_animation(d.id, scale);
	if (!from)
		return;
	BeatTime beat = next_beat(from, static_cast<float>(t0), scale, s.loop_animation);
	if (is_empty(beat.id))
		return;
	double t = beat.t;
	// Update calls this before it wraps the layer's time, so t1 may exceed the length. For a step
	// from 1.9 to 2.1 in a state of 2.0, a beat at 0.05 becomes 2.05 and is reported.
	if (t < t0)
		t += d.length;
	if (t > t0 && t <= t1) {
		LogEvent e;
		// Clears the whole record, padding included, so that what is not set below does not hold
		// indeterminate bytes.
		memset(static_cast<void*>(&e), 0, sizeof(e));
		e.event_type = BEAT_EVENT_TYPE;
		e.beat = beat.id;
		event::push(stream, e);
	}
}

void AnimationStateMachine::update(float dt, EventStream& stream)
{
	// From here on dt is machine time: clip advance and queue countdown both follow _timescale.
	dt *= _timescale;
	if (_events.size() != 0) {
		// Events held since the last update go out ahead of those this one produces. begin() is
		// taken after resize, which can move the storage.
		const unsigned at = stream.size();
		stream.resize(at + _events.size());
		memcpy(stream.begin() + at, _events.begin(), _events.size());
		_events.clear();
	}

	for (uint32_t i = 0; i < _states.size(); ++i) {
		if (!_states[i])
			continue;
		const AnimationState& s = *_states[i];
		AnimationData& d = _data[i];

		// The blender gets this step's weights or time before the layer advances, because the
		// mixed time scale is read from it just below.
		if (s.state_type == AnimationState::MIX_STATE) {
			float w[AnimationBlender::MAX_MIX_COUNT];
			// Keeps the weight count within w.
			const unsigned n = std::min(s.weights.size(), AnimationBlender::MAX_MIX_COUNT);
			for (unsigned j = 0; j < n; ++j)
				w[j] = usable_rate(run_bytecode(s.bytecode.begin() + s.weights[j]));
			_blender.set_weights(d.id, w);
		} else if (s.state_type == AnimationState::TIME_STATE) {
			const float v = _variables[s.time_variable];
			// With a length of 2.0, a variable of 3.0 gives 2.0 and one of -1.0 gives 0.0.
			const float t = v > d.length ? d.length : (v < 0.0f ? 0.0f : v);
			_blender.set_time(d.id, t);
		}

		const float ts = _blender.mixed_time_scale(d.id);
		const double t0 = d.t;
		// Uses the speed stored at the end of the previous update, so a change in the speed
		// program's result shows one step later. A time scale of zero leaves the time as it is
		// instead of dividing by it.
		if (ts > 0.0f)
			d.t += dt * d.speed / ts;
		if (_logging)
			report_beats(i, t0, d.t, stream);

		const double local = d.t / d.time_scale;
		bool has_pending = false;
		IdString32 pending;
		const bool timed = s.state_type == AnimationState::TIME_STATE;
		// Runs on the time before any wrap, so a marker at 1.95 in a clip of 2.0 still fires on a
		// step from 1.9 to 2.1. Time states step over trigger and event markers without firing
		// them.
		while (d.next_marker < s.timeline.size() && local >= s.timeline[d.next_marker].time) {
			const AnimationState::Marker& m = s.timeline[d.next_marker];
			if (m.type == AnimationState::Marker::EVENT && !timed) {
				// One marker event per update: the next waits for the next update.
				if (has_pending)
					break;
				log("LOG: update(): state machine event %s", m.name.to_string());
				has_pending = true;
				pending = m.name;
			} else if (m.type == AnimationState::Marker::TRIGGER && !timed) {
				push_trigger(stream, m.name);
				log("LOG: update(): state machine trigger %s", m.name.to_string());
			} else if (m.type == AnimationState::Marker::EXIT_TRIGGER) {
				// An exit trigger ends the walk without being passed or sent here.
				break;
			}
			++d.next_marker;
		}

		// With a length of 2.0 and a blend time of 0.3, this holds once the time exceeds 1.7. If a
		// marker event is already pending the flag stays clear, so the exit event gets its turn in
		// a later update. An empty name sets the flag but raises nothing.
		if (!d.exit_event_taken && !has_pending && d.t > d.length - s.exit_event.blend_time) {
			d.exit_event_taken = true;
			has_pending = !is_empty(s.exit_event.name);
			pending = s.exit_event.name;
		}

		if (d.t > d.length) {
			double t1 = 0.0;
			int loops1 = 0;
			_blender.get_time(d.id, t1, loops1);
			// A changed loop count means the blender wrapped, so the layer adopts its time and
			// arms the markers again. If the count is unchanged, the layer's time stays beyond the
			// length.
			if (loops1 != d.loops) {
				d.t = t1;
				d.loops = loops1;
				d.next_marker = 0;
				if (s.state_type == AnimationState::REGULAR_STATE && s.animations.size() > 1 &&
				    s.randomization_type != AnimationState::RANDOMIZE_ON_ENTRY) {
					const AnimationResource* current = _blender.strongest_animation(d.id, d.time_scale);
					const AnimationResource* clip = pick_animation(s, d.time_scale, current);
					// Without a pick the present clip plays on. With one, the length must follow
					// it, since the exit event and the wrap are both measured against it.
					if (clip) {
						d.length = clip->length;
						_blender.set_animation(d.id, clip, true);
					}
				}
			}
		}

		// Must come before the pending event: afterwards d may describe a new state while s is
		// still the old one, and the old speed would be written over the new.
		d.speed = timed ? 0.0f : usable_rate(run_bytecode(s.bytecode.begin() + s.speed));
		_blender.set_speed(d.id, d.speed);

		// Goes through event, so a marker in one layer can move other layers too, whether or not
		// this loop has reached them.
		if (has_pending)
			event(pending, nullptr);

		// The event may have moved this layer to another state.
		AnimationData& q = _data[i];
		if (q.queued.active) {
			// Counts down in layer time, so a slowed state waits longer. A transition queued by
			// the event just above already loses this step's share.
			q.queued.t -= dt * q.speed;
			if (q.queued.t < 0.0) {
				const uint32_t beat_id = q.queued.beat_id;
				const bool loop = _states[i]->loop_animation;
				const AnimationState& to = _resource.layers[i].states[q.queued.to];
				blend_in_state(i, to, q.queued.blend);
				log("LOG: update(): taking queued transition to %s", to.name.to_string());
				float scale = 1.0f;
				const AnimationResource* from =
				    beat_id != 0 ? _blender.strongest_animation(_data[i].id, scale) : nullptr;
				// The clip is fetched after the blend and so belongs to the state just entered. A
				// beat id of zero, or a state with no clip, leaves the start time alone.
				if (from) {
					const BeatTime start = next_beat(from, beat_id, 0.0f, scale, loop);
					skip(i, start.t);
				}
			}
		}
	}

	for (unsigned id : _blender.triggers()) {
		push_trigger(stream, IdString32(id));
		log("LOG: update(): animation trigger %s", IdString32(id).to_string());
	}
	// Without this the same clip triggers would be sent again by the next update.
	_blender.triggers().clear();
}

}  // namespace kelvaron
