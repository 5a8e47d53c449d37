/*
 * Builds an animation by appending tagged items to one buffer and beats to another, which bytes()
 * joins behind a 20-byte header. Items stay in call order, while beats may be added at any point.
 * animation_from_tracks drives the writer: the start pose comes first, then keys and triggers
 * sorted by when a reader needs them, then the footer. Packed items squeeze values into fixed
 * ranges; unpacked ones store plain floats.
 */
#include "tools/datagen/animation_writer.h"

#include <algorithm>
#include <cmath>

namespace datagen {

namespace animation_writer_internal {

// Bits 4 to 13 hold the bone, bits 0 to 3 the top of a 20-bit time, which leaves bits 14 and 15 to
// the type. Bone 3 at 70000 ms gives 0x31 here, and the caller writes the remaining 0x1170 as the
// next word. Bones above 1023 and times from 1048576 ms wrap.
uint16_t packed_word(uint16_t type, uint32_t bone, uint32_t ms)
{
	return static_cast<uint16_t>(type | ((bone & 0x3FFu) << 4) | ((ms >> 16) & 0xFu));
}

// Maps -0.75..0.75 to 10 bits, with 0 at 512. The range suffices because a component of a unit
// quaternion that is not the largest stays within 0.7072; 0.75 itself would give 1024, hence the
// clamp.
uint32_t pack_small(float v)
{
	const float n = std::round((v + 0.75f) * 1024.0f / 1.5f);
	return static_cast<uint32_t>(std::clamp(n, 0.0f, 1023.0f));
}

uint32_t to_ms(float t) { return static_cast<uint32_t>(std::lround(std::max(0.0f, t) * 1000.0f)); }

// An encoded key or trigger waiting to be sorted by need, the time in seconds by which it must be
// in the stream.
struct Item {
	float need;
	unsigned order;
	Bytes bytes;
};

}  // namespace animation_writer_internal

using namespace animation_writer_internal;

// Maps -10..10 to 0..65534, so that 0 falls exactly on 32767; values outside are clamped.
uint16_t pack_position_component(float v)
{
	const float u = std::round((v + 10.0f) / 20.0f * 65534.0f);
	return static_cast<uint16_t>(std::clamp(u, 0.0f, 65535.0f));
}

// Drops the largest component and keeps its index in the low two bits; the other three follow
// cyclically, 10 bits each. The identity (0, 0, 0, 1) becomes 0x80200803. Expects a unit
// quaternion, as nothing is normalized here.
uint32_t pack_rotation(const Float4& q_in)
{
	Float4 q = q_in;
	unsigned largest = 0;
	for (unsigned i = 1; i < 4; ++i)
		if (std::fabs(q[i]) > std::fabs(q[largest]))
			largest = i;
	// The decoder makes the left-out component non-negative: q and -q are one rotation.
	if (q[largest] < 0)
		for (float& v : q)
			v = -v;
	return largest | pack_small(q[(largest + 1) % 4]) << 2 | pack_small(q[(largest + 2) % 4]) << 12 |
	       pack_small(q[(largest + 3) % 4]) << 22;
}

AnimationWriter& AnimationWriter::beat(float t, uint32_t id)
{
	put_f32(_beats, t);
	put_u32(_beats, id);
	++_num_beats;
	return *this;
}

// No bone count is written, so the list must be as long as the header's bone count for the item's
// end to be found.
AnimationWriter& AnimationWriter::packed_sync(const std::vector<PackedBone>& bones)
{
	put_u16(_items, ANIMATION_SYNC_ITEM);
	for (const PackedBone& b : bones) {
		for (uint16_t v : b.position)
			put_u16(_items, v);
		put_u32(_items, b.rotation);
	}
	return *this;
}

AnimationWriter& AnimationWriter::unpacked_sync(const std::vector<Bone>& bones)
{
	put_u16(_items, ANIMATION_UNPACKED_SYNC_ITEM);
	for (const Bone& b : bones) {
		for (float v : b.position)
			put_f32(_items, v);
		for (float v : b.rotation)
			put_f32(_items, v);
	}
	return *this;
}

AnimationWriter& AnimationWriter::packed_position_key(uint32_t bone, uint32_t ms,
                                                      const std::array<uint16_t, 3>& position)
{
	put_u16(_items, packed_word(ANIMATION_POSITION_KEY_ITEM, bone, ms));
	put_u16(_items, static_cast<uint16_t>(ms & 0xFFFFu));
	for (uint16_t v : position)
		put_u16(_items, v);
	return *this;
}

AnimationWriter& AnimationWriter::packed_rotation_key(uint32_t bone, uint32_t ms, uint32_t rotation)
{
	put_u16(_items, packed_word(ANIMATION_ROTATION_KEY_ITEM, bone, ms));
	put_u16(_items, static_cast<uint16_t>(ms & 0xFFFFu));
	put_u32(_items, rotation);
	return *this;
}

AnimationWriter& AnimationWriter::position_key(uint16_t bone, float t, const Float3& position)
{
	put_u16(_items, ANIMATION_UNPACKED_POSITION_KEY_ITEM);
	put_u16(_items, bone);
	put_f32(_items, t);
	for (float v : position)
		put_f32(_items, v);
	return *this;
}

AnimationWriter& AnimationWriter::rotation_key(uint16_t bone, float t, const Float4& rotation)
{
	put_u16(_items, ANIMATION_UNPACKED_ROTATION_KEY_ITEM);
	put_u16(_items, bone);
	put_f32(_items, t);
	for (float v : rotation)
		put_f32(_items, v);
	return *this;
}

AnimationWriter& AnimationWriter::trigger(uint32_t id, float t)
{
	put_u16(_items, ANIMATION_TRIGGER_ITEM);
	put_u32(_items, id);
	put_f32(_items, t);
	return *this;
}

// Must be called last, since bytes() does not add it.
AnimationWriter& AnimationWriter::footer()
{
	put_u16(_items, ANIMATION_FOOTER_ITEM);
	return *this;
}

AnimationWriter& AnimationWriter::raw(const Bytes& bytes)
{
	put_bytes(_items, bytes);
	return *this;
}

Bytes AnimationWriter::bytes() const
{
	Bytes out;
	// Counts the header too: 2 + 2 + 4 + 4 + 4 + 4 = 20 bytes.
	const size_t total = 20 + _beats.size() + _items.size();
	put_u16(out, _header_identifier);
	put_u16(out, 0);
	put_u32(out, _num_bones);
	put_f32(out, _length);
	put_u32(out, _size_set ? _size_field : static_cast<uint32_t>(total));
	put_u32(out, _num_beats);
	put_bytes(out, _beats);
	put_bytes(out, _items);
	return out;
}

Bytes animation_from_tracks(float length, const std::vector<AnimationTrack>& tracks, bool packed,
                            const std::vector<AnimationTrigger>& triggers, const std::vector<AnimationBeat>& beats)
{
	AnimationWriter w(static_cast<uint32_t>(tracks.size()), length);
	for (const AnimationBeat& b : beats)
		w.beat(b.t, b.name);
	if (packed) {
		std::vector<AnimationWriter::PackedBone> start;
		for (const AnimationTrack& t : tracks)
			start.push_back({{pack_position_component(t.start_position[0]), pack_position_component(t.start_position[1]),
			                  pack_position_component(t.start_position[2])},
			                 pack_rotation(t.start_rotation)});
		w.packed_sync(start);
	} else {
		std::vector<AnimationWriter::Bone> start;
		for (const AnimationTrack& t : tracks)
			start.push_back({t.start_position, t.start_rotation});
		w.unpacked_sync(start);
	}

	std::vector<Item> items;
	unsigned order = 0;
	// The time a reader sees for a key written at t.
	auto stored = [packed](float t) { return packed ? static_cast<float>(to_ms(t)) * 0.001f : t; };
	// A key is due when the key two places before it is reached, which keeps the next key loaded
	// ahead. Keys at 0.5, 1 and 1.5 s are due at 0, 0 and 0.5 s. Relies on each track listing its
	// keys in time order.
	auto need = [&](const std::vector<float>& times, size_t k) {
		// Key k + 1 of the track, the start pose being key 0.
		return k < 2 ? 0.0f : stored(times[k - 2]);
	};
	for (size_t bone = 0; bone < tracks.size(); ++bone) {
		const AnimationTrack& track = tracks[bone];
		std::vector<float> times;
		for (const auto& [t, v] : track.positions)
			times.push_back(t);
		for (size_t k = 0; k < track.positions.size(); ++k) {
			AnimationWriter one(0, 0.0f);
			const auto& [t, v] = track.positions[k];
			if (packed)
				one.packed_position_key(static_cast<uint32_t>(bone), to_ms(t),
				                        {pack_position_component(v[0]), pack_position_component(v[1]),
				                         pack_position_component(v[2])});
			else
				one.position_key(static_cast<uint16_t>(bone), t, v);
			Bytes b = one.bytes();
			// The scratch writer has no beats, so its item starts right after the 20-byte header,
			// which is cut off here.
			items.push_back({need(times, k), order++, Bytes(b.begin() + 20, b.end())});
		}
		times.clear();
		for (const auto& [t, q] : track.rotations)
			times.push_back(t);
		for (size_t k = 0; k < track.rotations.size(); ++k) {
			AnimationWriter one(0, 0.0f);
			const auto& [t, q] = track.rotations[k];
			if (packed)
				one.packed_rotation_key(static_cast<uint32_t>(bone), to_ms(t), pack_rotation(q));
			else
				one.rotation_key(static_cast<uint16_t>(bone), t, q);
			Bytes b = one.bytes();
			items.push_back({need(times, k), order++, Bytes(b.begin() + 20, b.end())});
		}
	}
	for (const AnimationTrigger& tr : triggers) {
		AnimationWriter one(0, 0.0f);
		one.trigger(tr.name, tr.t);
		Bytes b = one.bytes();
		// A trigger is due at its own time, not ahead of it as keys are.
		items.push_back({tr.t, order++, Bytes(b.begin() + 20, b.end())});
	}
	// Stability matters: the first two keys of a track are both due at 0 and must keep their
	// order. On other ties, lower bones come first, positions precede rotations, and triggers
	// follow the keys.
	std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.need < b.need; });
	for (const Item& item : items)
		w.raw(item.bytes);
	w.footer();
	return w.bytes();
}

}  // namespace datagen
