#pragma once
// The two halves of a reflected object: the main-thread RenderStateObject that
// writes state packages, the render-side RenderObject that receives them, the
// header that starts every state package, and the render world's lookup of
// render-side objects by handle.

#include "engine/renderer/state_reflection_stream.h"
#include "foundation/utility/script_type_markers.h"

namespace kelvaron {

class RenderResourceContext;

// The first 8 bytes of every state package's payload: whom the package is for.
struct RenderStatePackageHeader {
	unsigned object_type;
	unsigned handle;
};
static_assert(sizeof(RenderStatePackageHeader) == 8);

// Base of every main-thread half. It has a render-side twin once the world
// gives it a handle and points it at the world's interface.
struct RenderStateObject {
	enum : unsigned { NOT_INITIALIZED = 0xFFFFFFFFu };

	RenderStateObject() : _marker(0), render_handle(NOT_INITIALIZED), sri(nullptr) {}
	RenderStateObject(const RenderStateObject&) = default;
	RenderStateObject& operator=(const RenderStateObject&) = default;
	// A kind scripts hold opens with the marker: what the scripts hold of it
	// ends with it, whatever the kind's own destructor did.
	~RenderStateObject() { script_type_markers::clear(_marker); }

	unsigned _marker;
	unsigned render_handle;
	StateReflectionInterface* sri;
};

// Base of every render-side half; `type` is the render object type id the
// render object manager gives each render-side class.
class RenderObject {
public:
	enum : unsigned { NOT_INITIALIZED = 0xFFFFFFFFu };
	using Type = unsigned;

	explicit RenderObject(Type type) : type(type) {}
	virtual ~RenderObject() {}

	// Creates and releases the object's render resources; the base has none.
	virtual void alloc_resources(RenderResourceContext* rrc) {}
	virtual void dealloc_resources(RenderResourceContext* rrc) {}
	// Applies one state package of package type `type`; the base ignores it.
	virtual void update(unsigned type, const RenderStatePackageHeader* header) {}

	unsigned type;
};

// The render world's table of render-side objects, for objects whose packages
// refer to other objects by handle. Both lookups assert on a handle of -1.
class RenderObjectLookup {
public:
	using Handle = unsigned;

	virtual ~RenderObjectLookup() {}
	virtual void* lookup_object(Handle handle) = 0;
	// The index of the object's slot in the render world's object table.
	virtual unsigned lookup_id(Handle handle) = 0;
};

}  // namespace kelvaron
