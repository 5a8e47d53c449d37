/*
 * Plays stories: each play makes a record with its own evaluators, event positions and callbacks,
 * while the curves are read from the caller's blob, which must outlive the story. advance_time
 * moves the clocks and applies looping; write_out evaluates each story, applies it to the units
 * and then fires the events that are due. Stories are named by id, not by pointer, because the
 * records move when stories start or stop. A story that reaches its end keeps playing until it is
 * stopped.
 */
#include "application/story/story_player.h"

#include "application/story/playing_story.h"
#include "application/world/unit.h"
#include "foundation/collection/array.h"
#include "foundation/error/error.h"
#include "foundation/memory/allocator.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"

#include <climits>
#include <cstring>
#include <new>

namespace kelvaron {

namespace player_internal {

using namespace story;

// Hands out the record at offset and moves offset past it. Records vary in length, so callers go
// through them in order from 0.
Event& event_at(char* area, unsigned& offset)
{
	Event& e = *reinterpret_cast<Event*>(area + offset);
	offset += event_record_size(e);
	return e;
}

// The position for time t: the next key ahead in the direction of play.
void set_current_event_keys(PlayingStory& s, float t)
{
	if (s.speed == 0.0f)
		return;
	unsigned offset = 0;
	for (unsigned i = 0; i < s.num_events; ++i) {
		Event& e = event_at(s.events, offset);
		const float* keys = event_keys(e);
		const int n = static_cast<int>(e.num_keys);
		if (s.speed > 0.0f) {
			int k = 0;
			// Keys at 1, 2 and 3 with t = 2: k stops at 1, the key at time 2, which is still to
			// fire. With t = 4 it reaches 3, the key count, and nothing is left.
			while (k < n && keys[k] < t)
				++k;
			e.current_key = k;
		} else {
			int k = n - 1;
			while (k >= 0 && keys[k] > t)
				--k;
			e.current_key = k;
		}
	}
}

// The position after the current key fires, stopped at the key count forwards and at -1 backwards:
// with three keys, 2 goes to 3 and 0 goes to -1.
int next_event_key(const PlayingStory& s, const Event& e)
{
	const int n = static_cast<int>(e.num_keys);
	if (s.speed > 0.0f)
		return e.current_key + 1 < n ? e.current_key + 1 : n;
	if (s.speed < 0.0f)
		return (e.current_key > 0 ? e.current_key : 0) - 1;
	return e.current_key;
}

// Brings a spent event back to its nearest end key after a turn, since trigger_events passes over
// -1 and num_keys. An event without keys only swaps between 0 and -1, and both are passed over.
void reverse_event_current_keys(PlayingStory& s)
{
	unsigned offset = 0;
	for (unsigned i = 0; i < s.num_events; ++i) {
		Event& e = event_at(s.events, offset);
		if (e.current_key == -1)
			e.current_key = 0;
		else if (e.current_key == static_cast<int>(e.num_keys))
			e.current_key = static_cast<int>(e.num_keys) - 1;
	}
}

class StoryPlayerImplementation final : public StoryPlayer {
public:
	explicit StoryPlayerImplementation(Allocator& a) : _next_story_id(0), _stories(a), _allocator(a) {}
	~StoryPlayerImplementation() override
	{
		while (_stories.any())
			remove(_stories.size() - 1);
	}

	PlayingStoryId play(const Level* level, const StoryBlob& blob, const Matrix4x4& pose, unsigned num_units,
	                    Unit** units) override
	{
		KV_ASSERT_TEXT(blob.header.version == VERSION, "resource.header.version == VERSION",
		               "Bad story resource version");
		// After the counter wraps, an id still in use is passed over.
		while (find(_next_story_id) != UINT_MAX)
			++_next_story_id;
		PlayingStory s;
		s.id = _next_story_id++;
		s.level = level;
		s.resource = &blob;
		s.time = 0.0f;
		s.speed = 1.0f;
		s.loop_mode = LoopMode::NONE;
		s.loop_start = blob.header.start;
		s.loop_end = blob.header.end;
		s.pose = pose;
		s.num_units = num_units;
		s.num_events = blob.header.num_events;

		const unsigned event_bytes = event_area_size(blob);
		// Each story needs its own copy, since the firing positions inside the records change
		// during play. They start as the blob stores them.
		s.events = static_cast<char*>(_allocator.allocate(event_bytes ? event_bytes : 4, 4));
		if (event_bytes)
			memcpy(s.events, event_area(blob), event_bytes);
		s.event_callbacks = allocate_array<Callback64>(s.num_events);
		for (unsigned i = 0; i < s.num_events; ++i)
			new (s.event_callbacks + i) Callback64();
		s.unit_refs = allocate_array<UnitReference>(num_units);
		for (unsigned i = 0; i < num_units; ++i)
			s.unit_refs[i] = units[i] ? units[i]->reference() : unit_reference::null_reference();
		s.evaluators = allocate_array<Evaluator>(blob.header.num_curves);
		memset(static_cast<void*>(s.evaluators), 0, sizeof(Evaluator) * blob.header.num_curves);
		_stories.push_back(s);
		return s.id;
	}

	void stop(PlayingStoryId id) override
	{
		const unsigned idx = find(id);
		if (idx != UINT_MAX)
			remove(idx);
	}

	void stop_all_from_level(const Level* level) override
	{
		// remove puts the last record into slot i, so i stays where it is after a removal.
		for (unsigned i = 0; i < _stories.size();) {
			if (_stories[i].level == level)
				remove(i);
			else
				++i;
		}
	}

	float time(PlayingStoryId id) override
	{
		const unsigned idx = find(id);
		KV_ASSERT_TEXT(idx != UINT_MAX, "idx != UINT_MAX", "Cannot get time of non-playing animation");
		return idx == UINT_MAX ? 0.0f : _stories[idx].time;
	}

	void set_time(PlayingStoryId id, float t) override
	{
		if (PlayingStory* s = story(id)) {
			s->time = t;
			set_current_event_keys(*s, t);
		}
	}

	void set_speed(PlayingStoryId id, float speed) override
	{
		if (PlayingStory* s = story(id))
			s->speed = speed;
	}

	bool is_playing(PlayingStoryId id) override { return find(id) != UINT_MAX; }

	void set_loop_mode(PlayingStoryId id, LoopMode::Enum mode) override
	{
		if (PlayingStory* s = story(id))
			s->loop_mode = mode;
	}

	void set_loop_range(PlayingStoryId id, float start, float end) override
	{
		if (PlayingStory* s = story(id)) {
			s->loop_start = start;
			s->loop_end = end;
		}
	}

	float length(PlayingStoryId id) override
	{
		const unsigned idx = find(id);
		KV_ASSERT_TEXT(idx != UINT_MAX, "idx != UINT_MAX", "Cannot get length of non-playing animation.");
		if (idx == UINT_MAX)
			return 0.0f;
		const StoryBlobHeader& h = _stories[idx].resource->header;
		return h.end - h.start;
	}

	void advance_time(float dt) override
	{
		for (PlayingStory& s : _stories) {
			s.time += s.speed * dt;
			if (s.loop_mode == LoopMode::LOOP) {
				if (s.time > s.loop_end) {
					// The overshoot is dropped. Event positions are found again from the new time;
					// without that, events already spent would stay silent in the next round.
					s.time = s.loop_start;
					set_current_event_keys(s, s.time);
				}
			} else if (s.loop_mode == LoopMode::PING_PONG) {
				// Direction is tested along with time: just after a turn the time may still lie
				// past the end, and time alone would turn it again at once. With loop_end 10, time
				// 10.2 turns; 10.1 in the next frame goes on backwards.
				if ((s.time > s.loop_end && s.speed > 0.0f) || (s.time < 0.0f && s.speed < 0.0f)) {
					s.speed = -s.speed;
					reverse_event_current_keys(s);
				}
			}
		}
	}

	void write_out() override
	{
		// Callbacks may start or stop stories, which moves the records: the
		// stories are visited by the ids they had when the write-out began.
		TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
		Array<PlayingStoryId> ids(_stories.size(), ta);
		for (unsigned i = 0; i < _stories.size(); ++i)
			ids[i] = _stories[i].id;
		for (PlayingStoryId id : ids) {
			PlayingStory* s = story(id);
			if (!s)
				continue;
			evaluate_curves(s->time, *s->resource, s->evaluators);
			story::write_out(*s);
			trigger_events(id);
		}
	}

	void set_event_callback(PlayingStoryId id, unsigned event_name, const Callback64& callback) override
	{
		PlayingStory* s = story(id);
		if (!s)
			return;
		unsigned offset = 0;
		for (unsigned i = 0; i < s->num_events; ++i) {
			// The first event of that name gets the callback; an unknown name changes nothing.
			if (event_at(s->events, offset).name == event_name) {
				s->event_callbacks[i] = callback;
				return;
			}
		}
	}

private:
	template <class T>
	T* allocate_array(unsigned n)
	{
		return static_cast<T*>(_allocator.allocate(sizeof(T) * (n ? n : 1), alignof(T) < 4 ? 4 : alignof(T)));
	}

	unsigned find(PlayingStoryId id) const
	{
		for (unsigned i = 0; i < _stories.size(); ++i)
			if (_stories[i].id == id)
				return i;
		return UINT_MAX;
	}

	PlayingStory* story(PlayingStoryId id)
	{
		const unsigned idx = find(id);
		return idx == UINT_MAX ? nullptr : &_stories[idx];
	}

	void remove(unsigned idx)
	{
		PlayingStory& s = _stories[idx];
		_allocator.deallocate(s.unit_refs);
		_allocator.deallocate(s.evaluators);
		_allocator.deallocate(s.event_callbacks);
		_allocator.deallocate(s.events);
		// The last record fills the gap, so the order of stories is not kept. The arrays are freed
		// first, while this slot still holds their pointers.
		s = _stories[_stories.size() - 1];
		_stories.resize(_stories.size() - 1);
	}

	// Visits each event once, so an event fires at most one key per write-out: with keys at 1 and
	// 1.1 and a jump to 2, the second has to wait for the following write-out.
	void trigger_events(PlayingStoryId id)
	{
		PlayingStory* s = story(id);
		for (unsigned i = 0, offset = 0; s && i < s->num_events; ++i) {
			Event& e = event_at(s->events, offset);
			const int n = static_cast<int>(e.num_keys);
			if (e.current_key == -1 || e.current_key == n)
				continue;
			const float key_time = event_keys(e)[e.current_key];
			const bool due = (s->speed > 0.0f && s->time > key_time) || (s->speed < 0.0f && key_time > s->time);
			if (!due)
				continue;
			const int next = next_event_key(*s, e);
			// event_at has already stepped past the record. Its offset is kept, not the reference,
			// because it is applied to the story looked up again after the callback.
			const unsigned at = offset - event_record_size(e);
			// The callback gets its own copy: it may stop this story, which
			// frees the callbacks.
			Callback64 cb = s->event_callbacks[i];
			if (cb.exists())
				cb();
			// The records may have moved, or the story may be gone.
			s = story(id);
			if (s)
				reinterpret_cast<Event*>(s->events + at)->current_key = next;
		}
	}

	PlayingStoryId _next_story_id;
	Array<PlayingStory> _stories;
	Allocator& _allocator;
};

}  // namespace player_internal

StoryPlayer* StoryPlayer::make(Allocator& a) { return a.make_new<player_internal::StoryPlayerImplementation>(a); }

void StoryPlayer::destroy(Allocator& a, StoryPlayer* player) { a.make_delete(player); }

}  // namespace kelvaron
