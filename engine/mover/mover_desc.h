#pragma once
// The description of a character mover in a unit resource: a 28-byte record.

#include "foundation/collection/id_string.h"

namespace kelvaron {

class InputArchive;

struct MoverDesc {
	static constexpr unsigned RECORD_BYTES = 28;
	static constexpr unsigned NO_EVENT = 0xFFFFFFFFu;

	IdString32 _name;
	// From the foot to the top of the capsule.
	float _height = 2.0f;
	float _radius = 0.5f;
	// A collision filter of the physics properties.
	IdString32 _collision_filter;
	// Cosine of the steepest walkable slope.
	float _slope_limit = 0.707f;
	// Unit flow events, node << 16 | event.
	unsigned _on_actor_hit = NO_EVENT;
	unsigned _on_mover_hit = NO_EVENT;

	template <class Archive>
	void serialize(Archive& a)
	{
		a & _name & _height & _radius & _collision_filter & _slope_limit & _on_actor_hit & _on_mover_hit;
	}
};

}  // namespace kelvaron
