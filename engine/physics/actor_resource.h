#pragma once
// The template of one physics actor in a unit resource: its name, the node it
// follows, how it moves and its shapes. The physics world makes actors from
// the description it gives.

#include "engine/physics/actor_shape.h"
#include "foundation/collection/array.h"
#include "foundation/collection/id_string.h"

namespace kelvaron {

class InputArchive;

// What the physics world needs to make one actor.
struct ActorDesc {
	IdString32 name;
	bool dynamic = false;
	bool kinematic = false;
	bool collision = true;
	const ActorShape* shapes = nullptr;
	unsigned num_shapes = 0;
};

class ActorResource {
public:
	enum Flags : unsigned { ENABLED = 1, DYNAMIC = 2, KINEMATIC = 4, NO_COLLISION = 8 };
	// Bytes of the fixed part and of one shape in the record.
	static constexpr unsigned RECORD_BYTES = 16;
	static constexpr unsigned SHAPE_BYTES = 36;

	explicit ActorResource(Allocator& a) : _shapes(a) {}

	IdString32 name() const { return _name; }
	IdString32 node() const { return _node; }
	bool is_enabled() const { return (_flags & ENABLED) != 0; }
	bool is_dynamic() const { return (_flags & DYNAMIC) != 0; }
	const Array<ActorShape>& shapes() const { return _shapes; }
	// A record whose shapes could not be read.
	bool broken() const { return _broken; }
	ActorDesc make_actor_desc() const;

	// The physics kit's per-template objects; counted so that bring-in and
	// bring-out can be checked to balance.
	void create_resources() { ++_resource_count; }
	void release_resources() { --_resource_count; }
	int resource_count() const { return _resource_count; }

	// name, node name, flags, shape count; per shape: kind, radius, half height,
	// half extents (3 f32), position (3 f32). A broken count or kind leaves an
	// actor without shapes after the archive's report.
	void serialize(InputArchive& a);

	ActorResource(const ActorResource&) = delete;
	ActorResource& operator=(const ActorResource&) = delete;

private:
	IdString32 _name;
	IdString32 _node;
	unsigned _flags = 0;
	Array<ActorShape> _shapes;
	int _resource_count = 0;
	bool _broken = false;
};

// What an actor template's shapes start as in each actor made from it.
namespace actor_resource {
struct InitialShapeState {
	unsigned num_shapes = 0;
};
}  // namespace actor_resource

}  // namespace kelvaron
