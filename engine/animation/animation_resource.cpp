/*
 * Checks, loads and reads clips stored as one block: a header, beats, a sync item sized by the
 * bone count, then keys and triggers up to a footer. check walks that chain at load, and load
 * passes resting_clip along as the replacement for a refused block. parse_header and the beat
 * searches then follow the header's counts without testing bounds themselves.
 */
#include "engine/animation/animation_resource.h"

#include "foundation/error/error.h"
#include "foundation/error/error_context.h"
#include "foundation/memory/allocator.h"
#include "foundation/resource/checked_resource.h"

#include <cfloat>
#include <cmath>
#include <cstring>

namespace kelvaron {

namespace animation_resource_internal {

// Copies instead of casting, because stream items may lie at unaligned addresses.
template <class T>
T read(const char* p)
{
	T v;
	memcpy(&v, p, sizeof(T));
	return v;
}

BeatTime beat(const AnimationResource* r, unsigned i)
{
	return read<BeatTime>(reinterpret_cast<const char*>(r) + sizeof(AnimationResource) + 8 * static_cast<uint64_t>(i));
}

// The bytes of the item at p, whose type word is w, or 0 for a word that is no
// item of the stream.
unsigned item_size(uint16_t w)
{
	using namespace interleaved_animation;
	// Sync items have no case here: their size depends on the bone count, and check measures the
	// one that starts the stream with sync_item_size.
	switch (item_type(w)) {
	case TRIGGER_ITEM: return TRIGGER_ITEM_SIZE;
	case FOOTER_ITEM: return FOOTER_ITEM_SIZE;
	case UNPACKED_POSITION_KEY_ITEM: return UNPACKED_POSITION_KEY_ITEM_SIZE;
	case UNPACKED_ROTATION_KEY_ITEM: return UNPACKED_ROTATION_KEY_ITEM_SIZE;
	case POSITION_KEY_ITEM: return POSITION_KEY_ITEM_SIZE;
	case ROTATION_KEY_ITEM: return ROTATION_KEY_ITEM_SIZE;
	default: return 0;
	}
}

// A clip of one bone at rest, one second long, without beats, standing in for
// a refused one: an unpacked sync item of the identity and a footer.
void* resting_clip(Allocator& allocator)
{
	constexpr unsigned size = sizeof(AnimationResource) + 2 + interleaved_animation::UNPACKED_BONE_SIZE + 2;
	char* block = static_cast<char*>(allocator.allocate(size, 8));
	memset(block, 0, size);
	const AnimationResource header = {interleaved_animation::HEADER_ITEM, 0, 1, 1.0f, size, 0};
	memcpy(block, &header, sizeof(header));
	char* p = block + sizeof(header);
	const uint16_t sync = interleaved_animation::UNPACKED_SYNC_ITEM;
	memcpy(p, &sync, 2);
	const float w = 1.0f;
	// Skips three position floats and x, y, z, which the memset left at 0; w at 1 makes the
	// rotation the identity.
	memcpy(p + 2 + 12 + 12, &w, 4);
	const uint16_t footer = interleaved_animation::FOOTER_ITEM;
	memcpy(p + 2 + interleaved_animation::UNPACKED_BONE_SIZE, &footer, 2);
	return block;
}

}  // namespace animation_resource_internal

using namespace animation_resource_internal;

namespace interleaved_animation {

// A real sync item has at least its 2-byte word, so 0 can only mean that the type is none.
uint64_t sync_item_size(unsigned type, uint64_t num_bones)
{
	if (type == SYNC_ITEM)
		return 2 + PACKED_BONE_SIZE * num_bones;
	if (type == UNPACKED_SYNC_ITEM)
		return 2 + UNPACKED_BONE_SIZE * num_bones;
	return 0;
}

Vector3 decode_position(uint16_t x, uint16_t y, uint16_t z)
{
	constexpr float PACK_MIN = -10.0f;
	constexpr float PACK_MAX = 10.0f;
	// 65534, not 65535: the middle value 32767 lands on 0 (up to rounding).
	constexpr float RANGE = 65534.0f;
	// One step is about 0.0003: 0 gives -10, 65534 gives 10, and 65535 lands one step above.
	const float step = (PACK_MAX - PACK_MIN) / RANGE;
	return {x * step + PACK_MIN, y * step + PACK_MIN, z * step + PACK_MIN};
}

// The low two bits name the component left out, and three 10-bit fields hold the ones after it,
// wrapping round: with 2 left out, they go to 3, 0 and 1. A field of 0 is -0.75 and 512 is exactly
// 0. The missing one is rebuilt from unit length and is never negative, which loses nothing since
// q and -q are the same rotation.
Quaternion decode_rotation(uint32_t data)
{
	const unsigned omitted = data & 3u;
	auto component = [](uint32_t n) { return static_cast<float>(n & 0x3FFu) * 0.00146484375f - 0.75f; };
	const float a = component(data >> 2);
	const float b = component(data >> 12);
	const float c = component(data >> 22);
	// Quantisation can push the sum of squares past 1; the root is then 0, not NaN.
	const float rest = 1.0f - a * a - b * b - c * c;
	Quaternion q;
	element(q, omitted) = std::sqrt(rest > 0.0f ? rest : 0.0f);
	element(q, (omitted + 1) & 3u) = a;
	element(q, (omitted + 2) & 3u) = b;
	element(q, (omitted + 3) & 3u) = c;
	return q;
}

HeaderData parse_header(const AnimationResource* data)
{
	KV_ASSERT(data->header_identifier == HEADER_ITEM, "");
	const char* beats = reinterpret_cast<const char*>(data) + sizeof(AnimationResource);
	return {reinterpret_cast<const BeatTime*>(beats), beats + 8 * static_cast<uint64_t>(data->num_beats)};
}

BeatTime closest_beat(const AnimationResource* resource, float t, bool loop)
{
	float best = FLT_MAX;
	BeatTime result = {0.0f, IdString32()};
	const unsigned n = resource->num_beats;
	for (unsigned i = 0; i < n; ++i) {
		const BeatTime b = beat(resource, i);
		const float d = std::fabs(b.t - t);
		if (d < best) {
			best = d;
			result = b;
		}
	}
	if (loop && n > 0) {
		// The first beat of the next pass and the last beat of the previous one.
		const BeatTime first = beat(resource, 0);
		// With a length of 1 and t at 0.9, a first beat at 0.05 is 0.15 away; with t at 0.05, a
		// last beat at 0.95 is 0.1 away.
		const float d_first = std::fabs(first.t - (t - resource->length));
		if (d_first < best) {
			best = d_first;
			result = first;
		}
		const BeatTime last = beat(resource, n - 1);
		if (std::fabs(last.t - (t + resource->length)) < best)
			result = last;
	}
	return result;
}

// Takes the first beat at or after t in stored order, so beats must be sorted by time. A wrapped
// result keeps its own time, which is then less than t.
BeatTime next_beat(const AnimationResource* resource, float t, bool loop)
{
	const unsigned n = resource->num_beats;
	for (unsigned i = 0; i < n; ++i) {
		const BeatTime b = beat(resource, i);
		if (t <= b.t)
			return b;
	}
	if (loop && n > 0)
		return beat(resource, 0);
	return {0.0f, IdString32()};
}

// Starts at the first beat at or after t and looks at no more than n beats, so a looping search
// sees each once. With beats A at 0.2 and B at 0.6, a search for A from 0.5 starts at B and wraps
// to A; without loop it finds nothing.
BeatTime next_beat(const AnimationResource* resource, IdString32 id, float t, bool loop)
{
	const unsigned n = resource->num_beats;
	unsigned i = 0;
	while (i < n && !(t <= beat(resource, i).t))
		++i;
	for (unsigned step = 0; step < n; ++step, ++i) {
		if (i == n) {
			if (!loop)
				break;
			i = 0;
		}
		const BeatTime b = beat(resource, i);
		if (b.id == id)
			return b;
	}
	return {0.0f, IdString32()};
}

}  // namespace interleaved_animation

namespace animation_resource {

const char* check(const void* data, uint64_t size)
{
	using namespace interleaved_animation;
	const char* base = static_cast<const char*>(data);
	if (size < sizeof(AnimationResource))
		return "cut short before the end of its header";
	const AnimationResource h = read<AnimationResource>(base);
	if (h.header_identifier != HEADER_ITEM)
		return "its first word is not the header item";
	// The field may be less than the data, and the walk below stops at the field, because players
	// take it as the clip's end.
	if (h.size < sizeof(AnimationResource) || h.size > size)
		return "its size field does not match the data";
	if (h.num_bones == 0)
		return "it animates no bones";
	if (!std::isfinite(h.length) || h.length < 0.0f)
		return "its length is not a finite number of seconds";
	// Both counts are 32-bit: no sum below overflows 64 bits.
	const uint64_t end = h.size;
	uint64_t at = sizeof(AnimationResource) + 8 * static_cast<uint64_t>(h.num_beats);
	if (at + 2 > end)
		return "beats past the end of the clip";
	const uint64_t sync = sync_item_size(read<uint16_t>(base + at), h.num_bones);
	if (sync == 0)
		return "no sync item at the start of its stream";
	if (at + sync > end)
		return "sync item past the end of the clip";
	at += sync;
	for (;;) {
		if (at + 2 > end)
			return "no footer item before the end of the clip";
		const uint16_t w = read<uint16_t>(base + at);
		const unsigned type = item_type(w);
		// Nothing after the first footer is looked at.
		if (type == FOOTER_ITEM)
			return nullptr;
		const unsigned n = item_size(w);
		if (n == 0)
			return "an item of unknown type in its stream";
		// Must precede the bone test, which reads an unpacked key's bone from behind its type
		// word.
		if (at + n > end)
			return "an item past the end of the clip";
		// Triggers keep bone 0, which passes because a clip without bones was refused above.
		unsigned bone = 0;
		if (type == POSITION_KEY_ITEM || type == ROTATION_KEY_ITEM)
			bone = packed_bone(w);
		else if (type == UNPACKED_POSITION_KEY_ITEM || type == UNPACKED_ROTATION_KEY_ITEM)
			bone = read<uint16_t>(base + at + 2);
		if (bone >= h.num_bones)
			return "a key of a bone the clip does not have";
		// n is at least 1 here, so the walk always ends.
		at += n;
	}
}

void* load(void*, const IdString64& name, InputArchive& archive, Allocator& allocator, RenderResourceContext*)
{
	ErrorContext ec("When loading animation:", name);
	return load_checked_resource({"Animation resource refused", 8, check, resting_clip}, archive, allocator);
}

// A clip holds no pointers to other allocations, so giving back its block is enough.
void destroy(void*, void* resource, Allocator& allocator, RenderResourceContext*) { allocator.deallocate(resource); }

}  // namespace animation_resource

}  // namespace kelvaron
