/*
 * Keeps positioned ambient sounds playing around one listener, spreading a few playing instances
 * per event over many placed sources. Sources come singly or in spawned blocks and share one slot
 * array threaded with a free list. Each update looks at a slice of the slots, where a source in
 * range starts its event or takes over an instance from a farther source, then goes through the
 * events to stop or move what is playing. Freeing slots stops their instances at once, before the
 * slots can be handed out again. Apart from the clock, updating does nothing until a listener has
 * been set.
 */
#include "application/zozazed/sound_scape.h"

#include "application/zozazed/zozazed_world_interface.h"
#include "foundation/collection/vector.h"
#include "foundation/error/error.h"
#include "foundation/error/log.h"
#include "foundation/math/random.h"
#include "foundation/math/vector3.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/trace_allocator.h"
#include "foundation/profiler/profile.h"

#include <cmath>
#include <cstring>

namespace kelvaron {

namespace sound_scape_internal {

constexpr uint32_t SOURCE_IN_USE = 0xFFFFFFFEu;
constexpr uint32_t NO_PLAYING_EVENT_ID = 0xFFFFFFFFu;
constexpr unsigned MAX_PLAYING_PER_EVENT = 3;
// With 300 slots a full round takes three updates, so a source can wait that long before it is
// considered.
constexpr unsigned MAX_SOURCES_TO_UPDATE_PER_FRAME = 128;

// One slot. While the slot is live, next holds SOURCE_IN_USE; once freed, it is the index of the
// next free slot, with NO_SOURCE ending the list.
struct SourceConfiguration {
	SoundScape::Source source;
	SoundScape::SourceState::Enum state;
	uint32_t event_index;
	uint32_t next;
};

// One sounding instance: the slot it currently plays for, the playing id to stop it by and the
// zozazed source that carries its position.
struct Playing {
	uint32_t source = 0xFFFFFFFFu;
	uint32_t event = 0xFFFFFFFFu;
	uint32_t zozazed_source = 0xFFFFFFFFu;
};

// Shared by the sources that name the same event, so both the cap on instances and the earliest
// next start apply to them together. The first num_playing entries of playing are the used ones.
struct EventData {
	IdString32 event;
	uint32_t num_playing = 0;
	Playing playing[MAX_PLAYING_PER_EVENT];
	float next_play = 0.0f;
	// The master in use lacks the event (a script may set another one).
	bool reported_missing = false;
};

// A block's slots are contiguous from first, so source i of the block is slot first + i. The next
// field works as it does for a source slot.
struct SpawnedResource {
	uint32_t first;
	uint32_t count;
	uint32_t next;
};

// Near-zero vectors give zero rather than a division by almost nothing, for instance when the
// listener stands at a shape's centre.
Vector3 normalized_or_zero(const Vector3& v)
{
	const float l = length(v);
	return l < 0.0001f ? Vector3{0, 0, 0} : v * (1.0f / l);
}

// Ids are slot indices. Slots are never moved, so an id holds until its slot is freed; after that
// the same number may name another source, and callers must drop it.
class SoundScapeImplementation final : public SoundScape {
public:
	SoundScapeImplementation(ZozazedWorldInterface& world)
	    : _world(world), _allocator("sound_scape", memory_globals::default_allocator(), false), _time(0.0f),
	      _random(0), _has_listener(false), _listener_pos{0, 0, 0}, _sources(_allocator), _sources_free(NO_SOURCE),
	      _events(_allocator), _iterator(0), _resources(_allocator), _resources_free(0xFFFFFFFFu)
	{
	}
	// Stops nothing: the owner destroys the whole zozazed world first.
	~SoundScapeImplementation() override {}

	uint32_t add_source(const Source& source) override
	{
		uint32_t id;
		if (_sources_free != NO_SOURCE) {
			id = _sources_free;
			_sources_free = _sources[id].next;
		} else {
			id = _sources.size();
			SourceConfiguration zero;
			memset(static_cast<void*>(&zero), 0, sizeof(zero));
			_sources.push_back(zero);
		}
		SourceConfiguration& c = _sources[id];
		c.source = source;
		c.event_index = event_index(source.event);
		c.next = SOURCE_IN_USE;
		c.state = SourceState::ENABLED;
		return id;
	}

	void remove_source(uint32_t id) override
	{
		if (!live(id, "remove_source"))
			return;
		_sources[id].next = _sources_free;
		_sources[id].state = SourceState::DISABLED_STOP;
		_sources_free = id;
		// Must happen before the slot is reused, or the old instance would pass for one of the new
		// source.
		stop_playing_without_sources();
	}

	// Only records the state. An instance already playing is stopped by the next update_event, and
	// only for DISABLED_STOP; a source in any state but ENABLED starts nothing new.
	void set_source_state(uint32_t id, SourceState::Enum state) override
	{
		if (live(id, "set_source_state"))
			_sources[id].state = state;
	}

	void set_listener(unsigned i, const Vector3& pos) override
	{
		KV_ASSERT(i == 0, "");
		_listener_pos = pos;
		_has_listener = true;
	}

	// A null enabled array means that all sources start enabled. An empty block still gets an id
	// and owns no slots.
	uint32_t spawn_resource(const Matrix4x4& level_tm, const SoundScapeResource& ssr, const bool* enabled) override
	{
		const uint32_t n = num_sources(ssr);
		const uint32_t first = allocate_source_range(n);
		IdString32 last_event;
		uint32_t last_index = 0xFFFFFFFFu;
		for (uint32_t i = 0; i < n; ++i) {
			SourceConfiguration& c = _sources[first + i];
			c.source = source(ssr, i);
			c.source.tm = c.source.tm * level_tm;
			// Runs of sources with the same event reuse the last lookup, which is a linear search.
			// The test on last_index forces the lookup for the first source whatever its event is.
			if (c.source.event != last_event || last_index == 0xFFFFFFFFu) {
				last_event = c.source.event;
				last_index = event_index(last_event);
			}
			c.event_index = last_index;
			c.state = !enabled || enabled[i] ? SourceState::ENABLED : SourceState::DISABLED_STOP;
			c.next = SOURCE_IN_USE;
		}
		uint32_t id;
		if (_resources_free != 0xFFFFFFFFu) {
			id = _resources_free;
			_resources_free = _resources[id].next;
		} else {
			id = _resources.size();
			_resources.push_back(SpawnedResource{0, 0, 0});
		}
		_resources[id] = SpawnedResource{first, n, SOURCE_IN_USE};
		return id;
	}

	void unspawn_resource(uint32_t id) override
	{
		if (!live_resource(id, "unspawn_resource"))
			return;
		const SpawnedResource sr = _resources[id];
		if (sr.count > 0) {
			// A block at the end of the array is cut off, which shrinks the array; one in the
			// middle can only give its slots to the free list.
			if (sr.first + sr.count == _sources.size()) {
				// Slots of the block that a remove_source freed leave the free list with it.
				unlink_free_slots_from(sr.first);
				_sources.resize(sr.first);
			} else {
				// Only live slots join the free list: one already freed must not be on it twice.
				for (uint32_t k = 0; k < sr.count; ++k) {
					SourceConfiguration& c = _sources[sr.first + k];
					if (c.next != SOURCE_IN_USE)
						continue;
					c.next = _sources_free;
					c.state = SourceState::DISABLED_STOP;
					_sources_free = sr.first + k;
				}
			}
		}
		_resources[id].next = _resources_free;
		_resources_free = id;
		stop_playing_without_sources();
	}

	void set_source_state(uint32_t id, unsigned index, SourceState::Enum state) override
	{
		if (!live_resource(id, "set_source_state"))
			return;
		const SpawnedResource& sr = _resources[id];
		KV_ASSERT(index < sr.count, "");
		if (index < sr.count)
			_sources[sr.first + index].state = state;
	}

	void set_listener_mask(unsigned mask) override { KV_ASSERT(mask == 1, ""); }

	void update(float dt) override
	{
		Profile p("SoundScape::update");
		_time += dt;
		if (!_has_listener)
			return;
		const unsigned slots = _sources.size();
		const unsigned n = slots < MAX_SOURCES_TO_UPDATE_PER_FRAME ? slots : MAX_SOURCES_TO_UPDATE_PER_FRAME;
		// The iterator carries on from the last update. With no slots n is 0, so the modulo below
		// never divides by zero.
		for (unsigned k = 0; k < n; ++k) {
			const uint32_t i = _iterator++;
			update_source(i % slots);
		}
		for (unsigned e = 0; e < _events.size(); ++e)
			update_event(e);
	}

private:
	bool live(uint32_t id, const char* operation) const
	{
		if (id < _sources.size() && _sources[id].next == SOURCE_IN_USE)
			return true;
		logging::warning("SoundScape", "%s: %u is not a live source - ignored.", operation, id);
		return false;
	}

	bool live_resource(uint32_t id, const char* operation) const
	{
		if (id < _resources.size() && _resources[id].next == SOURCE_IN_USE)
			return true;
		logging::warning("SoundScape", "%s: %u is not a spawned block - ignored.", operation, id);
		return false;
	}

	// Finds or adds the event's entry. Entries are never removed, so the index stored in a slot
	// stays valid.
	uint32_t event_index(IdString32 event)
	{
		for (unsigned i = 0; i < _events.size(); ++i)
			if (_events[i].event == event)
				return i;
		EventData e;
		e.event = event;
		_events.push_back(e);
		return _events.size() - 1;
	}

	// Must run before the array is cut, as it follows links stored in the slots about to go. After
	// a removal link stays put, since it now holds the following index. With first 4, the list 5,
	// 2, 4 becomes just 2.
	void unlink_free_slots_from(uint32_t first)
	{
		uint32_t* link = &_sources_free;
		while (*link != NO_SOURCE) {
			if (*link >= first)
				*link = _sources[*link].next;
			else
				link = &_sources[*link].next;
		}
	}

	// Takes the block from the end of the array, because its slots must be contiguous. Free slots
	// at the end are dropped first, as long as the head of the free list is the last slot: with 10
	// slots and the list 9, 8, 3 the array shrinks to 8 and the block starts at 8. The new slots
	// are zeroed, and the caller must fill them in and mark them in use.
	uint32_t allocate_source_range(uint32_t count)
	{
		while (_sources_free != NO_SOURCE && _sources_free == _sources.size() - 1) {
			_sources_free = _sources[_sources_free].next;
			_sources.resize(_sources.size() - 1);
		}
		const uint32_t first = _sources.size();
		SourceConfiguration zero;
		memset(static_cast<void*>(&zero), 0, sizeof(zero));
		for (uint32_t i = 0; i < count; ++i)
			_sources.push_back(zero);
		return first;
	}

	// Negative inside the shape. For a box it is the largest excess along one axis, not the
	// straight-line distance: radii 2, 3, 1 and a listener offset of 5, 7, 0 along unit axes give
	// 3, 4, -1, hence 4, where the true distance is 5.
	float distance_to_shape(const Source& s) const
	{
		const Vector3 d = translation(s.tm) - _listener_pos;
		switch (s.shape) {
		case SPHERE:
			return length(d) - s.sphere_radius;
		case BOX: {
			const float a = std::fabs(dot(d, x_axis(s.tm))) - s.box_radius[0];
			const float b = std::fabs(dot(d, y_axis(s.tm))) - s.box_radius[1];
			const float c = std::fabs(dot(d, z_axis(s.tm))) - s.box_radius[2];
			return std::fmax(a, std::fmax(b, c));
		}
		default:
			KV_ERROR("Unknown source shape.");
			return 0.0f;
		}
	}

	bool in_range(const Source& s) const { return distance_to_shape(s) <= s.range; }

	Vector3 closest_position(const Source& s) const
	{
		const Vector3 c = translation(s.tm);
		// Inside the shape the sound is kept distance.min away from the listener, towards the
		// centre, instead of right on top of it.
		if (distance_to_shape(s) <= 0.0f)
			return _listener_pos + normalized_or_zero(c - _listener_pos) * s.distance.min;
		switch (s.shape) {
		case SPHERE:
			return c + normalized_or_zero(_listener_pos - c) * s.sphere_radius;
		case BOX: {
			const Vector3 e = _listener_pos - c;
			// Clamping the offset on each box axis gives the nearest point of the box: offset 5
			// with radius 2 becomes 2, while offset 1 stays 1.
			const float x = std::fmin(std::fmax(dot(e, x_axis(s.tm)), -s.box_radius[0]), s.box_radius[0]);
			const float y = std::fmin(std::fmax(dot(e, y_axis(s.tm)), -s.box_radius[1]), s.box_radius[1]);
			const float z = std::fmin(std::fmax(dot(e, z_axis(s.tm)), -s.box_radius[2]), s.box_radius[2]);
			return c + x * x_axis(s.tm) + y * y_axis(s.tm) + z * z_axis(s.tm);
		}
		default:
			KV_ERROR("Bad shape");
			return Vector3{0, 0, 0};
		}
	}

	Vector3 random_position(const Source& s)
	{
		const Vector3 c = translation(s.tm);
		switch (s.shape) {
		case SPHERE: {
			float x, y, z;
			// Points of the cube outside the unit sphere are drawn again, which keeps the spread
			// even through the volume.
			do {
				x = 2.0f * _random.rand_float() - 1.0f;
				y = 2.0f * _random.rand_float() - 1.0f;
				z = 2.0f * _random.rand_float() - 1.0f;
			} while (x * x + y * y + z * z > 1.0f);
			return c + Vector3{x, y, z} * s.sphere_radius;
		}
		case BOX: {
			const float x = _random(-s.box_radius[0], s.box_radius[0]);
			const float y = _random(-s.box_radius[1], s.box_radius[1]);
			const float z = _random(-s.box_radius[2], s.box_radius[2]);
			return c + x * x_axis(s.tm) + y * y_axis(s.tm) + z * z_axis(s.tm);
		}
		default:
			KV_ERROR("Bad shape");
			return Vector3{0, 0, 0};
		}
	}

	Vector3 play_position(const Source& s)
	{
		switch (s.positioning) {
		case CLOSEST_TO_LISTENER:
			return closest_position(s);
		case RANDOM_IN_SHAPE:
			return random_position(s);
		case RANDOM_AROUND_LISTENER: {
			const float r = _random(s.distance.min, s.distance.max);
			const float a = _random(0.0f, 6.2831855f);
			// The circle is level with the listener, as z gets no offset.
			return _listener_pos + Vector3{r * std::cos(a), r * std::sin(a), 0.0f};
		}
		default:
			KV_ERROR("Bad positioning");
			return Vector3{0, 0, 0};
		}
	}

	// Hands instance k to source id and places it, without restarting the event. Its
	// zozazed_source must already be set. Random positionings draw a new place on each call.
	void move(uint32_t e, unsigned k, uint32_t id)
	{
		Playing& p = _events[e].playing[k];
		p.source = id;
		const Source& s = _sources[id].source;
		if (s.positioning == NOT_POSITIONED) {
			_world.clear_position(p.zozazed_source);
			return;
		}
		Matrix4x4 tm = s.tm;
		translation(tm) = play_position(s);
		_world.move(p.zozazed_source, tm);
	}

	// The caller makes sure that fewer than MAX_PLAYING_PER_EVENT instances are playing, since the
	// new one is written at num_playing unchecked.
	void play(uint32_t id)
	{
		const uint32_t e = _sources[id].event_index;
		if (!_world.has_event(_events[e].event)) {
			if (!_events[e].reported_missing)
				logging::warning("SoundScape", "Zozazed event not found: '%s' - not played.",
				                 _events[e].event.to_string());
			_events[e].reported_missing = true;
			return;
		}
		_events[e].reported_missing = false;
		const uint32_t ts = _world.make_source();
		if (ts == ZozazedWorldInterface::NO_SOURCE_ID) {
			logging::warning("SoundScape", "Cant not find free sound source in the ZozazedWorld - skipping.");
			return;
		}
		const unsigned k = _events[e].num_playing++;
		_events[e].playing[k].zozazed_source = ts;
		_events[e].playing[k].event = _world.trigger_event(_events[e].event, ts, nullptr);
		move(e, k, id);
		const Source& s = _sources[id].source;
		// The wait counts from the start of the sound, not its end: at time 12 with a wait of 2 to
		// 5, the event may start again somewhere between 14 and 17.
		_events[e].next_play = _time + _random(s.wait.min, s.wait.max);
	}

	void update_source(uint32_t id)
	{
		const SourceConfiguration& c = _sources[id];
		if (c.next != SOURCE_IN_USE || c.state != SourceState::ENABLED)
			return;
		const float distance = distance_to_shape(c.source);
		// Negated so that a distance that is not a number is skipped as well.
		if (!(distance <= c.source.range))
			return;
		const uint32_t e = c.event_index;
		EventData& ed = _events[e];
		// A source has at most one instance playing at a time.
		for (unsigned k = 0; k < ed.num_playing; ++k)
			if (ed.playing[k].source == id)
				return;
		if (ed.num_playing == MAX_PLAYING_PER_EVENT) {
			unsigned farthest = 0;
			float farthest_distance = -FLT_MAX;
			for (unsigned k = 0; k < ed.num_playing; ++k) {
				const float d = distance_to_shape(_sources[ed.playing[k].source].source);
				if (d > farthest_distance) {
					farthest_distance = d;
					farthest = k;
				}
			}
			// The margin stops an instance from hopping between sources at similar distances. With
			// the farthest at 10, a source at 8 gets nothing (1.25 * 8 is 10), while one at 7.9
			// takes it over. The event's wait is neither checked nor renewed here.
			if (double(farthest_distance) > 1.25 * double(distance))
				move(e, farthest, id);
			return;
		}
		if (_time > ed.next_play)
			play(id);
	}

	void update_event(uint32_t e)
	{
		for (unsigned k = 0; k < _events[e].num_playing;) {
			const Playing p = _events[e].playing[k];
			KV_ASSERT(p.source < _sources.size(), "");
			const bool exists = p.source < _sources.size() && _sources[p.source].next == SOURCE_IN_USE;
			KV_ASSERT_TEXT(!(p.source < _sources.size()) || exists, "source.next == SOURCE_IN_USE", "");
			if (exists && _world.is_playing(p.event) && in_range(_sources[p.source].source) &&
			    _sources[p.source].state != SourceState::DISABLED_STOP) {
				// Only this positioning follows the listener; the random ones keep the place drawn
				// for them.
				if (_sources[p.source].source.positioning == CLOSEST_TO_LISTENER)
					move(e, k, p.source);
				++k;
				continue;
			}
			// k is not advanced, because the later instances move down one place and k now names
			// the next one.
			remove_instance(e, k);
		}
	}

	void remove_instance(uint32_t e, unsigned k)
	{
		// Copied first, as the shift below overwrites the entry whose ids are still needed for the
		// stop.
		const Playing p = _events[e].playing[k];
		EventData& ed = _events[e];
		for (unsigned j = k + 1; j < ed.num_playing; ++j)
			ed.playing[j - 1] = ed.playing[j];
		ed.playing[--ed.num_playing] = Playing();
		_world.stop(p.event);
		_world.destroy_source(p.zozazed_source);
	}

	void stop_playing_without_sources()
	{
		for (unsigned e = 0; e < _events.size(); ++e)
			for (unsigned k = 0; k < _events[e].num_playing;) {
				const uint32_t s = _events[e].playing[k].source;
				if (s >= _sources.size() || _sources[s].next != SOURCE_IN_USE)
					remove_instance(e, k);
				else
					++k;
			}
	}

	ZozazedWorldInterface& _world;
	// Declared before the vectors that allocate from it, so it is built before them and destroyed
	// after them.
	TraceAllocator _allocator;
	float _time;
	Random _random;
	bool _has_listener;
	Vector3 _listener_pos;
	Vector<SourceConfiguration> _sources;
	uint32_t _sources_free;
	Vector<EventData> _events;
	uint32_t _iterator;
	Vector<SpawnedResource> _resources;
	uint32_t _resources_free;
};

}  // namespace sound_scape_internal

SoundScape* SoundScape::make_new(Allocator& a, ZozazedWorldInterface& world)
{
	return a.make_new<sound_scape_internal::SoundScapeImplementation>(world);
}

// The allocator must be the one that was passed to make_new.
void SoundScape::make_delete(Allocator& a, SoundScape* scape) { a.make_delete(scape); }

SoundScape::Source SoundScape::source(const SoundScapeResource& ssr, unsigned i)
{
	Source s;
	// Records start 4 bytes into the resource, RECORD_SIZE apart. Copying the bytes needs no
	// alignment of the record, but its layout must match Source. The index is not checked here.
	memcpy(&s, reinterpret_cast<const char*>(&ssr) + 4 + size_t(RECORD_SIZE) * i, sizeof(s));
	return s;
}

}  // namespace kelvaron
