#pragma once
// The "animation" resource: one clip. A 20-byte header, the clip's beats, then
// an interleaved item stream (a start pose, the keys of every bone and the
// triggers, in the order playback needs them) closed by a footer. The loaded
// bytes are the object and are read in place; items start at any even offset,
// so they are read by copying.

#include "foundation/collection/id_string.h"
#include "foundation/math/quaternion.h"
#include "foundation/math/vector3.h"

#include <cstdint>

namespace kelvaron {

class Allocator;
class InputArchive;
class RenderResourceContext;

struct AnimationResource {
	uint16_t header_identifier;
	uint16_t zero_filler;
	// Animated bones (tracks), at least 1.
	uint32_t num_bones;
	// Seconds.
	float length;
	// Bytes of the whole resource, header included.
	uint32_t size;
	uint32_t num_beats;
};
static_assert(sizeof(AnimationResource) == 20);

struct BeatTime {
	float t;
	IdString32 id;
};
static_assert(sizeof(BeatTime) == 8);

namespace interleaved_animation {

// An item's first u16. The packed keys keep their type in the top two bits and
// the bone and the high bits of the time below.
enum ItemType : unsigned {
	HEADER_ITEM = 0,
	SYNC_ITEM = 1,
	TRIGGER_ITEM = 2,
	FOOTER_ITEM = 3,
	UNPACKED_POSITION_KEY_ITEM = 4,
	UNPACKED_ROTATION_KEY_ITEM = 5,
	UNPACKED_SYNC_ITEM = 6,
	POSITION_KEY_ITEM = 0x8000,
	ROTATION_KEY_ITEM = 0xC000,
};

// Bytes of each item, its type word included.
constexpr unsigned TRIGGER_ITEM_SIZE = 10;
constexpr unsigned FOOTER_ITEM_SIZE = 2;
constexpr unsigned UNPACKED_POSITION_KEY_ITEM_SIZE = 20;
constexpr unsigned UNPACKED_ROTATION_KEY_ITEM_SIZE = 24;
constexpr unsigned POSITION_KEY_ITEM_SIZE = 10;
constexpr unsigned ROTATION_KEY_ITEM_SIZE = 8;
constexpr unsigned PACKED_BONE_SIZE = 10;
constexpr unsigned UNPACKED_BONE_SIZE = 28;
// The largest bone index a packed key can name.
constexpr unsigned MAX_PACKED_BONE = 1023;

// The item type of the word w.
inline unsigned item_type(uint16_t w) { return (w & 0xC000u) ? (w & 0xC000u) : w; }
// The bone of a packed key word.
inline unsigned packed_bone(uint16_t w) { return (w >> 4) & 0x3FFu; }

// The bytes of a sync item of either kind for num_bones bones; 0 for any other type.
uint64_t sync_item_size(unsigned type, uint64_t num_bones);

// Packed positions cover -10 to +10 per axis in steps of 20/65534.
Vector3 decode_position(uint16_t x, uint16_t y, uint16_t z);
// Smallest-three: the two low bits name the omitted component, which is the
// non-negative root that makes the quaternion unit length.
Quaternion decode_rotation(uint32_t data);

struct HeaderData {
	const BeatTime* beats;
	// The sync item, where playback starts and restarts.
	const char* reset_point;
};
HeaderData parse_header(const AnimationResource* data);

// Beat queries: a zeroed BeatTime when none qualifies. A looping clip also
// measures its first beat against t - length and its last against t + length;
// the answer is the beat as stored.
BeatTime closest_beat(const AnimationResource* resource, float t, bool loop);
// The first beat at or after t; with loop, past the last beat the first one.
BeatTime next_beat(const AnimationResource* resource, float t, bool loop);
// The same among the beats named id, looking at most at every beat once.
BeatTime next_beat(const AnimationResource* resource, IdString32 id, float t, bool loop);

}  // namespace interleaved_animation

namespace animation_resource {

// What is wrong with size bytes as a clip, or null when they hold a whole one:
// a header of at least one bone and a finite length, beats inside the data, a
// sync item at the reset point, then items of known types, each inside the
// clip's size and naming one of its bones, up to a footer.
const char* check(const void* data, uint64_t size);

// A resource that fails the check is reported and replaced by a clip of one
// bone at rest, so that no reader goes past the data.
void* load(void* user_data, const IdString64& name, InputArchive& archive, Allocator& allocator,
           RenderResourceContext* rrc);
void destroy(void* user_data, void* resource, Allocator& allocator, RenderResourceContext* rrc);

}  // namespace animation_resource

}  // namespace kelvaron
