/*
 * Runs a world's voices from play to end, with callers addressing them by id. play takes a voice
 * from the implementation and only queues its start; the next update places linked voices, feeds
 * streams, computes gains, starts the queued voices and then drops the ended ones. The start
 * queue, links and streams store ids rather than voice pointers, so entries whose voice is gone
 * are skipped or removed when update looks them up. A disabled world has no implementation: play
 * gives 0 and update only counts.
 */
#include "application/sound/sound_world.h"

#include "application/sound/stream_source.h"
#include "application/sound/voice_playback.h"
#include "application/world/unit.h"
#include "engine/scene/line_object.h"
#include "engine/scene/line_object_drawer.h"
#include "engine/scene/line_object_shapes.h"
#include "foundation/error/log.h"
#include "foundation/memory/memory_globals.h"
#include "ps4/application/sound/sound_world_implementation.h"

namespace kelvaron {

namespace sound_world_internal {

bool _debug_drawing = false;

}  // namespace sound_world_internal

using namespace sound_world_internal;

SoundWorld::SoundWorld(SoundDevice& device, JobManager& jm, LineObjectDrawer& lod, bool disabled)
    : _allocator("sound_world", memory_globals::default_allocator(), true), _job_manager(jm), _voices(_allocator),
      _stopped(_allocator), _to_start(_allocator), _linked_sounds(_allocator), _streamed_sounds(_allocator),
      _implementation(nullptr), _mixer_amplitudes(_allocator),
      _line_drawer(lod), _debug_lines(nullptr), _updates(0)
{
	if (disabled)
		return;
	_implementation = _allocator.make_new<SoundWorldImplementation>(device);
	// A failed init leaves a world that plays nothing, as a disabled one does, except that it
	// still gets a debug line object.
	if (!_implementation->init()) {
		_allocator.make_delete(_implementation);
		_implementation = nullptr;
	}
	_debug_lines = _line_drawer.new_line_object();
}

SoundWorld::~SoundWorld()
{
	// Voices are stopped while the implementation still exists; the streams are freed after that,
	// when no voice is left to be fed from them.
	if (_implementation) {
		for (unsigned i = 0; i < _voices.size(); ++i)
			_implementation->stop(_voices[i]);
		_allocator.make_delete(_implementation);
	}
	for (StreamedSound& s : _streamed_sounds)
		_allocator.make_delete(s.stream);
	if (_debug_lines)
		_line_drawer.release_line_object(*_debug_lines);
}

unsigned SoundWorld::play(const SoundResource& sound, const VoiceSettings& settings)
{
	if (!_implementation)
		return 0;
	const IdString32 category = settings.category.id() != 0 ? settings.category : sound.header.sound_data.category;
	const voice_playback::Started started = voice_playback::play_resident(
	    *_implementation, _job_manager, _allocator, sound, settings.loop == LOOP,
	    SoundWorldImplementation::Positioned(settings.positioned), SoundWorldImplementation::Wet(settings.wet), false,
	    stream_quantum);
	SoundVoiceImplementation* voice = started.voice;
	// Every slot in use (or not yet released by the mixer): nothing plays.
	if (!voice)
		return 0;
	const unsigned id = _voices.insert(voice);
	if (started.stream)
		_streamed_sounds.push_back(StreamedSound{id, started.stream});
	voice->set_category(category);
	voice->set_mixer_amplitude(mixer_amplitude(category));
	// The start waits for update, so the caller can still set transform, range and amplitude by id
	// before the first gains are computed.
	_to_start.push_back(id);
	return id;
}

SoundVoiceImplementation* SoundWorld::voice(unsigned id) const
{
	return _voices.lookup(id, static_cast<SoundVoiceImplementation*>(nullptr));
}

float SoundWorld::mixer_amplitude(IdString32 category) const { return _mixer_amplitudes.get(category, 1.0f); }

void SoundWorld::stop(unsigned id)
{
	SoundVoiceImplementation* v = voice(id);
	if (!v)
		return;
	_stopped.end(id);
	// The removal reads the id through the voice, so it comes before the voice goes back to the
	// implementation. A stream of this id stays until the next update frees it.
	_voices.remove(v->id());
	_implementation->stop(v);
}

void SoundWorld::set_transform(unsigned id, const Matrix4x4& tm)
{
	if (SoundVoiceImplementation* v = voice(id))
		v->set_transform(tm);
}

void SoundWorld::set_range(unsigned id, float range)
{
	if (SoundVoiceImplementation* v = voice(id))
		v->set_range(range);
}

void SoundWorld::set_amplitude(unsigned id, float amplitude)
{
	if (SoundVoiceImplementation* v = voice(id))
		v->set_amplitude(amplitude);
}

// Keeps a reference, so that update can tell when the unit is gone. An id without a voice is
// accepted here and its link is dropped at the next update.
void SoundWorld::link(unsigned id, Unit& u, SceneGraphHandle handle)
{
	_linked_sounds.push_back(LinkedSound{id, u.reference(), handle});
}

void SoundWorld::set_listener_tm(const Matrix4x4& tm) { _listener.set_pose(tm); }

void SoundWorld::set_environment(const SoundEnvironmentResource& environment)
{
	if (_implementation)
		_implementation->set_environment(environment);
}

void SoundWorld::set_mixer_amplitude(IdString32 category, float amplitude)
{
	const float old = mixer_amplitude(category);
	if (old == amplitude)
		return;
	// A missing category reads as 1, so 1 is stored by erasing the entry. The entry is there to
	// erase, because the old value differed from 1.
	if (amplitude != 1.0f) {
		auto* it = _mixer_amplitudes.find(category);
		if (it != _mixer_amplitudes.end()) {
			it->second = amplitude;
		} else {
			_mixer_amplitudes.insert(category, amplitude);
			_mixer_amplitudes.sort();
		}
	} else {
		_mixer_amplitudes.erase(category);
	}
	// Voices are handed the amplitude rather than reading the map, so existing ones are told here
	// and new ones in play.
	for (unsigned i = 0; i < _voices.size(); ++i)
		if (_voices[i]->category() == category)
			_voices[i]->set_mixer_amplitude(amplitude);
}

void SoundWorld::update(float dt)
{
	++_updates;
	if (!_implementation)
		return;

	// The last link fills the freed place and i stays, so the moved link is looked at too: with A,
	// B, C and B dead, C moves to index 1 and is next. A dead unit costs only the link; the voice
	// plays on where it last was.
	for (unsigned i = 0; i < _linked_sounds.size();) {
		LinkedSound& l = _linked_sounds[i];
		Unit* u = unit_reference::dereference(l.unit);
		SoundVoiceImplementation* v = voice(l.id);
		if (!u || !v) {
			_linked_sounds[i] = _linked_sounds[_linked_sounds.size() - 1];
			_linked_sounds.resize(_linked_sounds.size() - 1);
			continue;
		}
		v->set_transform(l.handle.world());
		++i;
	}

	// Frees the streams of voices that stop, or the end check of an earlier update, has removed.
	for (unsigned i = 0; i < _streamed_sounds.size();) {
		StreamedSound& s = _streamed_sounds[i];
		SoundVoiceImplementation* v = voice(s.id);
		if (!v) {
			_allocator.make_delete(s.stream);
			_streamed_sounds[i] = _streamed_sounds[_streamed_sounds.size() - 1];
			_streamed_sounds.resize(_streamed_sounds.size() - 1);
			continue;
		}
		voice_playback::feed(*v, *s.stream);
		++i;
	}

	// Runs after the links, so the gains use this frame's transforms, and before the starts, so a
	// new voice begins with its gains computed.
	for (unsigned i = 0; i < _voices.size(); ++i)
		_voices[i]->recalculate(dt, _listener);

	for (unsigned id : _to_start)
		if (SoundVoiceImplementation* v = voice(id))
			v->start();
	_to_start.resize(0);

	// Follows the starts, so a newly played voice has been started before it is asked whether it
	// is playing. The removal moves the last voice to index i, so i stays.
	for (unsigned i = 0; i < _voices.size();) {
		SoundVoiceImplementation* v = _voices[i];
		if (!v->is_playing()) {
			_voices.remove(v);
			_implementation->stop(v);
			continue;
		}
		++i;
	}

	if (_debug_lines) {
		_debug_lines->reset();
		if (_debug_drawing) {
			for (unsigned i = 0; i < _voices.size(); ++i)
				_voices[i]->debug_draw(*_debug_lines);
			const Matrix4x4& pose = _listener.pose();
			const Vector3 p = translation(pose);
			line_object::cone(*_debug_lines, 0xFFFFFF00, p, p + y_axis(pose), 0.5f, 20, 10);
		}
	}

	_implementation->update(dt);
}

void SoundWorld::debug_draw(StateReflectionStream& srs)
{
	if (_debug_lines)
		_line_drawer.dispatch(srs, *_debug_lines);
}

bool SoundWorld::debug_drawing() { return _debug_drawing; }
void SoundWorld::set_debug_drawing(bool b) { _debug_drawing = b; }

}  // namespace kelvaron
