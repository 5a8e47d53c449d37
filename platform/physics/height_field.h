#pragma once
// A height field: rows x columns samples of 4 bytes, a signed 16-bit height
// and a material-and-tessellation word. In sample space the row coordinate
// runs along x, the height along y and the column coordinate along z; sample
// (r, c) is the vertex (r, height, c), and a shape scales the three axes by its
// geometry's row, height and column scales.
//
// Below the surface lies the field's solid, as deep as its thickness when that
// is negative (in sample height units, scaled with the heights): what gets
// inside it is pushed back up, not through. A field of thickness 0 or more is
// only its surface.
//
// Cell (r, c), for r below rows - 1 and c below columns - 1, takes its two
// triangles' materials and its diagonal from sample (r, c): byte 2 holds the
// first triangle's material in bits 0-6 and the tessellation flag in bit 7,
// byte 3 the second triangle's material in bits 0-6. With the flag set the
// diagonal runs from (r, c) to (r + 1, c + 1): the first triangle is
// (r, c) (r + 1, c + 1) (r + 1, c), the second (r, c) (r, c + 1) (r + 1, c + 1).
// Without it the diagonal runs from (r + 1, c) to (r, c + 1): the first
// triangle is (r, c) (r, c + 1) (r + 1, c), the second (r + 1, c) (r, c + 1)
// (r + 1, c + 1). Material 127 makes a triangle a hole. Triangle t of cell
// (r, c) has the index 2 (r columns + c) + t.
//
// Its cooked stream (after the header of cooked_data.h, magic "KVHF"):
//
//   u32 rows, u32 columns   each at least 2
//   f32 thickness, f32 convex edge threshold   finite
//   u32 flags               bit 0: no boundary edges; other bits 0
//   rows x columns x 4 bytes   the samples, row after row
//
// and the size field is exactly 32 + 4 rows columns.

#include "platform/physics/base.h"
#include "platform/physics/math.h"
#include "platform/physics/kit_support.h"

namespace platform::physics {

class Physics;
class Shape;

struct HeightFieldFormat {
	enum Enum : int { S16_TM = 1 };
};

struct HeightFieldFlag {
	enum Enum : uint16_t { NO_BOUNDARY_EDGES = 1 };
};

constexpr uint8_t HEIGHT_FIELD_HOLE = 127;

struct HeightFieldSample {
	int16_t height;
	uint8_t material_index0;
	uint8_t material_index1;

	uint8_t material0() const { return material_index0 & 0x7F; }
	uint8_t material1() const { return material_index1 & 0x7F; }
	bool tess_flag() const { return material_index0 & 0x80; }
};
static_assert(sizeof(HeightFieldSample) == 4, "a height-field sample is 4 bytes");

struct StridedData {
	const void* data = nullptr;
	uint32_t stride = 0;
};

struct HeightFieldDesc {
	uint32_t nb_rows = 0;
	uint32_t nb_columns = 0;
	HeightFieldFormat::Enum format = HeightFieldFormat::S16_TM;
	// Sample (r, c) is at samples.data + (r * nb_columns + c) * samples.stride.
	StridedData samples;
	// Bytes readable at samples.data: the last sample must end inside them.
	size_t samples_size = 0;
	float thickness = -1;
	float convex_edge_threshold = 0;
	uint16_t flags = 0;

	// At least 2 x 2 samples, a stride of at least 4 and enough bytes for all.
	bool is_valid() const;
};

class HeightField : public RefCounted {
public:
	static bool is_kind_of(ConcreteType::Enum t) { return t == ConcreteType::HEIGHT_FIELD; }

	uint32_t get_nb_rows() const { return _rows; }
	uint32_t get_nb_columns() const { return _columns; }
	HeightFieldFormat::Enum get_format() const { return HeightFieldFormat::S16_TM; }
	uint32_t get_sample_stride() const { return sizeof(HeightFieldSample); }
	float get_thickness() const { return _thickness; }
	float get_convex_edge_threshold() const { return _convex_edge_threshold; }
	uint16_t get_flags() const { return _flags; }
	// Copies the samples, row after row, into dest; returns the bytes written
	// (0 when size is too small for all of them).
	uint32_t save_cells(void* dest, uint32_t size) const;
	const HeightFieldSample& get_sample(uint32_t row, uint32_t column) const { return _samples[row * _columns + column]; }
	// The unscaled height at row coordinate x and column coordinate z, on the
	// cell's triangles; clamped to the field.
	float get_height(float x, float z) const;
	// The 7-bit material of a triangle (HEIGHT_FIELD_HOLE for a hole); 0 for an
	// index out of range.
	uint16_t get_triangle_material_index(uint32_t triangle) const;
	// Replaces the desc's rows x columns samples from (start_row, start_column)
	// on, clipped to the field; shapes of the field use them from the next step.
	// False, reported as an invalid parameter, for a description that is not
	// valid or a rectangle outside the field.
	bool modify_samples(int32_t start_column, int32_t start_row, const HeightFieldDesc& desc);

	// Kit-internal.
	int16_t min_height() const { return _min_height; }
	int16_t max_height() const { return _max_height; }
	// The triangle's corners in sample space; false for a hole or an index out of range.
	bool triangle_vertices(uint32_t triangle, Vec3 out[3]) const;
	void add_user(Shape* s) { _users.push_back(s); }
	void remove_user(Shape* s);

	explicit HeightField(Physics& physics);
	~HeightField() override;

protected:
	void on_last_reference() override;

private:
	friend class Physics;
	// Reads a cooked stream (a CookedStatus).
	int read(const void* data, size_t size);
	bool take(const HeightFieldDesc& desc);
	void update_range();

	Physics& _physics;
	uint32_t _rows = 0;
	uint32_t _columns = 0;
	float _thickness = -1;
	float _convex_edge_threshold = 0;
	uint16_t _flags = 0;
	int16_t _min_height = 0;
	int16_t _max_height = 0;
	HeightFieldSample* _samples = nullptr;
	detail::KitArray<Shape*> _users;
};

}  // namespace platform::physics
