#pragma once
// A world's named vector fields: each gives a vector at any point as the sum of
// timed effects. Particles ask for samples of them, physics takes them as wind.
//
// Effects come with the vector-language programs that compute them; until then
// a field's one effect is a constant vector everywhere, zero unless set.

#include "foundation/collection/array.h"
#include "foundation/collection/id_string.h"
#include "foundation/math/vector3.h"
#include "foundation/math/vector4i.h"
#include "foundation/memory/trace_allocator.h"

namespace kelvaron {

class LineObjectDrawer;
class StateReflectionStream;
struct Matrix4x4;

struct VectorField {
	static constexpr unsigned VECTOR_FIELD_MARKER = 0x8A933B4Eu;

	unsigned marker = VECTOR_FIELD_MARKER;
	// Seconds accumulated by updates.
	double time = 0.0;
	// The same everywhere.
	Vector3 constant{0.0f, 0.0f, 0.0f};
};

namespace vector_field {

// Writes one vector per position: the sum of the effects that overlap the box
// min-max (x, y and z used), zero when none does.
void evaluate(const VectorField& field, const Vector4I& min, const Vector4I& max, unsigned n, const Vector4I* where,
              Vector4I* result);

}  // namespace vector_field

class VectorFields {
public:
	static VectorFields* make_new(Allocator& a, LineObjectDrawer& drawer);
	static void make_delete(Allocator& a, VectorFields* fields);

	VectorFields(Allocator& a, LineObjectDrawer& drawer);
	~VectorFields();

	// The field of that name, made when it does not exist.
	VectorField* add(IdString32 name);
	void remove(IdString32 name);
	// Null when no field has the name.
	VectorField* find(IdString32 name);
	void update(float dt);
	void debug_draw(const Matrix4x4& camera, StateReflectionStream& srs);

	VectorFields(const VectorFields&) = delete;
	VectorFields& operator=(const VectorFields&) = delete;

private:
	struct Field {
		IdString32 name;
		VectorField* data;
	};

	TraceAllocator _allocator;
	Array<Field> _fields;
	float _dt;
	LineObjectDrawer& _line_drawer;
};

}  // namespace kelvaron
