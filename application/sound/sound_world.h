#pragma once
// A world's plain sound player: plays sound resources as voices, hands out a
// numeric id per playing voice (0 is never one), moves, ranges, scales and
// stops voices by id, ties voices to unit nodes, keeps per-category mixer
// amplitudes, holds the world's listener and reverb environment, and once per
// frame feeds streamed (Vorbis) voices, recomputes every voice's gains and
// drops the voices that have ended.

#include "application/sound/listener.h"
#include "application/sound/sound_resource.h"
#include "application/world/unit_reference.h"
#include "engine/scene/scene_graph.h"
#include "foundation/collection/ended_ids.h"
#include "foundation/collection/hash_map.h"
#include "foundation/collection/id_string.h"
#include "foundation/collection/sort_map.h"
#include "foundation/collection/vector.h"
#include "foundation/error/error.h"
#include "foundation/memory/trace_allocator.h"

namespace kelvaron {

class JobManager;
class LineObject;
class LineObjectDrawer;
class SoundDevice;
class SoundVoiceImplementation;
class SoundWorldImplementation;
class StateReflectionStream;
class StreamSource;
class Unit;

// Items by id: ids start at 1 and grow by one per insert; the items stay dense,
// and a removal moves the last item into the freed index. The set writes each
// item's id into the item.
template <class T>
class IdSet {
public:
	static constexpr unsigned NOT_IN_SET = 0xFFFFFFFF;

	explicit IdSet(Allocator& a) : _next_id(0), _map(a), _items(a) {}

	unsigned insert(const T& item)
	{
		_items.push_back(item);
		++_next_id;
		_map[_next_id] = _items.size() - 1;
		item->id() = _next_id;
		return _next_id;
	}
	const T& lookup(unsigned id, const T& default_value) const
	{
		const unsigned index = _map.get(id, NOT_IN_SET);
		return index == NOT_IN_SET ? default_value : _items[index];
	}
	void remove(unsigned id)
	{
		const unsigned index = _map.get(id, NOT_IN_SET);
		KV_ASSERT(index != NOT_IN_SET, "");
		if (index == NOT_IN_SET)
			return;
		const unsigned last = _items.size() - 1;
		if (index != last) {
			_items[index] = _items[last];
			_map[_items[index]->id()] = index;
		}
		_items.resize(last);
		_map.erase(id);
	}
	void remove(const T& item) { remove(item->id()); }
	// The last id handed out, 0 before the first.
	unsigned last_id() const { return _next_id; }
	unsigned size() const { return _items.size(); }
	const T& operator[](unsigned i) const { return _items[i]; }

private:
	unsigned _next_id;
	HashMap<unsigned, unsigned> _map;
	Vector<T> _items;
};

class SoundWorld {
public:
	enum Loop : unsigned { DONT_LOOP = 0, LOOP = 1 };
	enum Positioned : unsigned { NOT_POSITIONED = 0, POSITIONED = 1 };
	enum Wet : unsigned { DRY = 0, WET = 1 };

	struct VoiceSettings {
		Loop loop = DONT_LOOP;
		Positioned positioned = NOT_POSITIONED;
		Wet wet = WET;
		IdString32 category;  // empty: the resource's own
	};

	struct LinkedSound {
		unsigned id;
		UnitReference unit;
		SceneGraphHandle handle;
	};

	// A voice fed chunk by chunk; the world owns the stream.
	struct StreamedSound {
		unsigned id = 0;
		StreamSource* stream = nullptr;
	};

	// Seconds of sound per decoded chunk of a Vorbis voice.
	static constexpr float stream_quantum = 0.4f;

	SoundWorld(SoundDevice& device, JobManager& jm, LineObjectDrawer& lod, bool disabled);
	~SoundWorld();

	// The new voice's id; 0 without an implementation or with no free voice.
	// A Vorbis sound is decoded while it plays: its voice starts with nothing
	// queued and gets its first chunk at the third update.
	unsigned play(const SoundResource& sound, const VoiceSettings& settings);
	// Stopping a voice that is not playing does nothing; one that was playing
	// is remembered as stopped (id_state).
	void stop(unsigned id);
	// Whether play handed the id out, and whether stop ended its voice since:
	// a voice that played out by itself still counts as handed out (nothing
	// outside sees that moment). 0, what play gives for no voice, is never
	// handed out.
	EndedIds::State id_state(unsigned id) const { return _stopped.state(id, 1, _voices.last_id() + 1); }
	void set_transform(unsigned id, const Matrix4x4& tm);
	void set_range(unsigned id, float range);
	void set_amplitude(unsigned id, float amplitude);
	void link(unsigned id, Unit& u, SceneGraphHandle handle);
	void set_listener_tm(const Matrix4x4& tm);
	Listener& listener() { return _listener; }
	void set_environment(const SoundEnvironmentResource& environment);
	void set_mixer_amplitude(IdString32 category, float amplitude);
	void update(float dt);
	void debug_draw(StateReflectionStream& srs);

	static bool debug_drawing();
	static void set_debug_drawing(bool b);

	// For tests and tools: the voice of an id, or null.
	SoundVoiceImplementation* voice(unsigned id) const;
	unsigned num_voices() const { return _voices.size(); }
	unsigned num_streamed_sounds() const { return _streamed_sounds.size(); }
	bool disabled() const { return _implementation == nullptr; }
	unsigned updates() const { return _updates; }
	float mixer_amplitude(IdString32 category) const;
	SoundWorldImplementation* implementation() { return _implementation; }

	SoundWorld(const SoundWorld&) = delete;
	SoundWorld& operator=(const SoundWorld&) = delete;

private:
	TraceAllocator _allocator;
	JobManager& _job_manager;
	IdSet<SoundVoiceImplementation*> _voices;
	EndedIds _stopped;
	Vector<unsigned> _to_start;
	Listener _listener;
	Vector<LinkedSound> _linked_sounds;
	Vector<StreamedSound> _streamed_sounds;
	SoundWorldImplementation* _implementation;
	SortMap<IdString32, float> _mixer_amplitudes;
	LineObjectDrawer& _line_drawer;
	LineObject* _debug_lines;
	unsigned _updates;
};

}  // namespace kelvaron
