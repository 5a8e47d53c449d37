/*
 * Starts the sounds of playing events, keeps their voices up to date and takes them down again.
 * play_sound dispatches on the record type: wave sounds and silences become entries in the voice
 * table, a switch becomes a queued action, and a randomizer leads back into play_sound. New voices
 * are only prepared; start_and_stop starts them, and later removes those that have ended. Both
 * tables are packed arrays whose removals move the last entry into the gap, so an index is good
 * only until the next removal. Each entry is matched by a count on its event, raised on entry and
 * lowered on removal.
 */
#include "application/zozazed/zozazed_implementation.h"

#include "application/sound/stream_source.h"
#include "application/sound/voice_playback.h"
#include "application/sound/vorbis_stream_decoder.h"
#include "foundation/error/error.h"
#include "foundation/error/error_context.h"
#include "foundation/error/log.h"
#include "foundation/resource/resource_manager.h"
#include "ps4/application/sound/sound_world_implementation.h"

namespace kelvaron {

void ZozazedImplementation::play_sound(PlayingVoice& pv, uint32_t index, StreamSource*& ss)
{
	const zozazed::SoundResource* sound = zozazed::sound_resource(_sounds_resource, index);
	if (!sound)
		return;
	// Only the outermost record is kept: when a randomizer leads to a wave sound, pv.sound stays
	// the randomizer.
	if (!pv.sound)
		pv.sound = sound;
	switch (sound->sound_type) {
	case zozazed::WAV_SOUND:
		play_wav_sound(pv, *reinterpret_cast<const zozazed::WavSoundResource*>(sound), ss);
		break;
	case zozazed::RANDOMIZER_SOUND:
		// The pick is written into the record, as the selection keeps its last play there.
		play_randomizer_sound(pv, *const_cast<zozazed::RandomizerSoundResource*>(
		                              reinterpret_cast<const zozazed::RandomizerSoundResource*>(sound)));
		break;
	case zozazed::SILENCE_SOUND:
		play_silence(pv, reinterpret_cast<const zozazed::SilenceSoundResource*>(sound)->length);
		break;
	case zozazed::SWITCH_SOUND:
		play_switch_sound(pv, *reinterpret_cast<const zozazed::SwitchSoundResource*>(sound));
		break;
	case zozazed::LOOP_SOUND:
		play_loop_sound(pv, *reinterpret_cast<const zozazed::LoopSoundResource*>(sound));
		break;
	default:
		KV_ASSERT_TEXT(false, "false", "Unknown sound type.");
		break;
	}
}

void ZozazedImplementation::play_randomizer_sound(PlayingVoice& pv, zozazed::RandomizerSoundResource& sound)
{
	const uint32_t pick = zozazed::pick_random(_random, &sound);
	if (zozazed::logging_enabled())
		logging::info("Zozazed", "LOG: play_randomizer_sound() : %u", pick);
	if (pick != zozazed::NONE) {
		// A custom stream is not handed down through a randomizer; it remains with the caller,
		// whose ss is left untouched.
		StreamSource* no_stream = nullptr;
		play_sound(pv, pick, no_stream);
	}
}

void ZozazedImplementation::play_silence(PlayingVoice& pv, float seconds)
{
	if (_num_playing_voices >= MAX_VOICES) {
		if (zozazed::logging_enabled())
			logging::info("Zozazed", "LOG: Too many playing voices, sound skipped %s", pv.debug_name.to_string());
		logging::warning("[Zozazed]", "Too many playing voices, sound skipped %s", pv.debug_name.to_string());
		return;
	}
	if (zozazed::logging_enabled())
		logging::info("Zozazed", "LOG: play_silence_sound()");
	// A silence matters only for the continuation that follows it, so without one it takes no slot
	// and raises no count.
	if (pv.continuation_id == NO_CONTINUATION_ID)
		return;
	// There is no voice to start. Clearing the flag lets start_and_stop test the remaining time at
	// once instead of spending a pass on starting.
	pv.to_start = false;
	pv.silent_time_left = seconds;
	increase_event_count(pv.playing_event_id, &Event::voice_count);
	_playing_voices[_num_playing_voices++] = pv;
}

void ZozazedImplementation::dump_voices()
{
	for (unsigned i = 0; i < _num_playing_voices; ++i)
		logging::warning("[Zozazed]", "Dumping voice[%d] = %s", int(i), _playing_voices[i].debug_name.to_string());
}

void ZozazedImplementation::dump_actions()
{
	for (unsigned i = 0; i < _num_playing_actions; ++i)
		logging::warning("[Zozazed]", "Dumping action[%d] = %s", int(i),
		                 _playing_actions[i].voice.debug_name.to_string());
}

// Makes no pick here: the switch is queued as an action holding a copy of the voice, with its
// sound set to the switch record itself even when an outer record led here.
void ZozazedImplementation::play_switch_sound(PlayingVoice& pv, const zozazed::SwitchSoundResource& sound)
{
	if (_num_playing_actions >= MAX_ACTIONS) {
		dump_actions();
		logging::warning("[Zozazed]", "Too many playing actions, sound skipped %s", pv.debug_name.to_string());
		return;
	}
	if (zozazed::logging_enabled())
		logging::info("Zozazed", "LOG: play_switch_sound()");
	PlayingAction& pa = _playing_actions[_num_playing_actions++];
	pa = PlayingAction();
	pa.action_type = SWITCH_ACTION;
	pa.voice = pv;
	pa.voice.sound = reinterpret_cast<const zozazed::SoundResource*>(&sound);
	increase_event_count(pv.playing_event_id, &Event::action_count);
}

// Everything that can fail comes before the count is raised, the bank locked and the table entry
// written, so the early returns have none of these to undo. The one thing a failure must release
// is the stream.
void ZozazedImplementation::play_wav_sound(PlayingVoice& pv, const zozazed::WavSoundResource& sound,
                                           StreamSource*& ss)
{
	ErrorContext context("playing_sound", pv.debug_name);
	const bool log = zozazed::logging_enabled();
	const IdString64 wav_file = sound.wav_file.get();
	const bool is_bgm = zozazed::bus_type(_buses_resource, sound.bus) == 1;
	// Tested before ss is taken over, so with a full table the custom stream still belongs to the
	// caller.
	if (_num_playing_voices >= MAX_VOICES) {
		if (log)
			logging::info("Zozazed", "LOG: Too many playing voices, sound skipped %s", pv.debug_name.to_string());
		logging::warning("[Zozazed]", "Too many playing voices, sound skipped %s", pv.debug_name.to_string());
		dump_voices();
		return;
	}
	if (log)
		logging::info("Zozazed", "LOG: play_wav_sound(): %s", wav_file.to_string());
	const bool loop = sound.loop != 0;
	const auto positioned = source_has_position(pv.source) ? SoundWorldImplementation::POSITIONED
	                                                       : SoundWorldImplementation::NOT_POSITIONED;
	const auto wet = SoundWorldImplementation::WET;
	// Must come before the lookup, since d points into _sounds and is used until the end of the
	// method.
	if (resource_manager_dirty())
		update_banks();
	const SoundData* d = _sounds.has(wav_file) ? &_sounds[wav_file] : nullptr;

	SoundVoiceImplementation* voice = nullptr;
	StreamSource* stream = nullptr;
	if (ss) {
		// Only the first wave voice takes the stream over: one owner, one free.
		if (log)
			logging::info("Zozazed", "LOG: Replacing sound data (in %s) with custom stream.", wav_file.to_string());
		stream = ss;
		// From here this method owns the stream: it either goes into the voice entry or is
		// destroyed below when no voice results.
		ss = nullptr;
		stream->set_destructor_callback_data(nullptr);
		const kelvaron::SoundResource* r = stream->get_resource();
		if (r)
			voice = voice_playback::play_stream(*_implementation, *stream, r->format, r->header.num_samples, positioned,
			                                    wet, is_bgm);
	} else if (!d) {
		logging::error("[Zozazed]", "Sound for event %s not found in any loaded soundbank",
		               pv.debug_name.to_string());
		return;
	} else {
		const kelvaron::SoundResource& resident = *d->bank_item.resident;
		// A looping stream gets the largest sample count as its length, so the length does not end
		// it.
		const unsigned length = loop ? 0xFFFFFFFFu : resident.header.num_samples;
		const bool vorbis = resident.format.format_tag == WAVE_FORMAT_VORBIS;
		// The item's layout decides the source: a streamed part in Vorbis goes through a decoder,
		// a streamed part in another format is read as it is, and an item without a streamed part
		// plays from its resident bytes, possibly with a stream made by play_resident.
		if (d->bank_item.stream_size != 0 && vorbis) {
			auto* decoder = _allocator.make_new<VorbisPingPongStreamDecoder>(
			    _job_manager, _resource_manager, resident, d->bank_item.resident_size, d->bank_name,
			    d->bank_item.stream_offset, d->bank_item.stream_size, CHUNK_SECONDS, loop, _allocator);
			stream = decoder;
			voice = voice_playback::play_stream(*_implementation, *decoder, decoder->format(), length, positioned, wet,
			                                    is_bgm);
		} else if (d->bank_item.stream_size != 0) {
			stream = stream_source::make_file_stream_source(
			    _allocator, _allocator, _resource_manager, &resident, d->bank_item.resident_size, d->bank_name,
			    d->bank_item.stream_offset, d->bank_item.stream_size, CHUNK_SECONDS, loop);
			if (stream)
				voice = voice_playback::play_stream(*_implementation, *stream, resident.format, length, positioned,
				                                    wet, is_bgm);
		} else {
			const voice_playback::Started started = voice_playback::play_resident(
			    *_implementation, _job_manager, _allocator, resident, loop, positioned, wet, is_bgm, CHUNK_SECONDS);
			voice = started.voice;
			stream = started.stream;
		}
	}
	// Also reached when a custom stream has no resource or no file stream could be made, not only
	// when voices have run out.
	if (!voice) {
		destroy_stream(stream);
		logging::warning("[Zozazed]", "Too many playing voices, sound skipped %s", pv.debug_name.to_string());
		dump_voices();
		return;
	}

	pv.voice = voice;
	pv.stream = stream;
	voice->set_attenuation_callback(
	    Callback32(&ZozazedImplementation::attenuation_callback,
	               AttenuationCallbackData{_attenuations_resource, sound.attenuation.index}));
	voice->set_range(sound.attenuation.range);
	// Two draws per started wave voice, amplitude first. Swapping them, or drawing for a voice
	// that failed to start, would change all later picks from the same generator.
	voice->set_amplitude(zozazed::random_amplitude(_random, &sound));
	voice->set_frequency_multiplier(zozazed::random_frequency_multiplier(_random, &sound));
	voice->set_reverb_amplitude(sound.reverb_amplitude);
	voice->set_channel_separation(sound.channel_separation);
	voice->set_panning_strength(sound.panning_strength);
	voice->set_center_percent(sound.center_percent);

	// A source index outside the table is placed at the identity transform.
	pv.tm = pv.source < MAX_SOURCES ? _sources[pv.source].tm : matrix4x4_identity();
	pv.bus = sound.bus;
	pv.curve_chain = sound.curve_chain;
	pv.curve_update_frame = _update_frame - 1;
	if (pv.crossfade_in_time != 0.0f)
		voice->crossfade_in(pv.crossfade_in_time);

	increase_event_count(pv.playing_event_id, &Event::voice_count);
	// A custom stream without an index entry has no bank to keep loaded.
	pv.bank = d ? d->bank_resource : nullptr;
	// Keeps the bank's data loaded while the voice plays from it; stop_voice releases it with the
	// same debug name.
	if (pv.bank)
		_resource_manager.lock(pv.bank, pv.debug_name);
	_playing_voices[_num_playing_voices++] = pv;
}

float ZozazedImplementation::attenuation_callback(const AttenuationCallbackData* acd, float distance, float range)
{
	return zozazed::evaluate(acd->resource, acd->index, distance, range);
}

// The count is read again on each turn, so voices appended by a continuation are updated in the
// same pass.
void ZozazedImplementation::update_voices(float dt)
{
	for (unsigned i = 0; i < _num_playing_voices; ++i) {
		if (_playing_voices[i].voice)
			update_sounding_voice(i, dt);
		else
			update_silent_voice(i, dt);
	}
}

void ZozazedImplementation::update_sounding_voice(unsigned i, float dt)
{
	PlayingVoice& pv = _playing_voices[i];
	SoundVoiceImplementation* v = pv.voice;
	mark_in_use(pv.source);
	if (source_has_position(pv.source)) {
		// An unlinked voice stays at the transform it last had, while a linked one follows its
		// source.
		if (pv.linked)
			pv.tm = _sources[pv.source].tm;
		v->set_transform(pv.tm);
	} else {
		v->clear_transform();
	}

	// The master check keeps every wave sound's bus among the buses.
	const float* bus = _bus_values + BUS_VALUES * pv.bus;
	v->set_mixer_amplitude(bus[0]);
	v->set_mixer_frequency_multiplier(bus[1]);
	v->set_mixer_reverb_amplitude(bus[2]);
	v->set_mixer_channel_amplitudes(bus + 3);

	if (pv.curve_chain != zozazed::NONE) {
		const bool uses_distance = zozazed::uses_distance(_curves_resource, pv.curve_chain);
		// Events share slots by the remainder of their id, so the slot may already belong to a
		// later event. Its parameters count only if the ids agree.
		const Event& e = _playing_events[pv.playing_event_id % MAX_PLAYING_EVENTS];
		const bool has_parameters = e.id == pv.playing_event_id && e.parameter_chain != zozazed::NONE;
		// Distance can change without any parameter changing, so a chain that uses it is evaluated
		// on every update, even without event parameters.
		if (uses_distance || (has_parameters && e.parameters_changed_frame != pv.curve_update_frame)) {
			zozazed::Parameter parameters[MAX_INFLUENCING_PARAMETERS];
			const uint32_t chain = e.id == pv.playing_event_id ? e.parameter_chain : zozazed::NONE;
			const unsigned count =
			    uses_distance
			        ? gather_parameters_with_distance(pv.source, chain, parameters, MAX_INFLUENCING_PARAMETERS)
			        : gather_parameters(chain, parameters, MAX_INFLUENCING_PARAMETERS);
			KV_ASSERT_TEXT(count <= MAX_INFLUENCING_PARAMETERS, "parameter_count <= MAX_INFLUENCING_PARAMETERS", "");
			const zozazed::CurveResult r = zozazed::evaluate(
			    _curves_resource, pv.curve_chain, parameters,
			    count < MAX_INFLUENCING_PARAMETERS ? count : MAX_INFLUENCING_PARAMETERS);
			v->set_parameter_amplitude(zozazed::volume_to_amplitude(r.volume));
			v->set_parameter_frequency_multiplier(zozazed::pitch_to_frequency_multiplier(r.pitch));
		}
	}

	// Fires before the end so that the next sound can overlap: with a continuation_time of 0.5 it
	// triggers on the first update with less than 0.5 left.
	if (pv.continuation_id != NO_CONTINUATION_ID && pv.continuation_time > v->time_left()) {
		// The continuation may add voices and actions: work on a copy and
		// write back only what it changes in the voice.
		PlayingVoice copy = pv;
		trigger_continuation(copy);
		_playing_voices[i].continuation_id = copy.continuation_id;
	}

	PlayingVoice& p = _playing_voices[i];
	// pause_time is the moment from which the voice is held. Moving it past the current time
	// resumes a paused voice, and when the two are equal nothing changes.
	if (_time > p.pause_time && !p.paused) {
		v->pause();
		p.paused = true;
	} else if (p.pause_time > _time && p.paused) {
		v->resume();
		p.paused = false;
	}

	if (p.pause_fade_direction != 0.0f) {
		// Direction 1 fades from 0 to 1 and -1 from 1 to 0. A quarter of the way through a fade
		// with direction -1, the amplitude is 1 * 0.75 + 0 * 0.25 = 0.75.
		const float target = p.pause_fade_direction * 0.5f + 0.5f;
		const float from = 1.0f - target;
		const float elapsed = float(_time - p.pause_fade_start);
		float amplitude;
		if (elapsed < p.pause_fade_time && p.pause_fade_time > 0.0f) {
			const float t = elapsed / p.pause_fade_time;
			amplitude = from * (1.0f - t) + target * t;
		} else {
			// Ends on the exact target and clears the direction, so the fade is not computed
			// again. A fade time of 0 lands here on its first update.
			amplitude = target;
			p.pause_fade_direction = 0.0f;
		}
		v->set_pause_amplitude(amplitude);
	}

	const WorldId w = world_of(p.source);
	// Comes after the setters above, so it works with this update's values. A source without a
	// valid world falls back to the listener of world 0.
	v->recalculate(dt, _worlds[w < MAX_WORLDS ? w : 0].listener);
}

void ZozazedImplementation::update_silent_voice(unsigned i, float dt)
{
	PlayingVoice& pv = _playing_voices[i];
	mark_in_use(pv.source);
	// A silence stands still once its pause time is reached, so the continuation waits as long as
	// the pause lasts.
	if (pv.pause_time > _time) {
		pv.silent_time_left -= dt;
		if (pv.continuation_id != NO_CONTINUATION_ID && pv.continuation_time > pv.silent_time_left) {
			PlayingVoice copy = pv;
			trigger_continuation(copy);
			_playing_voices[i].continuation_id = copy.continuation_id;
		}
	}
}

void ZozazedImplementation::update_streams()
{
	for (unsigned i = 0; i < _num_playing_voices; ++i) {
		PlayingVoice& pv = _playing_voices[i];
		if (pv.stream && pv.voice)
			voice_playback::feed(*pv.voice, *pv.stream);
	}
}

void ZozazedImplementation::start_and_stop()
{
	for (unsigned i = 0; i < _num_playing_voices; ++i) {
		PlayingVoice& pv = _playing_voices[i];
		if (pv.to_start) {
			if (pv.voice)
				pv.voice->start();
			pv.to_start = false;
			// A voice started in this pass is not tested for its end until the next one.
			continue;
		}
		const bool ended = pv.voice ? !pv.voice->is_playing() : pv.silent_time_left < 0.0f;
		if (!ended)
			continue;
		// Catches a continuation that did not fire during the updates. With a continuation_time of
		// 0 this is the usual place, as 0 does not exceed the time left while the voice still
		// plays.
		if (pv.continuation_id != NO_CONTINUATION_ID) {
			PlayingVoice copy = pv;
			trigger_continuation(copy);
			_playing_voices[i].continuation_id = copy.continuation_id;
		}
		// Lowers i, so the loop's increment lands on the entry moved into this slot. For slot 0
		// the unsigned index wraps round and the increment brings it back to 0.
		stop_voice(i);
	}
}

void ZozazedImplementation::stop_voice(unsigned& i)
{
	// The entry leaves the table before anything that may run a finished
	// callback, which may change the table itself.
	const PlayingVoice pv = _playing_voices[i];
	// Removing A from A, B, C leaves C, B. If the entry is itself the last, it is copied onto
	// itself and then cleared.
	_playing_voices[i] = _playing_voices[_num_playing_voices - 1];
	_playing_voices[--_num_playing_voices] = PlayingVoice();
	--i;
	// The voice is stopped before the stream that feeds it is destroyed, and the bank is unlocked
	// only after both, since either may still read its data.
	if (pv.voice)
		_implementation->stop(pv.voice);
	destroy_stream(pv.stream);
	if (pv.bank)
		_resource_manager.unlock(pv.bank, pv.debug_name);
	decrease_event_count(pv.playing_event_id, &Event::voice_count);
}

void ZozazedImplementation::stop_action(unsigned& i)
{
	// Removes an entry in the manner of stop_voice, with i lowered likewise. A loop action also
	// holds a crossfade, which must be given back here.
	const PlayingAction pa = _playing_actions[i];
	_playing_actions[i] = _playing_actions[_num_playing_actions - 1];
	_playing_actions[--_num_playing_actions] = PlayingAction();
	--i;
	if (pa.action_type == LOOP_ACTION)
		free_crossfade(pa.main_loop_crossfade);
	decrease_event_count(pa.voice.playing_event_id, &Event::action_count);
}

// Triggers no continuations, unlike start_and_stop, so nothing is chained on from the stopped
// sounds.
void ZozazedImplementation::stop_all_sounds()
{
	while (_num_playing_voices > 0) {
		// Reset on each turn because stop_voice lowers it; the loop removes slot 0 until the table
		// is empty.
		unsigned i = 0;
		stop_voice(i);
	}
	while (_num_playing_actions > 0) {
		unsigned i = 0;
		stop_action(i);
	}
}

}  // namespace kelvaron
