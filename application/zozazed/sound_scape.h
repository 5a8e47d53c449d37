#pragma once
// A world's sound scape: sources that levels and scripts place, each a zozazed
// event with a shape, an activation range, a rule for where the sound is heard
// from and a range of waits between plays. While the listener is within range
// the scape plays the source's event on a zozazed source of its own; at most
// three instances of an event play at once, the farthest moving to a nearer
// source as the listener moves.

#include "foundation/math/matrix4x4.h"
#include "foundation/collection/id_string.h"

#include <cstdint>

namespace kelvaron {

class Allocator;
class ZozazedWorldInterface;

// The sound scape block of a level: u32 num_sources, then the records.
struct SoundScapeResource {
	uint32_t num_sources;
};

class SoundScape {
public:
	enum Shape : uint32_t { SPHERE = 0, BOX = 1 };
	enum Positioning : uint32_t {
		CLOSEST_TO_LISTENER = 0,
		RANDOM_IN_SHAPE = 1,
		RANDOM_AROUND_LISTENER = 2,
		NOT_POSITIONED = 3
	};
	struct SourceState {
		enum Enum : uint32_t { ENABLED = 0, DISABLED_PLAY_OUT = 1, DISABLED_STOP = 2 };
	};
	struct Range {
		float min;
		float max;
	};

	// One source, also the 108-byte record of the level block.
	struct Source {
		IdString32 event;
		Matrix4x4 tm;
		uint32_t shape;
		union {
			float sphere_radius;
			float box_radius[3];
		};
		float range;
		uint32_t positioning;
		Range distance;
		Range wait;
	};

	static constexpr uint32_t NO_SOURCE = 0xFFFFFFFFu;
	static constexpr unsigned RECORD_SIZE = 108;

	virtual ~SoundScape() {}
	// A source id; ids of removed sources are handed out again.
	virtual uint32_t add_source(const Source& source) = 0;
	// An id that is not a live source is refused with a warning.
	virtual void remove_source(uint32_t id) = 0;
	virtual void set_source_state(uint32_t id, SourceState::Enum state) = 0;
	virtual void set_listener(unsigned i, const Vector3& pos) = 0;
	// `enabled`: one flag per record, or null for all enabled. The block must
	// have passed the level check (its records lie inside it).
	virtual uint32_t spawn_resource(const Matrix4x4& level_tm, const SoundScapeResource& ssr, const bool* enabled) = 0;
	virtual void unspawn_resource(uint32_t id) = 0;
	virtual void set_source_state(uint32_t id, unsigned index, SourceState::Enum state) = 0;
	virtual void set_listener_mask(unsigned mask) = 0;
	virtual void update(float dt) = 0;

	static SoundScape* make_new(Allocator& a, ZozazedWorldInterface& world);
	static void make_delete(Allocator& a, SoundScape* scape);
	static unsigned num_sources(const SoundScapeResource& ssr) { return ssr.num_sources; }
	// The record i of the block.
	static Source source(const SoundScapeResource& ssr, unsigned i);
};
static_assert(sizeof(SoundScape::Source) == 108, "a sound scape source is 108 bytes");

}  // namespace kelvaron
