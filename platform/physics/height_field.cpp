/*
 * Checks, copies and serves a grid of height samples, and answers height, material and triangle
 * queries on it. Creation from a description or a cooked stream ends in take(), which copies the
 * samples tightly packed, so the queries index one plain array. The height range is derived from
 * those samples and must be recomputed whenever they change. Shapes register as users so that an
 * edit can refresh their bounds after the new range is in place.
 */
#include "platform/physics/height_field.h"

#include "platform/physics/cooked_reader.h"
#include "platform/physics/physics.h"
#include "platform/physics/shape.h"

#include <algorithm>
#include <cmath>

namespace platform::physics {

namespace height_field_internal {

constexpr uint32_t MAX_SAMPLES = 1u << 26;
constexpr uint32_t KNOWN_FIELD_FLAGS = HeightFieldFlag::NO_BOUNDARY_EDGES;

// Rejects empty grids before n - 1 is formed, and caps n so that the 64-bit product with the
// stride cannot overflow. The last sample needs only its own 4 bytes, not a full stride: 2 x 2
// samples at stride 8 need 3 * 8 + 4 = 28 bytes. A single row or column passes, since
// modify_samples accepts such patches.
bool fits(const HeightFieldDesc& d)
{
	if (!d.samples.data || d.samples.stride < sizeof(HeightFieldSample) || d.nb_rows < 1 || d.nb_columns < 1)
		return false;
	uint64_t n = uint64_t(d.nb_rows) * d.nb_columns;
	if (n > MAX_SAMPLES)
		return false;
	return (n - 1) * d.samples.stride + sizeof(HeightFieldSample) <= d.samples_size;
}

HeightFieldSample sample_at(const HeightFieldDesc& d, uint32_t row, uint32_t column)
{
	HeightFieldSample s;
	// Copied bytewise because the caller's data and stride need not be aligned for a sample.
	memcpy(&s, static_cast<const char*>(d.samples.data) + size_t(row * d.nb_columns + column) * d.samples.stride,
	       sizeof(s));
	return s;
}

}  // namespace height_field_internal

bool HeightFieldDesc::is_valid() const
{
	return format == HeightFieldFormat::S16_TM && nb_rows >= 2 && nb_columns >= 2 && std::isfinite(thickness) &&
	       std::isfinite(convex_edge_threshold) && !(flags & ~height_field_internal::KNOWN_FIELD_FLAGS) &&
	       height_field_internal::fits(*this);
}

HeightField::HeightField(Physics& physics) : RefCounted(ConcreteType::HEIGHT_FIELD), _physics(physics) {}

HeightField::~HeightField() { detail::deallocate(_samples); }

void HeightField::on_last_reference()
{
	// Must precede destroy, which ends this object.
	_physics.forget(this);
	detail::destroy(this);
}

void HeightField::remove_user(Shape* s)
{
	uint32_t i = _users.find(s);
	if (i < _users.size())
		_users.remove_unordered(i);
}

uint32_t HeightField::save_cells(void* dest, uint32_t size) const
{
	uint64_t bytes = uint64_t(_rows) * _columns * sizeof(HeightFieldSample);
	if (!dest || bytes > size)
		return 0;
	memcpy(dest, _samples, bytes);
	return uint32_t(bytes);
}

// Heights are interpolated on the triangle under the point, so the result agrees with
// triangle_vertices; holes are not treated specially. With the flag set, h00 = 0, h10 = 10, h11 =
// 30, fx = 0.75 and fz = 0.25 give 10 * 0.75 + 20 * 0.25 = 12.5.
float HeightField::get_height(float x, float z) const
{
	// A NaN would pass through clamp, and converting it to an integer is undefined.
	if (!std::isfinite(x) || !std::isfinite(z))
		return 0;
	x = std::clamp(x, 0.0f, float(_rows - 1));
	z = std::clamp(z, 0.0f, float(_columns - 1));
	// The far edge belongs to the last cell: with 5 rows, x = 4 gives r = 3 and fx = 1, so r + 1
	// stays in range.
	uint32_t r = std::min(uint32_t(x), _rows - 2);
	uint32_t c = std::min(uint32_t(z), _columns - 2);
	float fx = x - float(r), fz = z - float(c);
	float h00 = get_sample(r, c).height, h10 = get_sample(r + 1, c).height;
	float h01 = get_sample(r, c + 1).height, h11 = get_sample(r + 1, c + 1).height;
	if (get_sample(r, c).tess_flag()) {
		if (fx >= fz)
			return h00 + (h10 - h00) * fx + (h11 - h10) * fz;
		return h00 + (h01 - h00) * fz + (h11 - h01) * fx;
	}
	if (fx + fz <= 1)
		return h00 + (h10 - h00) * fx + (h01 - h00) * fz;
	return h11 + (h01 - h11) * (1 - fx) + (h10 - h11) * (1 - fz);
}

uint16_t HeightField::get_triangle_material_index(uint32_t triangle) const
{
	uint32_t cell = triangle / 2;
	if (cell >= _rows * _columns)
		return 0;
	const HeightFieldSample& s = _samples[cell];
	return triangle & 1 ? s.material1() : s.material0();
}

bool HeightField::triangle_vertices(uint32_t triangle, Vec3 out[3]) const
{
	uint32_t cell = triangle / 2;
	// With 4 columns, triangle 11 is in cell 5: row 1, column 1, second triangle. Samples of the
	// last row and column start no cell, hence the test below.
	uint32_t r = cell / _columns, c = cell % _columns;
	if (r + 1 >= _rows || c + 1 >= _columns)
		return false;
	const HeightFieldSample& s = _samples[cell];
	bool second = triangle & 1;
	if ((second ? s.material1() : s.material0()) == HEIGHT_FIELD_HOLE)
		return false;
	auto vertex = [this](uint32_t row, uint32_t column) {
		return Vec3(float(row), float(get_sample(row, column).height), float(column));
	};
	// In all four cases the corner order makes (out[1] - out[0]) x (out[2] - out[0]) point towards
	// +y; keep that winding when changing them.
	if (s.tess_flag()) {
		if (!second) {
			out[0] = vertex(r, c), out[1] = vertex(r + 1, c + 1), out[2] = vertex(r + 1, c);
		} else {
			out[0] = vertex(r, c), out[1] = vertex(r, c + 1), out[2] = vertex(r + 1, c + 1);
		}
	} else if (!second) {
		out[0] = vertex(r, c), out[1] = vertex(r, c + 1), out[2] = vertex(r + 1, c);
	} else {
		out[0] = vertex(r + 1, c), out[1] = vertex(r, c + 1), out[2] = vertex(r + 1, c + 1);
	}
	return true;
}

void HeightField::update_range()
{
	_min_height = _max_height = _samples[0].height;
	for (uint32_t i = 1; i < _rows * _columns; ++i) {
		_min_height = std::min(_min_height, _samples[i].height);
		_max_height = std::max(_max_height, _samples[i].height);
	}
}

// Expects a description already checked by the caller and a field that holds no samples yet, as it
// does not free earlier ones.
bool HeightField::take(const HeightFieldDesc& desc)
{
	_samples = static_cast<HeightFieldSample*>(
	    detail::allocate(sizeof(HeightFieldSample) * desc.nb_rows * desc.nb_columns, "HeightField samples"));
	if (!_samples)
		return false;
	_rows = desc.nb_rows;
	_columns = desc.nb_columns;
	_thickness = desc.thickness;
	_convex_edge_threshold = desc.convex_edge_threshold;
	_flags = desc.flags;
	for (uint32_t r = 0; r < _rows; ++r)
		for (uint32_t c = 0; c < _columns; ++c)
			_samples[r * _columns + c] = height_field_internal::sample_at(desc, r, c);
	update_range();
	return true;
}

// Takes only samples from desc; its thickness, threshold and flags are ignored. Nothing is written
// unless both checks pass.
bool HeightField::modify_samples(int32_t start_column, int32_t start_row, const HeightFieldDesc& desc)
{
	if (desc.format != HeightFieldFormat::S16_TM || !height_field_internal::fits(desc)) {
		KV_PHYSICS_REPORT(ErrorCode::INVALID_PARAMETER, "HeightField::modify_samples: the description is not valid");
		return false;
	}
	// 64-bit sums keep a large start plus a large count from wrapping. A start may be negative:
	// with start_row -1 and 3 rows, the patch's rows 1 and 2 land in field rows 0 and 1.
	int64_t row_end = int64_t(start_row) + desc.nb_rows, column_end = int64_t(start_column) + desc.nb_columns;
	if (row_end <= 0 || column_end <= 0 || start_row >= int64_t(_rows) || start_column >= int64_t(_columns)) {
		KV_PHYSICS_REPORT(ErrorCode::INVALID_PARAMETER, "HeightField::modify_samples: the rectangle is outside the field");
		return false;
	}
	for (uint32_t r = 0; r < desc.nb_rows; ++r) {
		int64_t row = int64_t(start_row) + r;
		if (row < 0 || row >= _rows)
			continue;
		for (uint32_t c = 0; c < desc.nb_columns; ++c) {
			int64_t column = int64_t(start_column) + c;
			if (column >= 0 && column < _columns)
				_samples[row * _columns + column] = height_field_internal::sample_at(desc, r, c);
		}
	}
	// A full rescan, because the patch may have overwritten the old minimum or maximum.
	update_range();
	for (Shape* s : _users)
		s->refresh_bounds();
	return true;
}

int HeightField::read(const void* data, size_t size)
{
	detail::CookedReader in(data, size);
	if (CookedStatus::Enum s = in.header(HEIGHT_FIELD_MAGIC))
		return s;
	HeightFieldDesc desc;
	uint32_t flags;
	if (!in.u32(desc.nb_rows) || !in.u32(desc.nb_columns) || !in.f32(desc.thickness) ||
	    !in.f32(desc.convex_edge_threshold) || !in.u32(flags))
		return CookedStatus::TRUNCATED;
	// Bounding the count first keeps the size computation below from overflowing; a 2 x 3 field
	// must then be exactly 32 + 6 * 4 = 56 bytes.
	if (desc.nb_rows < 2 || desc.nb_columns < 2 || uint64_t(desc.nb_rows) * desc.nb_columns > height_field_internal::MAX_SAMPLES)
		return CookedStatus::BAD_COUNT;
	if (32 + uint64_t(desc.nb_rows) * desc.nb_columns * 4 != in.size())
		return CookedStatus::BAD_SIZE;
	if (!std::isfinite(desc.thickness) || !std::isfinite(desc.convex_edge_threshold) ||
	    (flags & ~height_field_internal::KNOWN_FIELD_FLAGS))
		return CookedStatus::BAD_VALUE;
	// Loses nothing, as unknown bits were refused above.
	desc.flags = uint16_t(flags);
	desc.samples_size = in.left();
	desc.samples.data = in.take(desc.samples_size);
	desc.samples.stride = sizeof(HeightFieldSample);
	return take(desc) ? CookedStatus::OK : CookedStatus::TRUNCATED;
}

HeightField* Physics::create_height_field(const void* data, size_t size, CookedStatus::Enum* status)
{
	return create_cooked("HeightField", "Physics::create_height_field", _height_fields, data, size, status);
}

HeightField* Physics::create_height_field(const HeightFieldDesc& desc)
{
	if (!desc.is_valid()) {
		KV_PHYSICS_REPORT(ErrorCode::INVALID_PARAMETER, "Physics::create_height_field: the description is not valid");
		return nullptr;
	}
	HeightField* field = detail::make<HeightField>("HeightField", *this);
	if (!field)
		return nullptr;
	if (!field->take(desc)) {
		detail::destroy(field);
		return nullptr;
	}
	// Listed only once filled, so a failed field is destroyed directly without having to be
	// forgotten.
	_height_fields.push_back(field);
	return field;
}

}  // namespace platform::physics
