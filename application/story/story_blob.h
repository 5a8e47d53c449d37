#pragma once
// The story blob: a level's timeline of curves that animate its units' nodes
// and properties, and the named events it fires, as compiled data stores it.

#include <cstddef>

namespace kelvaron::story {

constexpr unsigned VERSION = 4;

namespace TargetTypes {
enum Enum : unsigned { UNIT_NODE = 0, UNIT_PROPERTY = 1 };
}
namespace CurveTypes {
enum Enum : unsigned { LINEAR = 0, QUATERNION = 1, CUBIC = 2 };
}
namespace LoopMode {
enum Enum : unsigned { NONE = 0, LOOP = 1, PING_PONG = 2 };
}

// The channel of a node that a node curve drives.
enum NodeParameter : unsigned {
	POSITION_X = 0,
	POSITION_Y,
	POSITION_Z,
	SCALE_X,
	SCALE_Y,
	SCALE_Z,
	ROTATION_X,
	ROTATION_Y,
	ROTATION_Z,
	ROTATION_QUATERNION
};

struct StoryBlobHeader {
	unsigned version;
	unsigned num_curves;
	unsigned num_events;
	unsigned events_offset;
	float start;
	float end;
};
static_assert(sizeof(StoryBlobHeader) == 24);

struct UnitNodeTarget {
	unsigned node_name;  // 0: the unit's root node
	unsigned parameter;  // the channel the curve drives
};

struct UnitPropertyTarget {
	unsigned keys[8];  // ended by a 0 key when shorter
	unsigned zero_terminator;
};

struct Target {
	unsigned type;
	unsigned unit_index;
	union {
		UnitNodeTarget unit_node;
		UnitPropertyTarget unit_property;
	};
};
static_assert(sizeof(Target) == 44);

struct CurveInfo {
	unsigned curve_type;
	unsigned num_keys;
	unsigned value_size;  // floats per key after the key time
	unsigned left_behavior;
	unsigned right_behavior;
};

struct CurveIndexEntry {
	Target target;
	CurveInfo info;
	unsigned first_key_index;  // in floats, from the start of the key area
};
static_assert(sizeof(CurveIndexEntry) == 68);

// An event record; its num_keys firing times follow it.
struct Event {
	unsigned name;
	int current_key;
	unsigned num_keys;
};
static_assert(sizeof(Event) == 12);

// The blob starts with its header; the curve index, key area and event area
// follow it at the offsets the header gives.
struct StoryBlob {
	StoryBlobHeader header;
};

inline const CurveIndexEntry* curve_index(const StoryBlob& b)
{
	return reinterpret_cast<const CurveIndexEntry*>(reinterpret_cast<const char*>(&b) + sizeof(StoryBlobHeader));
}
inline const float* key_area(const StoryBlob& b)
{
	return reinterpret_cast<const float*>(reinterpret_cast<const char*>(&b) + sizeof(StoryBlobHeader) +
	                                      sizeof(CurveIndexEntry) * b.header.num_curves);
}
inline const char* event_area(const StoryBlob& b) { return reinterpret_cast<const char*>(&b) + b.header.events_offset; }
inline unsigned event_record_size(const Event& e) { return sizeof(Event) + 4 * e.num_keys; }
inline const float* event_keys(const Event& e) { return reinterpret_cast<const float*>(&e + 1); }
inline float* event_keys(Event& e) { return reinterpret_cast<float*>(&e + 1); }
// Bytes of the event area, found by walking its records.
unsigned event_area_size(const StoryBlob& b);

// Checks a blob from compiled data before anything plays it: null when it is
// sound, else why not. A sound blob is 4-byte aligned, of this version, has
// its curve index, every curve's keys and every event inside its `size`
// bytes, curve types whose key size fits, ascending finite key times, target
// types the write-out knows, property paths that end, and event positions
// that name a key or one of the two ends.
const char* check_blob(const void* data, size_t size);

}  // namespace kelvaron::story
