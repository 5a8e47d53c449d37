/*
 * Runs events and single sounds from trigger to end, and keeps the parameters attached to them. A
 * trigger claims a slot in _playing_events and runs the event's immediate actions, while later
 * ones wait in _playing_actions until update_actions finds them due. Each event carries counts of
 * its voices and actions, and it is freed, with its finished callback run, when a decrease leaves
 * both at zero. Slots are found as id % MAX_PLAYING_EVENTS, so code comparing the full id can tell
 * a running event from an ended one that used the same slot. Parameters live in one shared table,
 * linked by index either into an event's chain or into the free list.
 */
#include "application/zozazed/zozazed_implementation.h"

#include "application/sound/stream_source.h"
#include "foundation/error/error.h"
#include "foundation/error/log.h"
#include "foundation/math/vector3.h"

#include <cstring>

namespace kelvaron {

namespace zozazed_events_internal {

// The fields that follow an action's type and time; which of them exist
// depends on the type (the master check has made sure they lie in the blob).
struct ActionFields {
	uint32_t sound_index;
	// Play actions read the two flags; pause and resume read fade_time in the same bytes. Stop and
	// exit-loop actions read only sound_index, so the action type must be known before this union
	// is touched.
	union {
		struct {
			uint32_t linked;
			uint32_t stop_on_unlink;
		} play;
		float fade_time;
	};
};

// The fields start directly after the ActionResource header. The result points into the resource
// itself, so it is usable only while the resource stays loaded.
const ActionFields& fields(const zozazed::ActionResource* action)
{
	return *reinterpret_cast<const ActionFields*>(reinterpret_cast<const char*>(action) +
	                                              sizeof(zozazed::ActionResource));
}

// action[i] is a byte offset from the start of the event resource, not an index into an array of
// actions. i must be below num_actions.
const zozazed::ActionResource* action_of(const zozazed::EventResource* e, uint32_t i)
{
	return reinterpret_cast<const zozazed::ActionResource*>(reinterpret_cast<const char*>(e) + e->action[i]);
}

const IdString32 DISTANCE("distance");

}  // namespace zozazed_events_internal

using namespace zozazed_events_internal;

// A source without a position counts as being at distance 0. It therefore passes any positive
// culling distance and never looks farther away than another instance.
float ZozazedImplementation::distance_to_listener(SourceId source) const
{
	if (source >= MAX_SOURCES || !_sources[source].has_position)
		return 0.0f;
	const Source& s = _sources[source];
	// An out-of-range world falls back to the listener of world 0, which keeps the index inside
	// _worlds.
	const WorldId w = s.world < MAX_WORLDS ? s.world : 0;
	return length(translation(s.tm) - translation(_worlds[w].listener.pose()));
}

bool ZozazedImplementation::test_culling_distance(const zozazed::EventResource* resource, SourceId source)
{
	// FLT_MAX means no culling, so the distance need not be worked out.
	if (resource->culling_distance == FLT_MAX)
		return true;
	// The comparison is strict: with a culling distance of 50, a source at 49.9 passes and one at
	// exactly 50 is refused.
	return resource->culling_distance > distance_to_listener(source);
}

// Returns true when a new instance may start, which can mean that a playing one has been stopped
// to make room. Callers must treat it as an operation with side effects: stop() can end an event
// and run its callback.
bool ZozazedImplementation::test_instance_limit(const zozazed::EventResource* resource, SourceId source)
{
	if (!resource)
		return true;
	// A cheap way out: if all playing events together leave room under the limit, this resource's
	// share does too. With a limit of 4 and 3 events playing, 3 + 1 <= 4 and no scan is needed.
	if (_num_playing_events + 1 <= resource->instance_limit)
		return true;
	unsigned count = 0;
	for (const Event& e : _playing_events)
		if (e.id != 0 && e.resource == resource)
			++count;
	// With a limit of 2 and two instances playing, 2 + 1 > 2, so one must give way or the new one
	// is refused. A limit of 0 finds no victim when none are playing, and refuses.
	if (count + 1 <= resource->instance_limit)
		return true;

	// 0 is never a live event id, so it can stand for "no victim found".
	PlayingEventId victim = 0;
	switch (resource->preferred_instance) {
	case 0: {  // the earliest started
		float best = FLT_MAX;
		for (const Event& e : _playing_events)
			if (e.id != 0 && e.resource == resource && e.start_time < best) {
				best = e.start_time;
				victim = e.id;
			}
		break;
	}
	case 1: {  // the farthest, when it is farther than the new one
		// Starting from the new event's own distance makes it compete with the playing ones. If it
		// is at 10 and the others at 8 and 25, the one at 25 stops; with 8 and 10 nothing is
		// strictly farther, and the new one is refused.
		float best = distance_to_listener(source);
		for (const Event& e : _playing_events)
			if (e.id != 0 && e.resource == resource) {
				const float d = distance_to_listener(e.source);
				if (d > best) {
					best = d;
					victim = e.id;
				}
			}
		break;
	}
	// No playing instance gives way, so the new event is refused.
	case 2:
		break;
	default:
		KV_ASSERT_TEXT(false, "false", "Unhandled event priority.");
		break;
	}
	if (victim == 0) {
		if (zozazed::logging_enabled())
			logging::info("Zozazed", "LOG: test_instance_limit() : ignored event");
		return false;
	}
	if (zozazed::logging_enabled())
		logging::info("Zozazed", "LOG: test_instance_limit() : stop %u", victim);
	stop(victim);
	return true;
}

// Needs at least one free slot, because the loop ends only on finding one. The trigger methods
// check _num_playing_events first.
ZozazedImplementation::PlayingEventId ZozazedImplementation::next_playing_event_id()
{
	KV_ASSERT(_num_playing_events < MAX_PLAYING_EVENTS, "");
	// Skips 0, which marks a free slot, and NONE, which reports failure. It also skips ids whose
	// slot is taken, so a long-running event keeps its slot while newer ids pass over it.
	do {
		++_next_playing_event_id;
	} while (_next_playing_event_id == 0 || _next_playing_event_id == zozazed::NONE ||
	         _playing_events[_next_playing_event_id % MAX_PLAYING_EVENTS].id != 0);
	return _next_playing_event_id;
}

// Both counts start at zero, so the caller must raise one before starting any work. Otherwise the
// first voice or action to finish could free the event in the middle of its trigger.
void ZozazedImplementation::make_event(PlayingEventId id, const zozazed::EventResource* resource, SourceId source)
{
	Event& e = _playing_events[id % MAX_PLAYING_EVENTS];
	KV_ASSERT(e.id == 0, "");
	++_num_playing_events;
	e.id = id;
	// Null for an event made by trigger_sound, which stores a sound_index in the slot instead.
	// Such events are not counted against any resource's instance limit.
	e.resource = resource;
	e.source = source;
	e.start_time = float(_time);
	e.voice_count = 0;
	e.action_count = 0;
	e.parameter_chain = zozazed::NONE;
	e.parameters_changed_frame = 0;
	if (zozazed::logging_enabled())
		logging::info("Zozazed", "LOG: make_event(): %u", id);
}

void ZozazedImplementation::check_event(PlayingEventId id)
{
	Event& e = _playing_events[id % MAX_PLAYING_EVENTS];
	KV_ASSERT(e.id == id, "");
	// A pending action keeps the event alive as much as a sounding voice does, so both counts must
	// be zero.
	if (e.id == id && e.voice_count == 0 && e.action_count == 0)
		free_event(e);
}

void ZozazedImplementation::free_event(Event& e)
{
	if (zozazed::logging_enabled())
		logging::info("Zozazed", "LOG: free_event(): %u", e.id);
	// The slot is free before the callback runs, so that the callback sees the
	// event ended and may start new events in any slot.
	Callback64 callback = e.finished_callback;
	for (uint32_t p = e.parameter_chain; p != zozazed::NONE;) {
		// next_in_list serves both the event's chain and the free list, so the next index has to
		// be read before the entry is relinked.
		const uint32_t next = _parameters[p].next_in_list;
		_parameters[p].next_in_list = _parameters_free_list;
		_parameters_free_list = p;
		p = next;
	}
	--_num_playing_events;
	e = Event();
	if (callback.exists())
		callback();
}

// The member pointer selects which count to change, voice_count or action_count, so that both
// share the same id check.
void ZozazedImplementation::increase_event_count(PlayingEventId id, uint32_t Event::*count)
{
	Event& e = _playing_events[id % MAX_PLAYING_EVENTS];
	KV_ASSERT(e.id == id, "");
	if (e.id == id)
		++(e.*count);
}

void ZozazedImplementation::decrease_event_count(PlayingEventId id, uint32_t Event::*count)
{
	Event& e = _playing_events[id % MAX_PLAYING_EVENTS];
	KV_ASSERT(e.id == id, "");
	// A count already at zero is left alone, since subtracting would wrap the unsigned value to a
	// huge number and the event would never end.
	if (e.id != id || e.*count == 0)
		return;
	--(e.*count);
	// May free the event and run its callback, so a reference to the slot held by a caller can
	// describe a different event afterwards.
	check_event(id);
}

// Takes over the stream: either a played sound adopts it or it is destroyed here, on refusal as
// well as on success. The returned id may already have ended. If all actions are immediate stops,
// the held count falls from 1 to 0 at the end and the event is freed before the return.
ZozazedImplementation::PlayingEventId ZozazedImplementation::trigger_event(IdString32 event, SourceId source,
                                                                           StreamSource* ss)
{
	const auto refuse = [&]() {
		destroy_stream(ss);
		return zozazed::NONE;
	};
	if (!_implementation)
		return refuse();
	if (zozazed::logging_enabled())
		logging::info("Zozazed", "LOG: trigger_event(%s, %u)", event.to_string(), source);
	if (_num_playing_events >= MAX_PLAYING_EVENTS || !valid_source(source, "trigger_event"))
		return refuse();
	const zozazed::EventResource* er = zozazed::event_resource(_events_resource, event);
	KV_ASSERT(er, "Event not found in zozazed project: '%s'", event.to_string());
	// Culling comes before the instance limit because the limit test may stop a playing event. An
	// event too far away to start must not cost another one its place.
	if (!er || !test_culling_distance(er, source) || !test_instance_limit(er, source))
		return refuse();
	// The victim's finished callback may have taken the last slot or the source.
	if (_num_playing_events >= MAX_PLAYING_EVENTS || !_sources[source].valid)
		return refuse();

	mark_in_use(source);
	const PlayingEventId id = next_playing_event_id();
	make_event(id, er, source);
	// Held while the actions run: a stop action may end the event's own
	// earlier voices, and the event must outlive its own trigger.
	increase_event_count(id, &Event::action_count);
	for (uint32_t i = 0; i < er->num_actions; ++i) {
		const zozazed::ActionResource* action = action_of(er, i);
		// Actions with a time of zero or less run now, in resource order, and may use the stream.
		// Delayed ones get no stream, as it is gone by the time they run.
		if (action->at > 0.0f)
			at_action(event, source, id, action);
		else
			do_action(event, source, id, action, ss);
	}
	// A stream no wave voice adopted is still ours.
	destroy_stream(ss);
	decrease_event_count(id, &Event::action_count);
	return id;
}

bool ZozazedImplementation::has_event(IdString32 event)
{
	// Without an implementation every name counts as present, so callers do not take a silent
	// setup for missing content.
	return !_implementation || zozazed::event_resource(_events_resource, event) != nullptr;
}

bool ZozazedImplementation::has_sound(IdString32 sound)
{
	return !_implementation || zozazed::sound_resource_index(_sounds_resource, sound) != zozazed::NONE;
}

// Plays one sound without an event resource, wrapped in an event of its own so that stop, pause,
// parameters and callbacks work by id. Returns 0 when there is no implementation and NONE on
// failure; is_playing is false for both.
ZozazedImplementation::PlayingEventId ZozazedImplementation::trigger_sound(IdString32 sound, SourceId source)
{
	if (!_implementation)
		return 0;
	if (zozazed::logging_enabled())
		logging::info("Zozazed", "LOG: trigger_sound(%s, %u)", sound.to_string(), source);
	if (!valid_source(source, "trigger_sound"))
		return zozazed::NONE;
	const uint32_t sound_index = zozazed::sound_resource_index(_sounds_resource, sound);
	KV_ASSERT_TEXT(sound_index != zozazed::NONE, "sound_index != UINT_MAX", "Sound not found in zozazed project: '%s'",
	               sound.to_string());
	KV_ASSERT(_num_playing_events < MAX_PLAYING_EVENTS, "");
	if (sound_index == zozazed::NONE || _num_playing_events >= MAX_PLAYING_EVENTS)
		return zozazed::NONE;
	mark_in_use(source);
	const PlayingEventId id = next_playing_event_id();
	make_event(id, nullptr, source);
	// Kept so that event_parameter_refusal can find out which sound this event plays, there being
	// no action list to search. It must follow make_event, which claims the slot.
	_playing_events[id % MAX_PLAYING_EVENTS].sound_index = sound_index;
	PlayingVoice pv;
	pv.source = source;
	pv.playing_event_id = id;
	pv.linked = true;
	pv.stop_on_unlink = true;
	pv.debug_name = sound;
	// Held across play_sound for the same reason as in trigger_event. If no voice or further
	// action has been counted when it is released, the event ends there.
	increase_event_count(id, &Event::action_count);
	StreamSource* no_stream = nullptr;
	play_sound(pv, sound_index, no_stream);
	decrease_event_count(id, &Event::action_count);
	return id;
}

// ss is a reference so that a play action can take the stream and the caller can see that it has
// gone.
void ZozazedImplementation::do_action(IdString32 event, SourceId source, PlayingEventId id,
                                      const zozazed::ActionResource* action, StreamSource*& ss)
{
	const bool log = zozazed::logging_enabled();
	const ActionFields& f = fields(action);
	// This range test relies on the action types that carry a sound index being numbered no higher
	// than RESUME_ACTION. A new type handled below has to fit that order or be added to the test.
	const zozazed::SoundResource* sound =
	    action->type <= zozazed::RESUME_ACTION ? zozazed::sound_resource(_sounds_resource, f.sound_index) : nullptr;
	switch (action->type) {
	case zozazed::PLAY_ACTION: {
		if (log)
			logging::info("Zozazed", "LOG: do_action(): play");
		PlayingVoice pv;
		pv.source = source;
		pv.playing_event_id = id;
		pv.linked = f.play.linked != 0;
		pv.stop_on_unlink = f.play.stop_on_unlink != 0;
		pv.debug_name = event;
		play_sound(pv, f.sound_index, ss);
		break;
	}
	case zozazed::STOP_ACTION:
		if (log)
			logging::info("Zozazed", "LOG: do_action(): stop");
		// Matches by sound and source, not by event id, so it also reaches voices that other
		// events started on the same source. The exit-loop, pause and resume actions work the same
		// way.
		stop(sound, source);
		break;
	case zozazed::EXIT_LOOP_ACTION:
		if (log)
			logging::info("Zozazed", "LOG: do_action(): exit_loop");
		exit_loop(sound, source);
		break;
	case zozazed::PAUSE_ACTION:
		if (log)
			logging::info("Zozazed", "LOG: do_action(): pause");
		pause(sound, source, f.fade_time);
		break;
	case zozazed::RESUME_ACTION:
		if (log)
			logging::info("Zozazed", "LOG: do_action(): resume");
		resume(sound, source, f.fade_time);
		break;
	default:
		KV_ASSERT_TEXT(false, "false", "Unknown action.");
		break;
	}
}

void ZozazedImplementation::at_action(IdString32 event, SourceId source, PlayingEventId id,
                                      const zozazed::ActionResource* action)
{
	// With the table full, the action is dropped before the event's count is raised, so the event
	// does not wait for something that will never run.
	if (_num_playing_actions >= MAX_ACTIONS) {
		logging::warning("[Zozazed]", "Too many playing actions, sound skipped %s", event.to_string());
		return;
	}
	PlayingAction& pa = _playing_actions[_num_playing_actions++];
	// Entries are reused, so pause state and other values from an earlier action must be cleared
	// first.
	pa = PlayingAction();
	pa.action_type = AT_ACTION;
	pa.voice.source = source;
	pa.voice.playing_event_id = id;
	// Also the only place the event name is kept; perform_at_action passes it back to do_action.
	pa.voice.debug_name = event;
	// Turned into an absolute time: an action at 0.5 triggered at time 12.0 is due once _time
	// passes 12.5.
	pa.at = _time + double(action->at);
	pa.action = action;
	// Keeps the event alive through the delay, even if all its voices finish earlier.
	increase_event_count(id, &Event::action_count);
}

void ZozazedImplementation::stop(const zozazed::SoundResource* sound, SourceId source)
{
	if (zozazed::logging_enabled())
		logging::info("Zozazed", "LOG: stop(%s, %u)", sound ? sound->id.to_string() : "", source);
	for (unsigned i = 0; i < _num_playing_voices; ++i)
		if (_playing_voices[i].sound == sound && _playing_voices[i].source == source)
			stop_voice(i);
	for (unsigned i = 0; i < _num_playing_actions; ++i)
		if (_playing_actions[i].voice.sound == sound && _playing_actions[i].voice.source == source)
			stop_action(i);
}

void ZozazedImplementation::exit_loop(const zozazed::SoundResource* sound, SourceId source)
{
	if (zozazed::logging_enabled())
		logging::info("Zozazed", "LOG: exit_loop(%s, %u)", sound ? sound->id.to_string() : "", source);
	// Only loop entries are touched; the voices themselves are not stopped here.
	for (unsigned i = 0; i < _num_playing_actions; ++i)
		if (_playing_actions[i].action_type == LOOP_ACTION && _playing_actions[i].voice.sound == sound &&
		    _playing_actions[i].voice.source == source)
			exit_loop(i);
}

void ZozazedImplementation::pause(const zozazed::SoundResource* sound, SourceId source, float fade_time)
{
	if (zozazed::logging_enabled())
		logging::info("Zozazed", "LOG: pause(%s, %u, %f)", sound ? sound->id.to_string() : "", source, fade_time);
	// Covers waiting actions as well as voices, so a delayed or looping sound that has not started
	// yet is held back too.
	for_each_voice_and_action([&](PlayingVoice& pv) {
		if (pv.sound == sound && pv.source == source)
			pause(pv, fade_time);
	});
}

void ZozazedImplementation::resume(const zozazed::SoundResource* sound, SourceId source, float fade_time)
{
	if (zozazed::logging_enabled())
		logging::info("Zozazed", "LOG: resume(%s, %u, %f)", sound ? sound->id.to_string() : "", source, fade_time);
	for_each_voice_and_action([&](PlayingVoice& pv) {
		if (pv.sound == sound && pv.source == source)
			resume(pv, fade_time);
	});
}

void ZozazedImplementation::pause(PlayingVoice& pv, float fade_time)
{
	// The pause takes hold after the fade. At time 20 with a fade of 2, things keep running until
	// _time exceeds 22, and the negative direction marks a fade down that began at 20.
	pv.pause_time = _time + double(fade_time);
	pv.pause_fade_start = _time;
	pv.pause_fade_time = fade_time;
	pv.pause_fade_direction = -1.0f;
}

void ZozazedImplementation::resume(PlayingVoice& pv, float fade_time)
{
	// A pause time that _time never reaches is how "not paused" is expressed, so no separate flag
	// is needed.
	pv.pause_time = FLT_MAX;
	pv.pause_fade_start = _time;
	pv.pause_fade_time = fade_time;
	pv.pause_fade_direction = 1.0f;
}

bool ZozazedImplementation::is_playing(PlayingEventId id)
{
	// Comparing the full id rejects an old id whose slot has since gone to a newer event.
	return id != 0 && _playing_events[id % MAX_PLAYING_EVENTS].id == id;
}

void ZozazedImplementation::stop(PlayingEventId id)
{
	if (zozazed::logging_enabled())
		logging::info("Zozazed", "LOG: stop(%u)", id);
	if (id == 0)
		return;
	for (unsigned i = 0; i < _num_playing_voices; ++i)
		if (_playing_voices[i].playing_event_id == id)
			stop_voice(i);
	for (unsigned i = 0; i < _num_playing_actions; ++i)
		if (_playing_actions[i].voice.playing_event_id == id)
			stop_action(i);
}

// An event takes one callback, and later ones are ignored. If the event has already ended, the
// callback is dropped and never runs, so it has to be set while the event is playing.
void ZozazedImplementation::set_finished_callback(WorldId world, PlayingEventId id, const Callback64& callback)
{
	if (!is_playing(id))
		return;
	Event& e = _playing_events[id % MAX_PLAYING_EVENTS];
	KV_ASSERT(!e.finished_callback.exists(), "");
	if (e.finished_callback.exists())
		return;
	e.finished_callback = callback;
	e.finished_callback_world_id = world;
}

void ZozazedImplementation::pause(PlayingEventId id, float fade_time)
{
	if (zozazed::logging_enabled())
		logging::info("Zozazed", "LOG: pause(%u, %f)", id, fade_time);
	if (id == 0)
		return;
	for_each_voice_and_action([&](PlayingVoice& pv) {
		if (pv.playing_event_id == id)
			pause(pv, fade_time);
	});
}

void ZozazedImplementation::resume(PlayingEventId id, float fade_time)
{
	if (zozazed::logging_enabled())
		logging::info("Zozazed", "LOG: resume(%u, %f)", id, fade_time);
	if (id == 0)
		return;
	for_each_voice_and_action([&](PlayingVoice& pv) {
		if (pv.playing_event_id == id)
			resume(pv, fade_time);
	});
}

void ZozazedImplementation::update_actions(float dt)
{
	for (unsigned i = 0; i < _num_playing_actions; ++i) {
		if (update_action(i, dt)) {
			stop_action(i);
		} else {
			// A waiting action marks its source as in use on every update, even while nothing is
			// sounding on it.
			mark_in_use(_playing_actions[i].voice.source);
		}
	}
}

// Returns true when the action is finished and its entry can be removed.
bool ZozazedImplementation::update_action(unsigned i, float dt)
{
	PlayingAction& pa = _playing_actions[i];
	const bool paused = _time > pa.voice.pause_time;
	switch (pa.action_type) {
	case AT_ACTION:
		if (paused) {
			// Moves the due time along with the clock, so the remaining delay survives the pause.
			// An action due at 30 and paused at 28 for 3 seconds becomes due at 33, still 2
			// seconds away.
			pa.at += double(dt);
			return false;
		}
		if (_time > pa.at) {
			// pa must not be used after this call, as performing the action may rearrange the
			// table.
			perform_at_action(i);
			return true;
		}
		return false;
	case SWITCH_ACTION:
		if (paused)
			return false;
		// A switch makes its choice once, at the first update that is not paused, using the
		// parameters as they are then.
		perform_switch_action(i);
		return true;
	case LOOP_ACTION:
		return update_loop_action(i, dt);
	default:
		KV_ASSERT_TEXT(false, "false", "Unknown action");
		return false;
	}
}

void ZozazedImplementation::perform_at_action(unsigned i)
{
	if (zozazed::logging_enabled())
		logging::info("Zozazed", "LOG: perform_at_action()");
	// A copy: the action may add actions, which may move the table's entries.
	const PlayingVoice v = _playing_actions[i].voice;
	StreamSource* no_stream = nullptr;
	do_action(v.debug_name, v.source, v.playing_event_id, _playing_actions[i].action, no_stream);
}

void ZozazedImplementation::perform_switch_action(unsigned i)
{
	if (zozazed::logging_enabled())
		logging::info("Zozazed", "LOG: perform_switch_action()");
	// A copy, because play_sound may add actions. It also hands the source, event id and pause
	// state on to the sound that is picked.
	PlayingVoice v = _playing_actions[i].voice;
	zozazed::Parameter parameters[MAX_INFLUENCING_PARAMETERS];
	// If the event has ended, its slot may belong to another one, so its chain is not read and the
	// distance is the only parameter.
	const uint32_t chain = is_playing(v.playing_event_id)
	                           ? _playing_events[v.playing_event_id % MAX_PLAYING_EVENTS].parameter_chain
	                           : zozazed::NONE;
	const unsigned parameter_count =
	    gather_parameters_with_distance(v.source, chain, parameters, MAX_INFLUENCING_PARAMETERS);
	KV_ASSERT(parameter_count <= MAX_INFLUENCING_PARAMETERS, "");
	// The gathered count may exceed what was written. With room for 16 and 17 parameters in the
	// chain, the gather returns 18 but fills 16 entries, so the count is cut to the array size.
	const unsigned count = parameter_count < MAX_INFLUENCING_PARAMETERS ? parameter_count : MAX_INFLUENCING_PARAMETERS;
	const auto* sw = reinterpret_cast<const zozazed::SwitchSoundResource*>(v.sound);
	const uint32_t index = zozazed::pick_switch(_random, sw, parameters, count);
	// NONE means no sound was chosen; nothing plays and the action still ends.
	if (index != zozazed::NONE) {
		StreamSource* no_stream = nullptr;
		play_sound(v, index, no_stream);
	}
}

// Finds the named parameter or creates it with value 0 at the front of the chain. head is a
// reference because a new entry replaces it.
ZozazedImplementation::Parameter& ZozazedImplementation::find_parameter(uint32_t& head, IdString32 name)
{
	for (uint32_t p = head; p != zozazed::NONE; p = _parameters[p].next_in_list)
		if (_parameters[p].name == name)
			return _parameters[p];
	const uint32_t p = new_parameter(name);
	_parameters[p].next_in_list = head;
	head = p;
	return _parameters[p];
}

uint32_t ZozazedImplementation::new_parameter(IdString32 name)
{
	uint32_t p;
	// Freed entries are used up before the table grows, so _num_parameters records the most
	// entries ever in use at once, not the current number.
	if (_parameters_free_list == zozazed::NONE) {
		KV_ASSERT(_num_parameters < MAX_PARAMETERS, "");
		// Past the assertion the last entry is shared rather than the table overrun.
		p = _num_parameters < MAX_PARAMETERS ? _num_parameters++ : MAX_PARAMETERS - 1;
	} else {
		p = _parameters_free_list;
		_parameters_free_list = _parameters[p].next_in_list;
	}
	_parameters[p].name = name;
	_parameters[p].value = 0.0f;
	_parameters[p].next_in_list = zozazed::NONE;
	return p;
}

// Writes at most max entries but returns the length of the whole chain, which lets the caller
// detect an overflow.
unsigned ZozazedImplementation::gather_parameters(uint32_t head, zozazed::Parameter* out, unsigned max) const
{
	unsigned n = 0;
	for (uint32_t p = head; p != zozazed::NONE; p = _parameters[p].next_in_list, ++n)
		if (n < max)
			out[n] = {_parameters[p].name, _parameters[p].value};
	return n;
}

unsigned ZozazedImplementation::gather_parameters_with_distance(SourceId source, uint32_t head,
                                                                zozazed::Parameter* out, unsigned max) const
{
	// The distance always takes the first place, so it is never the one cut off by a long chain.
	// max must be at least 1, or this write and max - 1 below go out of range.
	out[0] = {DISTANCE, distance_to_listener(source)};
	return gather_parameters(head, out + 1, max - 1) + 1;
}

void ZozazedImplementation::set_parameter_bits(PlayingEventId id, IdString32 parameter, float value)
{
	if (!_implementation || !is_playing(id))
		return;
	Event& e = _playing_events[id % MAX_PLAYING_EVENTS];
	Parameter& p = find_parameter(e.parameter_chain, parameter);
	// Setting an unchanged value does not mark the event as changed. A new parameter starts at 0,
	// so setting it to 0 adds it to the chain without a mark.
	if (p.value == value)
		return;
	p.value = value;
	e.parameters_changed_frame = _update_frame;
}

// Returns the reason a parameter cannot be added, or nullptr if there is no objection. An event
// that is not playing gives nullptr, since setting a parameter on it does nothing.
const char* ZozazedImplementation::event_parameter_refusal(PlayingEventId id, IdString32 parameter)
{
	if (!_implementation || !is_playing(id))
		return nullptr;
	const Event& e = _playing_events[id % MAX_PLAYING_EVENTS];
	unsigned count = 0;
	for (uint32_t p = e.parameter_chain; p != zozazed::NONE; p = _parameters[p].next_in_list, ++count)
		if (_parameters[p].name == parameter)
			return nullptr;
	// The distance takes one of the places of a switch's or a distance
	// curve's evaluation; the event's sounds may start later, so every sound
	// it can play counts.
	bool distance = e.resource == nullptr &&
	                zozazed::may_use_distance(_sounds_resource, _curves_resource, e.sound_index);
	for (uint32_t i = 0; e.resource && i < e.resource->num_actions && !distance; ++i) {
		const zozazed::ActionResource* action = action_of(e.resource, i);
		distance = action->type == zozazed::PLAY_ACTION &&
		           zozazed::may_use_distance(_sounds_resource, _curves_resource, fields(action).sound_index);
	}
	// One place is kept for the distance: with 16 places, an event already holding 14 may take one
	// more, and one holding 15 is refused.
	if (distance && count >= MAX_INFLUENCING_PARAMETERS - 1)
		return "an event whose sounds read the distance carries at most 15 parameters";
	if (count >= MAX_INFLUENCING_PARAMETERS)
		return "an event carries at most 16 parameters";
	// The shared table is exhausted only when there is nothing to reuse and no room to grow.
	if (_parameters_free_list == zozazed::NONE && _num_parameters >= MAX_PARAMETERS)
		return "all 1024 event parameters are in use";
	return nullptr;
}

void ZozazedImplementation::set_event_parameter(PlayingEventId id, IdString32 parameter, float value)
{
	set_parameter_bits(id, parameter, value);
}

void ZozazedImplementation::set_event_parameter(PlayingEventId id, IdString32 parameter, IdString32 value)
{
	const uint32_t bits = value.id();
	float f;
	// Carries the id's bits unchanged in the float slot; a numeric conversion would round large
	// ids. The resulting float has no meaning as a number.
	memcpy(&f, &bits, sizeof(f));
	set_parameter_bits(id, parameter, f);
}

}  // namespace kelvaron
