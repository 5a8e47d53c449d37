#pragma once
// A world's named vector fields (vector_field.h): particles ask for samples
// of them, physics takes them as wind, scripts add and change their effects.
// One field of them can be drawn for debugging as moving tracer lines.

#include "engine/vector_field/vector_field.h"
#include "foundation/collection/array.h"
#include "foundation/collection/id_string.h"
#include "foundation/math/vector3.h"
#include "foundation/memory/trace_allocator.h"

#include <cstdint>

namespace kelvaron {

class LineObject;
class LineObjectDrawer;
class StateReflectionStream;
struct Matrix4x4;

class VectorFields {
public:
	// Shared by every world's fields; the "vector_field" console command sets them.
	struct DebugDrawOptions {
		// The field drawn; none when empty.
		IdString32 field;
		uint32_t color = 0xFFFFFF00u;
		unsigned count = 20000;
		// Seconds in which every tracer point is replaced once.
		float lifetime = 2.0f;
		// Half extents of the box the points are seeded in; its x is also how
		// far in front of the camera the box lies.
		Vector3 box = {10.0f, 10.0f, 2.0f};
		float length = 0.05f;
	};
	static DebugDrawOptions debug_draw_options;

	// The set on `a`; its fields, effects and programs on a trace allocator of
	// their own over the default allocator, so that they are counted apart.
	static VectorFields* make_new(Allocator& a, LineObjectDrawer& drawer);
	static void make_delete(Allocator& a, VectorFields* fields);

	// The set's own allocator serves the fields, whatever allocator holds the set.
	VectorFields(Allocator& a, LineObjectDrawer& drawer);
	~VectorFields();

	// A new empty field; the name must not be in use.
	VectorField* add(IdString32 name);
	// The name must be in use; the field is destroyed.
	void remove(IdString32 name);
	// Null when no field has the name.
	VectorField* find(IdString32 name);
	// Whether p is one of the fields: what a pointer from outside (a script's
	// value) must pass before anything reads it.
	bool holds(const void* p) const;
	void update(float dt);
	void debug_draw(const Matrix4x4& camera, StateReflectionStream& srs);

	// The tracer points replaced per draw: the budget over the lifetime.
	static unsigned num_seeds(float dt, const DebugDrawOptions& options);
	unsigned num_fields() const { return _fields.size(); }

	VectorFields(const VectorFields&) = delete;
	VectorFields& operator=(const VectorFields&) = delete;

private:
	struct Field {
		IdString32 name;
		VectorField* data;
	};
	Field* find_internal(IdString32 name);

	TraceAllocator _allocator;
	Array<Field> _fields;
	float _dt;
	LineObjectDrawer& _line_drawer;
	LineObject* _debug_lines;
};

}  // namespace kelvaron
