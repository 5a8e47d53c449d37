/*
 * Plays a key stream forward into per-bone windows of four samples and interpolates inside those
 * windows. reset fills them from a sync item, advance applies items through advance_one until one
 * is not due, and position and rotation sample at the time advance set. The items form one
 * sequence, so the first that is not due holds back everything behind it. Call reset first, then
 * advance with times that do not decrease, passing back the returned stream position. The footer
 * or a broken item sets _at_end, after which advance only moves the time until the next reset.
 */
#include "engine/animation/interleaved_animation_evaluator.h"

#include "engine/animation/animation_resource.h"
#include "foundation/error/error.h"
#include "foundation/math/interpolation.h"
#include "foundation/memory/allocator.h"

#include <cstring>
#include <new>

namespace kelvaron {

namespace interleaved_animation_evaluator_internal {

template <class T>
T read_at(const char* p)
{
	// Stream fields can sit at unaligned addresses, so they are copied out instead of being read
	// through a cast pointer; T has to be trivially copyable.
	T v;
	memcpy(&v, p, sizeof(T));
	return v;
}

Vector3 read_packed_position(const char* p)
{
	return interleaved_animation::decode_position(read_at<uint16_t>(p), read_at<uint16_t>(p + 2),
	                                              read_at<uint16_t>(p + 4));
}

// The key time of a packed key: 20 bits of milliseconds, the high four in the
// type word.
float packed_time(uint16_t w, const char* p)
{
	// With 1 in the low four bits of w and 500 in the next word, this gives 65536 + 500 = 66036
	// ms, or 66.036 s; 20 bits reach about 1048 s.
	const uint32_t ms = (static_cast<uint32_t>(w & 0xFu) << 16) | read_at<uint16_t>(p);
	return static_cast<float>(ms) * 0.001f;
}

template <class S, class V>
void push_sample(S* window, float t, const V& v)
{
	window[0] = window[1];
	window[1] = window[2];
	window[2] = window[3];
	window[3] = S{t, v};
}

// Neighbouring rotation keys in one hemisphere, so that interpolation takes
// the short way.
void push_rotation(InterleavedAnimationEvaluator::RotSample* window, float t, Quaternion q)
{
	push_sample(window, t, q);
	math::normalize_representation(window[2].q, window[3].q);
}

template <class S, class V>
V sample_window(const S* s, float t, V S::*value)
{
	if (t >= s[3].t)
		return s[3].*value;
	// t gets past s[2] when no further key has arrived for this bone. The newest sample then also
	// serves as the fourth one, so the last segment can still be interpolated.
	if (t >= s[2].t)
		return math::hermite_interpolate(s[1].*value, s[2].*value, s[3].*value, s[3].*value, s[1].t, s[2].t, s[3].t,
		                                 s[3].t, t);
	return math::hermite_interpolate(s[0].*value, s[1].*value, s[2].*value, s[3].*value, s[0].t, s[1].t, s[2].t,
	                                 s[3].t, t);
}

}  // namespace interleaved_animation_evaluator_internal

using namespace interleaved_animation_evaluator_internal;
using namespace interleaved_animation;

InterleavedAnimationEvaluator::InterleavedAnimationEvaluator(unsigned num_bones, const char* stream_end)
    : _t(0.0f), _at_end(false), _num_bones(num_bones), _num_triggers(0), _triggers(), _end(stream_end)
{
}

bool InterleavedAnimationEvaluator::inside(const char* p, uint64_t n) const
{
	const uintptr_t at = reinterpret_cast<uintptr_t>(p);
	const uintptr_t end = reinterpret_cast<uintptr_t>(_end);
	// Testing at <= end first keeps the unsigned subtraction from wrapping, and comparing sizes
	// avoids forming p + n, which could overflow.
	return at <= end && end - at >= n;
}

bool InterleavedAnimationEvaluator::fits(const char* p, uint64_t n) const
{
	const bool ok = inside(p, n);
	KV_ASSERT_TEXT(ok, "p + item size <= end", "Animation stream item past the end of the clip.");
	return ok;
}

bool InterleavedAnimationEvaluator::key_bone_ok(unsigned bone) const
{
	KV_ASSERT_TEXT(bone < _num_bones, "bone < _num_bones", "Animation key for bone %u of a clip of %u bones.", bone,
	               _num_bones);
	return bone < _num_bones;
}

// After a broken item has been reported (and the report returned), the stream
// is read no further.
const char* InterleavedAnimationEvaluator::stop(const char* p)
{
	_at_end = true;
	return p;
}

void InterleavedAnimationEvaluator::rest_pose()
{
	Bone* b = bones();
	for (unsigned i = 0; i < _num_bones; ++i)
		for (unsigned k = 0; k < 4; ++k) {
			b[i].pos[k] = {0.0f, Vector3{0.0f, 0.0f, 0.0f}};
			b[i].rot[k] = {0.0f, quaternion_identity()};
		}
}

const char* InterleavedAnimationEvaluator::reset(const char* reset_point)
{
	_at_end = false;
	_t = 0.0f;
	if (!fits(reset_point, 2)) {
		rest_pose();
		return stop(reset_point);
	}
	const unsigned type = read_at<uint16_t>(reset_point);
	KV_ASSERT_TEXT(type == SYNC_ITEM || type == UNPACKED_SYNC_ITEM,
	               "type == interleaved_animation::SYNC_ITEM || type == interleaved_animation::UNPACKED_SYNC_ITEM", "");
	const uint64_t n = sync_item_size(type, _num_bones);
	if (n == 0 || !fits(reset_point, n)) {
		rest_pose();
		return stop(reset_point);
	}
	const char* p = reset_point + 2;
	Bone* b = bones();
	for (unsigned i = 0; i < _num_bones; ++i) {
		Vector3 v;
		Quaternion q;
		if (type == SYNC_ITEM) {
			v = read_packed_position(p);
			q = decode_rotation(read_at<uint32_t>(p + 6));
			p += PACKED_BONE_SIZE;
		} else {
			v = read_at<Vector3>(p);
			q = read_at<Quaternion>(p + 12);
			p += UNPACKED_BONE_SIZE;
		}
		// All four samples get the same value and time 0, so the first advance finds the third
		// sample already reached and starts pulling in keys at once.
		for (unsigned k = 0; k < 4; ++k) {
			b[i].pos[k] = {0.0f, v};
			b[i].rot[k] = {0.0f, q};
		}
	}
	return p;
}

const char* InterleavedAnimationEvaluator::advance_one(const char* p, float t)
{
	if (!inside(p, 2)) {
		KV_ASSERT_TEXT(false, "footer item before the end", "Animation stream ends without a footer item.");
		return stop(p);
	}
	const uint16_t w = read_at<uint16_t>(p);
	switch (item_type(w)) {
	case POSITION_KEY_ITEM: {
		const unsigned bone = packed_bone(w);
		if (!key_bone_ok(bone))
			return stop(p);
		Bone& b = bones()[bone];
		// A key is due once t reaches the third sample, not the key's own time, so that a sample
		// beyond t is ready for interpolation. With keys at 0.1 and 0.2 after a reset, t = 0.05
		// takes both, giving times 0, 0, 0.1, 0.2, and this bone's next key waits until t reaches
		// 0.1.
		if (t < b.pos[2].t)
			return p;
		if (!fits(p, POSITION_KEY_ITEM_SIZE))
			return stop(p);
		// The old third sample, already reached by t, becomes the second, which keeps the t >=
		// pos[1].t that position() asserts.
		push_sample(b.pos, packed_time(w, p + 2), read_packed_position(p + 4));
		return p + POSITION_KEY_ITEM_SIZE;
	}
	case ROTATION_KEY_ITEM: {
		const unsigned bone = packed_bone(w);
		if (!key_bone_ok(bone))
			return stop(p);
		Bone& b = bones()[bone];
		if (t < b.rot[2].t)
			return p;
		if (!fits(p, ROTATION_KEY_ITEM_SIZE))
			return stop(p);
		push_rotation(b.rot, packed_time(w, p + 2), decode_rotation(read_at<uint32_t>(p + 4)));
		return p + ROTATION_KEY_ITEM_SIZE;
	}
	case UNPACKED_POSITION_KEY_ITEM: {
		// The unpacked bone number lies past the type word, so the size check has to come before
		// it is read.
		if (!fits(p, UNPACKED_POSITION_KEY_ITEM_SIZE))
			return stop(p);
		const unsigned bone = read_at<uint16_t>(p + 2);
		if (!key_bone_ok(bone))
			return stop(p);
		Bone& b = bones()[bone];
		if (t < b.pos[2].t)
			return p;
		push_sample(b.pos, read_at<float>(p + 4), read_at<Vector3>(p + 8));
		return p + UNPACKED_POSITION_KEY_ITEM_SIZE;
	}
	case UNPACKED_ROTATION_KEY_ITEM: {
		if (!fits(p, UNPACKED_ROTATION_KEY_ITEM_SIZE))
			return stop(p);
		const unsigned bone = read_at<uint16_t>(p + 2);
		if (!key_bone_ok(bone))
			return stop(p);
		Bone& b = bones()[bone];
		if (t < b.rot[2].t)
			return p;
		push_rotation(b.rot, read_at<float>(p + 4), read_at<Quaternion>(p + 8));
		return p + UNPACKED_ROTATION_KEY_ITEM_SIZE;
	}
	case TRIGGER_ITEM: {
		if (!fits(p, TRIGGER_ITEM_SIZE))
			return stop(p);
		// A trigger waits for its own time, unlike the keys, which are read ahead.
		if (t < read_at<float>(p + 6))
			return p;
		// A count of 15 goes to 16 and fills slot 15; at 16 it stays, and slot 15 is overwritten
		// with the newest id.
		_num_triggers = _num_triggers + 1 < MAX_TRIGGERS ? _num_triggers + 1 : MAX_TRIGGERS;
		_triggers[_num_triggers - 1] = IdString32(read_at<uint32_t>(p + 2));
		return p + TRIGGER_ITEM_SIZE;
	}
	case FOOTER_ITEM:
		// Never consumed: it stops every later advance.
		_at_end = true;
		return p;
	default:
		KV_ERROR("Unknown animation stream item.");
		return stop(p);
	}
}

const char* InterleavedAnimationEvaluator::advance(const char* stream, float to)
{
	KV_ASSERT(to >= 0, "");
	_t = to;
	if (_at_end)
		return stream;
	for (;;) {
		const char* next = advance_one(stream, to);
		// An applied item moves the pointer, while a waiting item, the footer and a broken item
		// return it unchanged, so an equal pointer ends the loop.
		if (next == stream)
			return stream;
		stream = next;
	}
}

Vector3 InterleavedAnimationEvaluator::position(unsigned bone) const
{
	KV_DEBUG_ASSERT(bone < _num_bones, "Bone %u of %u.", bone, _num_bones);
	const PosSample* s = bones()[bone].pos;
	KV_ASSERT_TEXT(_t >= s[0].t, "_t >= bone.pos[0].t", "");
	KV_ASSERT_TEXT(_t >= s[1].t, "_t >= bone.pos[1].t", "");
	return sample_window(s, _t, &PosSample::v);
}

Quaternion InterleavedAnimationEvaluator::rotation(unsigned bone) const
{
	KV_DEBUG_ASSERT(bone < _num_bones, "Bone %u of %u.", bone, _num_bones);
	const RotSample* s = bones()[bone].rot;
	KV_ASSERT_TEXT(_t >= s[0].t, "_t >= bone.rot[0].t", "");
	KV_ASSERT_TEXT(_t >= s[1].t, "_t >= bone.rot[1].t", "");
	return sample_window(s, _t, &RotSample::q);
}

InterleavedAnimationEvaluator& InterleavedAnimationEvaluator::operator=(const InterleavedAnimationEvaluator& o)
{
	KV_ASSERT(_num_bones == o._num_bones, "");
	// The copy includes _end and the windows, so the target continues the source's stream, and its
	// caller must take over the source's stream position as well.
	if (this != &o && _num_bones == o._num_bones)
		memcpy(static_cast<void*>(this), &o, interleaved_animation::size(_num_bones));
	return *this;
}

namespace interleaved_animation {

uint64_t size(unsigned num_bones)
{
	// bones() finds the records at this + 1, so both sizes must be multiples of 16 to keep the
	// records on the block's alignment.
	static_assert(sizeof(InterleavedAnimationEvaluator) % 16 == 0 && sizeof(InterleavedAnimationEvaluator::Bone) % 16 == 0);
	return sizeof(InterleavedAnimationEvaluator) + sizeof(InterleavedAnimationEvaluator::Bone) * static_cast<uint64_t>(num_bones);
}

InterleavedAnimationEvaluator* make(Allocator& allocator, unsigned num_bones, const char* stream_end)
{
	const uint64_t s = size(num_bones);
	KV_ASSERT(s % 16 == 0, "");
	void* p = allocator.allocate(s, 16);
	if (!p)
		return nullptr;
	return new (p) InterleavedAnimationEvaluator(num_bones, stream_end);
}

}  // namespace interleaved_animation

}  // namespace kelvaron
