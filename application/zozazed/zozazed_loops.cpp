/*
 * Plays loop sounds in up to three parts: a warm-up or a silence, a main part that is started
 * again under a crossfade, and a cool-down. play_loop_sound starts the first voice and files an
 * action; at a voice's continuation, trigger_continuation finds that action by id and
 * crossfade_loop swaps in the next voice. exit_loop puts the current voice under the loop's own
 * crossfade and starts it fading out, and update_loop_action steps that fade and reports the
 * loop's end. The crossfades come from a fixed pool.
 */
#include "application/zozazed/zozazed_implementation.h"

#include "foundation/error/error.h"
#include "foundation/error/log.h"
#include "ps4/application/sound/sound_world_implementation.h"

namespace kelvaron {

void ZozazedImplementation::play_loop_sound(PlayingVoice& pv, const zozazed::LoopSoundResource& sound)
{
	if (_num_playing_actions >= MAX_ACTIONS) {
		logging::warning("[Zozazed]", "Too many playing actions, sound skipped %s", pv.debug_name.to_string());
		dump_actions();
		return;
	}
	if (zozazed::logging_enabled())
		logging::info("Zozazed", "LOG: play_loop_sound()");
	PlayingAction pa;
	pa.action_type = LOOP_ACTION;
	// Copied before pv gets this loop's continuation id, so a cool-down voice made from the
	// template does not drive the loop.
	pa.voice = pv;
	pa.loop = &sound;
	pa.main_loop_crossfade = make_crossfade();
	++_next_continuation_id;
	// Set before play_sound, as the voice started there must already carry the id by which its
	// action will be found.
	pv.continuation_id = _next_continuation_id;
	pa.continuation_id = _next_continuation_id;

	StreamSource* no_stream = nullptr;
	if (sound.warm_up_index != zozazed::NONE) {
		pv.continuation_time = sound.warm_up_continuation_time;
		pa.state = WARM_UP;
		play_sound(pv, sound.warm_up_index, no_stream);
	} else if (sound.warm_up_continuation_time > 0.0f) {
		// With a warm-up time of 1.5 s and no warm-up sound, a silent voice of 1.5 s carries the
		// continuation instead.
		pv.continuation_time = sound.warm_up_continuation_time;
		pa.state = WARM_UP;
		play_silence(pv, sound.warm_up_continuation_time);
	} else {
		KV_ASSERT(sound.main_loop_index != UINT_MAX, "");
		pv.continuation_time = sound.loop_continuation_time;
		pa.state = MAIN_LOOP;
		if (sound.main_loop_index != zozazed::NONE)
			play_sound(pv, sound.main_loop_index, no_stream);
	}
	// The first voice may itself have filled the action table.
	if (_num_playing_actions >= MAX_ACTIONS) {
		// The first voice plays on without an action: its continuation finds no match, so the loop
		// ends with that part.
		free_crossfade(pa.main_loop_crossfade);
		logging::warning("[Zozazed]", "Too many playing actions, sound skipped %s", pv.debug_name.to_string());
		return;
	}
	increase_event_count(pv.playing_event_id, &Event::action_count);
	_playing_actions[_num_playing_actions++] = pa;
}

void ZozazedImplementation::trigger_continuation(PlayingVoice& pv)
{
	for (unsigned i = 0; i < _num_playing_actions; ++i)
		if (_playing_actions[i].action_type == LOOP_ACTION && _playing_actions[i].continuation_id == pv.continuation_id) {
			crossfade_loop(pv, i);
			break;
		}
	pv.continuation_id = NO_CONTINUATION_ID;
}

void ZozazedImplementation::crossfade_loop(PlayingVoice& from, unsigned action)
{
	PlayingAction& pa = _playing_actions[action];
	const zozazed::LoopSoundResource& loop = *pa.loop;
	// Chosen before the switch below changes the state, so leaving the warm-up uses the
	// warm_up_out times and a repeat the loop_loop times.
	if (from.voice) {
		if (pa.state == WARM_UP)
			from.voice->crossfade_out(loop.warm_up_out_delay, loop.warm_up_out_fade);
		else
			from.voice->crossfade_out(loop.loop_loop_delay, loop.loop_loop_fade);
	}
	PlayingVoice next = pa.voice;
	switch (pa.state) {
	case WARM_UP:
		next.crossfade_in_time = loop.loop_in_fade;
		pa.state = MAIN_LOOP;
		break;
	case MAIN_LOOP:
		next.crossfade_in_time = loop.loop_loop_fade;
		break;
	case COOL_DOWN:
		// The main part keeps repeating while the exit fade runs: a 3 s fade over a 1 s part needs
		// further passes to be heard to its end.
		if (pa.main_loop_crossfade->is_done()) {
			pa.state = FINISHED;
			return;
		}
		next.crossfade_in_time = loop.loop_loop_fade;
		break;
	default:
		return;
	}
	++_next_continuation_id;
	pa.continuation_id = _next_continuation_id;
	next.continuation_id = _next_continuation_id;
	next.continuation_time = loop.loop_continuation_time;
	KV_ASSERT(loop.main_loop_index != UINT_MAX, "");
	if (loop.main_loop_index == zozazed::NONE)
		return;
	// Copied out because play_sound can move the action table, after which pa may be another
	// action.
	const uint32_t state = pa.state;
	SoundCrossfade* crossfade = pa.main_loop_crossfade;
	StreamSource* no_stream = nullptr;
	play_sound(next, loop.main_loop_index, no_stream);
	if (state == COOL_DOWN && next.voice)
		next.voice->set_external_crossfade(crossfade);
}

void ZozazedImplementation::exit_loop(unsigned action)
{
	// A second exit does nothing; otherwise it would start the fade again and play another
	// cool-down.
	if (_playing_actions[action].state == COOL_DOWN || _playing_actions[action].state == FINISHED)
		return;
	const uint32_t continuation = _playing_actions[action].continuation_id;
	SoundCrossfade* crossfade = _playing_actions[action].main_loop_crossfade;
	for (unsigned i = 0; i < _num_playing_voices; ++i)
		if (_playing_voices[i].continuation_id == continuation && _playing_voices[i].voice)
			_playing_voices[i].voice->set_external_crossfade(crossfade);
	const zozazed::LoopSoundResource& loop = *_playing_actions[action].loop;
	// The loop's state changes first: the cool-down voice may be appended
	// while the table moves.
	_playing_actions[action].state = COOL_DOWN;
	crossfade->fade_out(loop.loop_out_delay, loop.loop_out_fade);
	if (loop.cool_down_index != zozazed::NONE) {
		PlayingVoice cool_down = _playing_actions[action].voice;
		cool_down.crossfade_in_time = loop.cool_down_fade;
		StreamSource* no_stream = nullptr;
		play_sound(cool_down, loop.cool_down_index, no_stream);
	}
}

// Returns true once the loop is over, after cutting the voice of its last pass with no delay and
// no fade.
bool ZozazedImplementation::update_loop_action(unsigned action, float dt)
{
	PlayingAction& pa = _playing_actions[action];
	pa.main_loop_crossfade->update(dt);
	if (pa.state == COOL_DOWN && pa.main_loop_crossfade->is_done()) {
		for (unsigned i = 0; i < _num_playing_voices; ++i)
			if (_playing_voices[i].continuation_id == pa.continuation_id && _playing_voices[i].voice)
				_playing_voices[i].voice->crossfade_out(0.0f, 0.0f);
		return true;
	}
	return pa.state == FINISHED;
}

SoundCrossfade* ZozazedImplementation::make_crossfade()
{
	for (unsigned n = 0; n < MAX_CROSSFADES; ++n) {
		const unsigned slot = (_next_crossfade_scan + n) % MAX_CROSSFADES;
		if (_crossfade_used[slot])
			continue;
		_crossfade_used[slot] = true;
		// Clears what the slot's last loop left, so the new one does not start half faded.
		_crossfades[slot] = SoundCrossfade();
		_next_crossfade_scan = slot + 1;
		return &_crossfades[slot];
	}
	KV_ASSERT_TEXT(false, "false", "No free crossfade.");
	return &_crossfades[0];
}

void ZozazedImplementation::free_crossfade(SoundCrossfade* c)
{
	if (!c)
		return;
	// Works out the slot from the address, so c must come from make_crossfade.
	const unsigned slot = unsigned(c - _crossfades);
	// Voices of the loop that still follow the crossfade are cut and let go
	// of it: the slot is handed out next, and a new loop's fades must not
	// reach them.
	for (unsigned i = 0; i < _num_playing_voices; ++i) {
		SoundVoiceImplementation* v = _playing_voices[i].voice;
		if (v && v->external_crossfade() == c) {
			v->crossfade_out(0.0f, 0.0f);
			v->set_external_crossfade(nullptr);
		}
	}
	_crossfade_used[slot] = false;
	_next_crossfade_scan = slot;
}

}  // namespace kelvaron
