#pragma once
// Writer of "animation" resources (one clip): a 20-byte header {u16 0, u16 0,
// u32 bones, f32 length, u32 size, u32 beats}, the beats {f32 time, u32 id},
// then the item stream: a sync item with the start pose, key and trigger items
// in the order playback needs them, and a footer.
//
// Items, each starting with a u16 word:
//   1 sync: per bone 3 x u16 packed position and a u32 packed rotation
//   2 trigger: u32 id, f32 time
//   3 footer
//   4 unpacked position key: u16 bone, f32 time, 3 x f32
//   5 unpacked rotation key: u16 bone, f32 time, 4 x f32 (x, y, z, w)
//   6 unpacked sync: per bone 3 x f32 and 4 x f32
//   packed keys: word = type (0x8000 position, 0xC000 rotation) | bone << 4 |
//   bits 19..16 of the time in milliseconds; then the low 16 bits of the time
//   and 3 x u16 (position) or a u32 (rotation).
// Packed positions: u = (v + 10) / 20 * 65534. Packed rotations leave out
// their largest component (index in bits 1..0, made non-negative) and keep the
// other three, in order after it, as n = (v + 0.75) * 1024 / 1.5 in bits
// 11..2, 21..12 and 31..22.

#include "tools/datagen/bytes.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace datagen {

using Float3 = std::array<float, 3>;
using Float4 = std::array<float, 4>;

constexpr uint16_t ANIMATION_SYNC_ITEM = 1;
constexpr uint16_t ANIMATION_TRIGGER_ITEM = 2;
constexpr uint16_t ANIMATION_FOOTER_ITEM = 3;
constexpr uint16_t ANIMATION_UNPACKED_POSITION_KEY_ITEM = 4;
constexpr uint16_t ANIMATION_UNPACKED_ROTATION_KEY_ITEM = 5;
constexpr uint16_t ANIMATION_UNPACKED_SYNC_ITEM = 6;
constexpr uint16_t ANIMATION_POSITION_KEY_ITEM = 0x8000;
constexpr uint16_t ANIMATION_ROTATION_KEY_ITEM = 0xC000;

// The nearest packed value of a position component in [-10, 10].
uint16_t pack_position_component(float v);
// The smallest-three code of a unit quaternion.
uint32_t pack_rotation(const Float4& q);

// Writes the items in the order they are given, so tests can also write them
// out of order, past the size or without a footer.
class AnimationWriter {
public:
	AnimationWriter(uint32_t num_bones, float length) : _num_bones(num_bones), _length(length) {}

	AnimationWriter& beat(float t, std::string_view name) { return beat(t, id32(name)); }
	AnimationWriter& beat(float t, uint32_t id);

	// Start poses, one entry per bone; the packed form takes the packed values.
	struct PackedBone {
		std::array<uint16_t, 3> position;
		uint32_t rotation;
	};
	AnimationWriter& packed_sync(const std::vector<PackedBone>& bones);
	struct Bone {
		Float3 position;
		Float4 rotation;
	};
	AnimationWriter& unpacked_sync(const std::vector<Bone>& bones);

	AnimationWriter& packed_position_key(uint32_t bone, uint32_t ms, const std::array<uint16_t, 3>& position);
	AnimationWriter& packed_rotation_key(uint32_t bone, uint32_t ms, uint32_t rotation);
	AnimationWriter& position_key(uint16_t bone, float t, const Float3& position);
	AnimationWriter& rotation_key(uint16_t bone, float t, const Float4& rotation);
	AnimationWriter& trigger(uint32_t id, float t);
	AnimationWriter& trigger(std::string_view name, float t) { return trigger(id32(name), t); }
	AnimationWriter& footer();
	// Any bytes, for items a reader must refuse.
	AnimationWriter& raw(const Bytes& bytes);

	// Knobs for broken headers.
	AnimationWriter& header_identifier(uint16_t v)
	{
		_header_identifier = v;
		return *this;
	}
	// Written in place of the real size.
	AnimationWriter& size_field(uint32_t v)
	{
		_size_field = v;
		_size_set = true;
		return *this;
	}

	Bytes bytes() const;

private:
	uint32_t _num_bones;
	float _length;
	uint16_t _header_identifier = 0;
	uint32_t _size_field = 0;
	bool _size_set = false;
	Bytes _beats;
	Bytes _items;
	uint32_t _num_beats = 0;
};

// A clip from its tracks, with the items sorted as playback needs them: key k
// of a track (the start pose counting as key 0) is needed at time 0 for k of 1
// and 2 and at the time of key k - 2 after that; a trigger at its own time.
struct AnimationTrack {
	Float3 start_position = {0, 0, 0};
	Float4 start_rotation = {0, 0, 0, 1};
	// Keys in ascending time.
	std::vector<std::pair<float, Float3>> positions;
	std::vector<std::pair<float, Float4>> rotations;
};
struct AnimationTrigger {
	std::string name;
	float t;
};
struct AnimationBeat {
	std::string name;
	float t;
};
// `packed` writes the packed sync item and packed keys (key times rounded to
// whole milliseconds), otherwise the unpacked ones.
Bytes animation_from_tracks(float length, const std::vector<AnimationTrack>& tracks, bool packed,
                            const std::vector<AnimationTrigger>& triggers = {},
                            const std::vector<AnimationBeat>& beats = {});

}  // namespace datagen
