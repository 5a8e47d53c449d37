/*
 * Checks compiled story data and measures its variable-length event area. check_blob takes the
 * header, curve index, curve keys and events in turn and bounds each part before reading it. Each
 * curve goes to check_curve, which gets the expected key size from key_size. The first failed
 * check ends the walk and returns its text; null means that all passed.
 */
#include "application/story/story_blob.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace kelvaron::story {

namespace story_blob_internal {

// Floats in a key after its time; 0 marks an unknown curve type, which check_curve rejects.
unsigned key_size(unsigned curve_type)
{
	switch (curve_type) {
	case CurveTypes::LINEAR: return 1;
	case CurveTypes::QUATERNION: return 4;
	case CurveTypes::CUBIC: return 3;
	default: return 0;
	}
}

const char* check_curve(const CurveIndexEntry& c, const char* keys, uint64_t key_bytes)
{
	if (c.target.type != TargetTypes::UNIT_NODE && c.target.type != TargetTypes::UNIT_PROPERTY)
		return "Story curve with an unknown target type";
	if (c.target.type == TargetTypes::UNIT_PROPERTY && c.target.unit_property.zero_terminator != 0)
		return "Story property path without its ending zero";
	const unsigned value_size = key_size(c.info.curve_type);
	if (value_size == 0)
		return "Unknown curve type.";
	if (c.info.value_size != value_size)
		return "Story curve whose key size does not fit its type";
	const uint64_t stride = value_size + 1;
	// Counted in 64 bits so that a huge key count cannot wrap below the limit. Three cubic keys
	// from float 10 end at (10 + 3 * 4) * 4 = 88 bytes.
	const uint64_t end = (uint64_t(c.first_key_index) + uint64_t(c.info.num_keys) * stride) * 4;
	if (end > key_bytes)
		return "Story curve keys outside the resource";
	float previous = -INFINITY;
	for (unsigned k = 0; k < c.info.num_keys; ++k) {
		float t;
		memcpy(&t, keys + (uint64_t(c.first_key_index) + k * stride) * 4, 4);
		// Equal neighbouring times pass, so evaluation has to cope with segments of zero length.
		if (!std::isfinite(t) || t < previous)
			return "Story curve key times not ascending";
		previous = t;
	}
	return nullptr;
}

}  // namespace story_blob_internal

unsigned event_area_size(const StoryBlob& b)
{
	const char* p = event_area(b);
	const char* start = p;
	// Records vary in length, so each one's key count is needed to find the next.
	for (unsigned i = 0; i < b.header.num_events; ++i)
		p += event_record_size(*reinterpret_cast<const Event*>(p));
	return static_cast<unsigned>(p - start);
}

const char* check_blob(const void* data, size_t size)
{
	using namespace story_blob_internal;
	if (reinterpret_cast<uintptr_t>(data) % 4 != 0)
		return "Story resource not aligned to 4 bytes";
	if (size < sizeof(StoryBlobHeader))
		return "Story resource too small for its header";
	const char* bytes = static_cast<const char*>(data);
	StoryBlobHeader h;
	memcpy(&h, bytes, sizeof(h));
	if (h.version != VERSION)
		return "Bad story resource version";
	const uint64_t keys_at = sizeof(StoryBlobHeader) + uint64_t(h.num_curves) * sizeof(CurveIndexEntry);
	if (keys_at > size)
		return "Story curve index outside the resource";
	const CurveIndexEntry* curves = reinterpret_cast<const CurveIndexEntry*>(bytes + sizeof(StoryBlobHeader));
	for (unsigned i = 0; i < h.num_curves; ++i)
		if (const char* why = check_curve(curves[i], bytes + keys_at, size - keys_at))
			return why;

	if (h.events_offset % 4 != 0 || h.events_offset > size)
		return "Story events outside the resource";
	uint64_t at = h.events_offset;
	for (unsigned i = 0; i < h.num_events; ++i) {
		// at never passes size, so this subtraction cannot wrap; the key check below keeps it so
		// for the next record.
		if (size - at < sizeof(Event))
			return "Story events outside the resource";
		Event e;
		memcpy(&e, bytes + at, sizeof(e));
		if (uint64_t(e.num_keys) * 4 > size - at - sizeof(Event))
			return "Story events outside the resource";
		if (e.current_key < -1 || e.current_key > static_cast<int64_t>(e.num_keys))
			return "Story event position outside its keys";
		at += sizeof(Event) + uint64_t(e.num_keys) * 4;
	}
	return nullptr;
}

}  // namespace kelvaron::story
