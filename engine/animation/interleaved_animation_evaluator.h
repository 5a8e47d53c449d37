#pragma once
// Decodes one clip's item stream as playback time moves forward and answers
// each bone's position and rotation at the current time. Every bone keeps a
// window of its four latest position keys and four latest rotation keys and is
// interpolated with a cubic Hermite curve between the middle two. Time never
// runs backwards: an earlier time means a reset to the clip's start and a read
// forward again. The caller keeps the stream position.
//
// One block: this header followed by one Bone record per bone.

#include "foundation/collection/id_string.h"
#include "foundation/math/quaternion.h"
#include "foundation/math/vector3.h"

#include <atomic>
#include <cstdint>

namespace kelvaron {

class Allocator;

class alignas(16) InterleavedAnimationEvaluator {
public:
	static constexpr unsigned MAX_TRIGGERS = 16;

	struct PosSample {
		float t;
		Vector3 v;
	};
	struct RotSample {
		float t;
		Quaternion q;
	};
	// Index 0 holds the oldest key of the window, 3 the newest.
	struct Bone {
		PosSample pos[4];
		RotSample rot[4];
	};

	// No item at or past stream_end is ever read; the bone records stay
	// undefined until the first reset.
	InterleavedAnimationEvaluator(unsigned num_bones, const char* stream_end);

	// Reads the sync item at reset_point into every sample of every bone, at
	// time 0; returns the position after it. Collected triggers stay.
	const char* reset(const char* reset_point);
	// Applies the item at stream when it is due at t; returns the position
	// after it, or stream itself when nothing was due.
	const char* advance_one(const char* stream, float t);
	// Moves the time to `to` and applies every due item in stream order.
	const char* advance(const char* stream, float to);

	Vector3 position(unsigned bone) const;
	// Unit length.
	Quaternion rotation(unsigned bone) const;

	float time() const { return _t; }
	// The footer has been reached (or the stream was found broken).
	bool at_end() const { return _at_end; }
	unsigned num_bones() const { return _num_bones; }

	// The triggers passed since they were last cleared; past MAX_TRIGGERS each
	// further one takes the last slot.
	unsigned num_triggers() const { return _num_triggers; }
	const IdString32* triggers() const { return _triggers; }
	// The ids stay where they are; only the count goes to 0.
	void clear_triggers() { _num_triggers = 0; }
	// The count, leaving 0 in one atomic step: blenders in different chunks of
	// one job may take the triggers of a player they share, and exactly one of
	// them gets them.
	// Most players passed no trigger: a plain read first spares them the
	// locked exchange (nothing adds triggers while blenders take them).
	unsigned take_triggers()
	{
		std::atomic_ref<unsigned> count(_num_triggers);
		return count.load(std::memory_order_relaxed) == 0 ? 0 : count.exchange(0);
	}

	Bone* bones() { return reinterpret_cast<Bone*>(this + 1); }
	const Bone* bones() const { return reinterpret_cast<const Bone*>(this + 1); }

	// Copies the whole block, windows and triggers included; both must have
	// the same bone count.
	InterleavedAnimationEvaluator& operator=(const InterleavedAnimationEvaluator& o);
	InterleavedAnimationEvaluator(const InterleavedAnimationEvaluator&) = delete;

private:
	bool inside(const char* p, uint64_t n) const;
	// inside(), reported when not.
	bool fits(const char* p, uint64_t n) const;
	bool key_bone_ok(unsigned bone) const;
	const char* stop(const char* p);
	void rest_pose();

	float _t;
	bool _at_end;
	unsigned _num_bones;
	unsigned _num_triggers;
	IdString32 _triggers[MAX_TRIGGERS];
	const char* _end;
};

namespace interleaved_animation {

// The block size for num_bones bones, a multiple of 16.
uint64_t size(unsigned num_bones);
// A 16-byte aligned block made on the allocator, or null when it gives none.
// Freed as a whole with allocator.deallocate.
InterleavedAnimationEvaluator* make(Allocator& allocator, unsigned num_bones, const char* stream_end);

}  // namespace interleaved_animation

}  // namespace kelvaron
