#pragma once
// A vector field: a vector at any point, the sum of timed effects. Each effect
// is a vector-language program that reads the position from register 0 and
// adds its vector into register 1, inside a box and for a duration; the
// program reads its age in seconds from its global "time". Evaluating a field
// runs every effect whose box meets the query's as one combined program over
// the batch of points.

#include "foundation/collection/array.h"
#include "foundation/math/random.h"
#include "foundation/math/vector3.h"
#include "foundation/math/vector4i.h"
#include "foundation/utility/vector_language_resource.h"

#include <cstdint>

namespace kelvaron {

class LineObject;

namespace vector_field_resource {
constexpr unsigned VERSION = 2;
}

namespace vector_field {

using EffectId = unsigned;

struct EffectConfig {
	// The program to copy (version 2) and the bytes of its whole blob.
	const VectorLanguageResource* resource = nullptr;
	unsigned resource_length = 0;
	// The box the effect acts in.
	Vector3 min = {-1e37f, -1e37f, -1e37f};
	Vector3 max = {1e37f, 1e37f, 1e37f};
	// Seconds it lives.
	float duration = 1e37f;
};

}  // namespace vector_field

namespace vector_field_internal {

struct Effect {
	vector_field::EffectId id;
	Vector3 aabb_center;
	Vector3 aabb_ext;
	// The field's own copy: its "time" is patched in it.
	VectorLanguageResource* resource;
	unsigned resource_length;
	double start_time;
	float duration;
};

struct Field {
	explicit Field(Allocator& a) : allocator(a), effects(a) {}
	Allocator& allocator;
	unsigned next_id = 0;
	double time = 0.0;
	Array<Effect> effects;
};

// Boxes by centre and half extents; touching boxes overlap.
bool overlaps(const Vector3& c0, const Vector3& ext0, const Vector3& c1, const Vector3& ext1);

}  // namespace vector_field_internal

struct VectorField {
	static constexpr unsigned VECTOR_FIELD_MARKER = 0x8A933B4Eu;

	explicit VectorField(Allocator& a) : field(a), debug_points(a) {}
	~VectorField();

	unsigned marker = VECTOR_FIELD_MARKER;
	vector_field_internal::Field field;
	// Tracer points of the debug drawing.
	mutable Array<Vector4I> debug_points;
	mutable unsigned debug_points_seed_index = 0;
	mutable Vector4I debug_points_min = vector4i_zero();
	mutable Vector4I debug_points_max = vector4i_zero();
	mutable Random debug_random;

	VectorField(const VectorField&) = delete;
	VectorField& operator=(const VectorField&) = delete;
};

namespace vector_field {

// A field whose effects live on `allocator`; destroy gives it back there.
VectorField* make(Allocator& allocator);
void destroy(Allocator& allocator, VectorField* data);

// The effect's id; ids start at 0 and are never reused. A program of another
// version is reported.
EffectId add(VectorField& data, const EffectConfig& ef);
// A new program, box and duration for the effect; its age and the start of
// its life stay. Unknown ids are ignored.
void change(VectorField& data, EffectId id, const EffectConfig& ef);
void remove(VectorField& data, EffectId id);
// Advances the field's time; effects whose life ended before it go.
void update(VectorField& data, float dt);
// One vector per position: the sum of the effects whose boxes overlap the box
// min-max (x, y and z used), zero when none does.
void evaluate(const VectorField& data, const Vector4I& min, const Vector4I& max, unsigned n, const Vector4I* where,
              Vector4I* result);
// The effect's program copy, or null.
VectorLanguageResource* resource(VectorField& data, EffectId id);

// Tracer points: `total` of them in the box about `center`, num_seeds of them
// replaced in turn; then each moved by the field times move_scale and drawn
// as a line of `length` along the field.
void debug_draw_seed(const VectorField& data, unsigned num_seeds, unsigned total, const Vector3& center,
                     const Vector3& extents);
void debug_draw_update(const VectorField& data, LineObject& lines, float length, float move_scale, uint32_t color);

}  // namespace vector_field

}  // namespace kelvaron
