#include "engine/vector_field/vector_fields.h"

#include "foundation/collection/swap_erase.h"

namespace kelvaron {

namespace vector_field {

void evaluate(const VectorField& field, const Vector4I&, const Vector4I&, unsigned n, const Vector4I*, Vector4I* result)
{
	const Vector4I v = vector4i(field.constant.x, field.constant.y, field.constant.z, 0.0f);
	for (unsigned i = 0; i < n; ++i)
		result[i] = v;
}

}  // namespace vector_field

VectorFields* VectorFields::make_new(Allocator& a, LineObjectDrawer& drawer) { return a.make_new<VectorFields>(a, drawer); }

void VectorFields::make_delete(Allocator& a, VectorFields* fields) { a.make_delete(fields); }

VectorFields::VectorFields(Allocator& a, LineObjectDrawer& drawer)
    : _allocator("vector_fields", a, true), _fields(_allocator), _dt(0.0f), _line_drawer(drawer)
{
}

VectorFields::~VectorFields()
{
	for (Field& f : _fields) {
		f.data->marker = 0;
		_allocator.make_delete(f.data);
	}
	_fields.reset();
}

VectorField* VectorFields::add(IdString32 name)
{
	if (VectorField* f = find(name))
		return f;
	Field f{name, _allocator.make_new<VectorField>()};
	_fields.push_back(f);
	return f.data;
}

void VectorFields::remove(IdString32 name)
{
	for (unsigned i = 0; i < _fields.size(); ++i) {
		if (_fields[i].name == name) {
			_fields[i].data->marker = 0;
			_allocator.make_delete(_fields[i].data);
			swap_erase(_fields, i);
			return;
		}
	}
}

VectorField* VectorFields::find(IdString32 name)
{
	for (Field& f : _fields)
		if (f.name == name)
			return f.data;
	return nullptr;
}

void VectorFields::update(float dt)
{
	_dt = dt;
	for (Field& f : _fields)
		f.data->time += dt;
}

void VectorFields::debug_draw(const Matrix4x4&, StateReflectionStream&) {}

}  // namespace kelvaron
