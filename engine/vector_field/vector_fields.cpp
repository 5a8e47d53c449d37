/*
 * Owns a set of vector fields looked up by name, advances them together and draws one of them for
 * debugging. Each entry pairs a name with a pointer to a separately allocated field. The time step
 * of the last update is remembered, and debug drawing uses it to renew and move the tracer points.
 */
#include "engine/vector_field/vector_fields.h"

#include "engine/scene/line_object.h"
#include "engine/scene/line_object_drawer.h"
#include "foundation/collection/swap_erase.h"
#include "foundation/error/error.h"
#include "foundation/math/matrix4x4.h"
#include "foundation/memory/memory_globals.h"

namespace kelvaron {

VectorFields::DebugDrawOptions VectorFields::debug_draw_options;

VectorFields* VectorFields::make_new(Allocator& a, LineObjectDrawer& drawer) { return a.make_new<VectorFields>(a, drawer); }

void VectorFields::make_delete(Allocator& a, VectorFields* fields) { a.make_delete(fields); }

VectorFields::VectorFields(Allocator&, LineObjectDrawer& drawer)
    : _allocator("vector_fields", memory_globals::default_allocator(), true), _fields(_allocator), _dt(0.0f),
      _line_drawer(drawer), _debug_lines(drawer.new_line_object())
{
}

VectorFields::~VectorFields()
{
	// The array holds plain pointers, so the fields have to be destroyed before it is emptied.
	for (Field& f : _fields)
		vector_field::destroy(_allocator, f.data);
	_fields.reset();
	if (_debug_lines)
		_line_drawer.release_line_object(*_debug_lines);
}

VectorFields::Field* VectorFields::find_internal(IdString32 name)
{
	for (Field& f : _fields)
		if (f.name == name)
			return &f;
	return nullptr;
}

VectorField* VectorFields::add(IdString32 name)
{
	Field* existing = find_internal(name);
	KV_ASSERT_TEXT(existing == nullptr, "find_internal(name) == nullptr", "Duplicate field name #ID[%08x]", name.id());
	// Where the report returns, the name keeps its field.
	if (existing)
		return existing->data;
	Field f{name, vector_field::make(_allocator)};
	_fields.push_back(f);
	// Only the entry sits in the array, so this pointer stays good when the array grows, until the
	// name is removed.
	return f.data;
}

void VectorFields::remove(IdString32 name)
{
	Field* f = find_internal(name);
	KV_ASSERT_TEXT(f != nullptr, "f", "Field not found #ID[%08x]", name.id());
	if (!f)
		return;
	// The field is destroyed while f still points at its entry, since erasing changes what that
	// slot holds.
	vector_field::destroy(_allocator, f->data);
	swap_erase(_fields, static_cast<unsigned>(f - _fields.begin()));
}

bool VectorFields::holds(const void* p) const
{
	// Only addresses are compared and p is never read through, so it may point to anything.
	for (unsigned i = 0; i < _fields.size(); ++i)
		if (_fields[i].data == p)
			return true;
	return false;
}

VectorField* VectorFields::find(IdString32 name)
{
	Field* f = find_internal(name);
	return f ? f->data : nullptr;
}

void VectorFields::update(float dt)
{
	_dt = dt;
	for (Field& f : _fields)
		vector_field::update(*f.data, dt);
}

unsigned VectorFields::num_seeds(float dt, const DebugDrawOptions& options)
{
	// A lifetime of 0 or less would divide by zero: nothing is replaced then.
	if (!(options.lifetime > 0.0f) || !(dt > 0.0f))
		return 0;
	const float seeds = dt / options.lifetime * static_cast<float>(options.count);
	// With lifetime 2 and count 100, a dt of 0.5 gives 25 seeds, while a dt of 3 gives 150 and is
	// capped at 100. Comparing before the cast keeps an oversized float from being converted.
	return seeds < static_cast<float>(options.count) ? static_cast<unsigned>(seeds) : options.count;
}

void VectorFields::debug_draw(const Matrix4x4& camera, StateReflectionStream& srs)
{
	if (!_debug_lines)
		return;
	const DebugDrawOptions& o = debug_draw_options;
	_debug_lines->reset();
	if (o.field.empty()) {
		_line_drawer.dispatch(srs, *_debug_lines);
		return;
	}
	Vector3 forward = axis(camera, 1);
	// Flattening keeps the box level with the camera. The vector is not normalised again, so (0.6,
	// 0, -0.8) with box.x 10 moves the centre only 6 ahead.
	forward.z = 0.0f;
	const Vector3 center = translation(camera) + forward * o.box.x;
	const unsigned seeds = num_seeds(_dt, o);
	for (Field& f : _fields) {
		if (f.name != o.field)
			continue;
		// Seeding comes first because it sets the points and the box that the update evaluates
		// with.
		vector_field::debug_draw_seed(*f.data, seeds, o.count, center, o.box);
		vector_field::debug_draw_update(*f.data, *_debug_lines, o.length, _dt, o.color);
	}
	_line_drawer.dispatch(srs, *_debug_lines);
}

}  // namespace kelvaron
