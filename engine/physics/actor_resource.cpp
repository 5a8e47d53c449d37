#include "engine/physics/actor_resource.h"

#include "foundation/error/error.h"
#include "foundation/io/input_archive.h"

namespace kelvaron {

ActorDesc ActorResource::make_actor_desc() const
{
	ActorDesc d;
	d.name = _name;
	d.dynamic = is_dynamic();
	d.kinematic = (_flags & KINEMATIC) != 0;
	d.collision = (_flags & NO_COLLISION) == 0;
	d.shapes = _shapes.begin();
	d.num_shapes = _shapes.size();
	return d;
}

void ActorResource::serialize(InputArchive& a)
{
	unsigned n = 0;
	a & _name & _node & _flags & n;
	if (!a.check_count(n, SHAPE_BYTES)) {
		_broken = true;
		return;
	}
	_shapes.resize(n);
	for (ActorShape& s : _shapes) {
		Vector3 position;
		a & s.type & s.radius & s.half_height & s.half_extents & position;
		KV_ASSERT(s.type < ActorShape::NUM_TYPES, "Unknown actor shape kind %u", s.type);
		if (s.type >= ActorShape::NUM_TYPES) {
			_shapes.resize(0);
			_broken = true;
			return;
		}
		s.local = matrix4x4_identity();
		set_translation(s.local, position);
	}
}

}  // namespace kelvaron
