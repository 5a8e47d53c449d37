#pragma once
// The kit shapes of one actor in kit order (the order they were created in,
// which the initial shape states index), in a temporary array whose first
// bytes are on the stack.

#include "foundation/collection/vector.h"
#include "foundation/error/error.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "platform/physics/rigid_actor.h"

namespace kelvaron {

class KitShapes {
public:
	explicit KitShapes(const platform::physics::RigidActor& actor)
	    : _ta(memory_globals::thread_pool()), _shapes(_ta)
	{
		_shapes.resize(actor.get_nb_shapes());
		const unsigned num_shapes = actor.get_shapes(_shapes.begin(), _shapes.size());
		KV_ASSERT_TEXT(num_shapes == _shapes.size(), "num_shapes == shapes.size()", "");
		_shapes.resize(num_shapes < _shapes.size() ? num_shapes : _shapes.size());
	}

	unsigned size() const { return _shapes.size(); }
	platform::physics::Shape& operator[](unsigned i) const { return *_shapes[i]; }

	KitShapes(const KitShapes&) = delete;
	KitShapes& operator=(const KitShapes&) = delete;

private:
	TempAllocatorWithStackBuffer<256> _ta;
	Vector<platform::physics::Shape*> _shapes;
};

}  // namespace kelvaron
