/*
 * Fills a constant buffer with the values of one camera view: camera matrices and vectors taken
 * from them, times, the back buffer size and numeric render settings. The constructor builds a
 * table of known names, initialize matches a buffer's reflection against it and resolves offsets,
 * and update runs the resulting list over a snapshot of the camera. The same table can also be
 * turned into a reflection that declares every known name. initialize has to come before update,
 * with the layout of the buffer that update will receive.
 */
#include "engine/renderer/resources/per_view_variable_binder.h"

#include "engine/renderer/render_globals.h"
#include "engine/renderer/render_settings.h"
#include "engine/renderer/resources/shader_helper.h"
#include "engine/renderer/resources/shader_reflection.h"
#include "engine/scene/render_camera.h"
#include "foundation/error/log.h"

#include <cstddef>
#include <cstring>

namespace kelvaron::shader_helper {

namespace per_view_variable_binder_internal {

struct FixedName {
	const char* name;
	PerViewVariableBinder::Kind kind;
	ShaderVariable::Class klass;
};

// The class must agree with what the writer of that kind puts out, because initialize measures the
// room by it: the VECTOR3 kinds write three floats, BACK_BUFFER_SIZE two. A class too small here
// would let a writer run past its variable.
const FixedName FIXED_NAMES[] = {
    {"camera_world", PerViewVariableBinder::CAMERA_WORLD, ShaderVariable::MATRIX4X4},
    {"camera_inv_world", PerViewVariableBinder::CAMERA_INV_WORLD, ShaderVariable::MATRIX4X4},
    {"camera_view", PerViewVariableBinder::CAMERA_VIEW, ShaderVariable::MATRIX4X4},
    {"camera_inv_view", PerViewVariableBinder::CAMERA_INV_VIEW, ShaderVariable::MATRIX4X4},
    {"camera_projection", PerViewVariableBinder::CAMERA_PROJECTION, ShaderVariable::MATRIX4X4},
    {"camera_inv_projection", PerViewVariableBinder::CAMERA_INV_PROJECTION, ShaderVariable::MATRIX4X4},
    {"camera_pos", PerViewVariableBinder::CAMERA_POS, ShaderVariable::VECTOR3},
    {"camera_unprojection", PerViewVariableBinder::CAMERA_UNPROJECTION, ShaderVariable::VECTOR3},
    {"camera_near_far", PerViewVariableBinder::CAMERA_NEAR_FAR, ShaderVariable::VECTOR3},
    {"camera_last_view_projection", PerViewVariableBinder::CAMERA_LAST_VIEW_PROJECTION, ShaderVariable::MATRIX4X4},
    {"delta_time", PerViewVariableBinder::DELTA_TIME, ShaderVariable::SCALAR},
    {"time", PerViewVariableBinder::TIME, ShaderVariable::SCALAR},
    {"back_buffer_size", PerViewVariableBinder::BACK_BUFFER_SIZE, ShaderVariable::VECTOR2},
};

inline void* at(PerViewVariableBinder::Context& c, unsigned offset)
{
	return static_cast<char*>(c.buffer->buffer) + offset;
}

inline void write_floats(PerViewVariableBinder::Context& c, unsigned offset, const float* f, unsigned n)
{
	memcpy(at(c, offset), f, sizeof(float) * n);
}

// c_offset comes from the offsetof values in setup_variable and must name a matrix member of
// Context.
const Matrix4x4& context_matrix(const PerViewVariableBinder::Context& c, unsigned c_offset)
{
	return *reinterpret_cast<const Matrix4x4*>(reinterpret_cast<const char*>(&c) + c_offset);
}

}  // namespace per_view_variable_binder_internal

using namespace per_view_variable_binder_internal;

PerViewVariableBinder::PerViewVariableBinder(Allocator& allocator, bool include_settings)
    : _binders(allocator), _binder_lut(allocator)
{
	for (const FixedName& f : FIXED_NAMES)
		_binder_lut.insert(IdString32(f.name), BinderInfo(f.kind, f.klass));
	const RenderSettings* settings = render_globals::render_settings();
	// The names of the settings are taken once, here. A setting that appears later is unknown to
	// initialize and gets no binder.
	if (include_settings && settings) {
		for (unsigned i = 0; i < settings->size(); ++i) {
			const render_settings::Variable& v = (*settings)[i];
			// Only numbers fit the single float that set_setting writes. The id of the name
			// travels in the user pointer instead of the value, so each update reads the setting
			// as it then stands.
			if (v.is_number())
				_binder_lut.insert(v.key(), BinderInfo(SETTING, reinterpret_cast<void*>(uintptr_t(v.key().id())),
				                                       ShaderVariable::SCALAR));
		}
	}
	_binder_lut.sort();
}

void PerViewVariableBinder::initialize(const ShaderConstantBufferReflection& cb)
{
	_binders.clear();
	for (const ShaderVariable& v : cb.variables) {
		const auto* it = _binder_lut.find(v.name);
		// An unknown name is logged and skipped; its bytes in the buffer are not written by
		// update.
		if (it == _binder_lut.end()) {
			logging::warning("Shaders", "Failed looking up variable: %s in PerViewVariableBinder!", v.name.to_id_hex());
			continue;
		}
		// The binder writes a whole value of its own class; a smaller variable
		// of that name would be written past its end.
		if (v.total_bytes() < ShaderVariable::size_in_bytes(it->second.klass)) {
			logging::warning("Shaders", "Variable %s is too small for its value in PerViewVariableBinder!",
			                 v.name.to_id_hex());
			continue;
		}
		setup_variable(it->second, cb.offset + v.offset);
	}
}

// Each of the three camera matrices in Context serves two kinds, plain and inverse, which differ
// only in the binder type. For a setting, info.user carries the id on to the binder.
void PerViewVariableBinder::setup_variable(const BinderInfo& info, unsigned offset)
{
	const unsigned world = unsigned(offsetof(Context, camera_world));
	const unsigned view = unsigned(offsetof(Context, camera_view));
	const unsigned projection = unsigned(offsetof(Context, camera_projection));
	switch (info.type) {
	case CAMERA_WORLD: _binders.push_back(Binder(IMMEDIATE_MATRIX4x4, world, offset)); break;
	case CAMERA_INV_WORLD: _binders.push_back(Binder(IMMEDIATE_INV_MATRIX4x4, world, offset)); break;
	case CAMERA_VIEW: _binders.push_back(Binder(IMMEDIATE_MATRIX4x4, view, offset)); break;
	case CAMERA_INV_VIEW: _binders.push_back(Binder(IMMEDIATE_INV_MATRIX4x4, view, offset)); break;
	case CAMERA_PROJECTION: _binders.push_back(Binder(IMMEDIATE_MATRIX4x4, projection, offset)); break;
	case CAMERA_INV_PROJECTION: _binders.push_back(Binder(IMMEDIATE_INV_MATRIX4x4, projection, offset)); break;
	case CAMERA_POS: _binders.push_back(Binder(BINDER, set_camera_pos, offset)); break;
	case CAMERA_UNPROJECTION: _binders.push_back(Binder(BINDER, set_camera_unprojection, offset)); break;
	case CAMERA_NEAR_FAR: _binders.push_back(Binder(BINDER, set_camera_near_far, offset)); break;
	case CAMERA_LAST_VIEW_PROJECTION: _binders.push_back(Binder(BINDER, set_camera_last_view_projection, offset)); break;
	case DELTA_TIME: _binders.push_back(Binder(BINDER, set_delta_time, offset)); break;
	case TIME: _binders.push_back(Binder(BINDER, set_time, offset)); break;
	case SETTING: _binders.push_back(Binder(BINDER, set_setting, offset, info.user)); break;
	case BACK_BUFFER_SIZE: _binders.push_back(Binder(BINDER, set_back_buffer_size, offset)); break;
	default: break;
	}
}

// Appends one single-element variable for each table entry, in the order of the sorted table
// rather than that of FIXED_NAMES. The offsets and the size can be computed only once all of them
// are in.
void PerViewVariableBinder::default_constant_buffer_reflection(ShaderConstantBufferReflection* cb, unsigned* size) const
{
	for (const auto& entry : _binder_lut) {
		ShaderVariable v;
		v.klass = entry.second.klass;
		v.elements = 1;
		v.name = entry.first;
		cb->variables.push_back(v);
	}
	shader_reflection::calc_buffer_size_and_var_offsets(cb, size);
}

// The matrices are copied so that binders can reach them by offset, while buffer and input are
// held by pointer, so the context must not outlive them. The camera is read without a check;
// update makes that check first.
PerViewVariableBinder::Context PerViewVariableBinder::create_context(ShaderConstantBuffer& buffer,
                                                                     const UpdateInput& input) const
{
	Context c;
	c.buffer = &buffer;
	c.input = &input;
	c.camera_world = input.camera->world();
	c.camera_view = input.camera->view();
	c.camera_projection = input.camera->projection();
	return c;
}

void PerViewVariableBinder::update(ShaderConstantBuffer& buffer, const UpdateInput& input) const
{
	KV_ASSERT(input.camera, "");
	if (!input.camera || !buffer.buffer)
		return;
	Context c = create_context(buffer, input);
	for (const Binder& b : _binders) {
		switch (b.type) {
		case IMMEDIATE_MATRIX4x4:
			write_transposed(at(c, b.offset), context_matrix(c, b.c_offset));
			break;
		case IMMEDIATE_INV_MATRIX4x4:
			// Context holds only the plain matrices, so an inverse is worked out anew for each
			// binder that asks for one.
			write_transposed(at(c, b.offset), inverse(context_matrix(c, b.c_offset)));
			break;
		case BINDER:
			b.func(c, b.offset, b.user);
			break;
		}
	}
}

void PerViewVariableBinder::set_camera_pos(Context& c, unsigned offset, void*)
{
	const Vector3& p = translation(c.camera_world);
	const float f[3] = {p.x, p.y, p.z};
	write_floats(c, offset, f, 3);
}

// The variable is declared as VECTOR3, so a zero fills the third component: ranges of 0.5 and 1000
// give (0.5, 1000, 0).
void PerViewVariableBinder::set_camera_near_far(Context& c, unsigned offset, void*)
{
	const CameraData& cd = c.input->camera->camera_data();
	const float f[3] = {cd.near_range, cd.far_range, 0.0f};
	write_floats(c, offset, f, 3);
}

// Holds the reciprocals of the projection's horizontal and vertical scale around a fixed 1.
// Elements of 0.5 and 2 give (2, 1, 0.5). The vertical scale is read from element (2, 1), and both
// elements must be nonzero for finite results.
void PerViewVariableBinder::set_camera_unprojection(Context& c, unsigned offset, void*)
{
	const float f[3] = {1.0f / element(c.camera_projection, 0, 0), 1.0f, 1.0f / element(c.camera_projection, 2, 1)};
	write_floats(c, offset, f, 3);
}

// Read from the camera itself, as the context carries only its current matrices. The view stands
// left of the projection, as in the products made for objects.
void PerViewVariableBinder::set_camera_last_view_projection(Context& c, unsigned offset, void*)
{
	write_transposed(at(c, offset), c.input->camera->last_view() * c.input->camera->last_projection());
}

void PerViewVariableBinder::set_back_buffer_size(Context& c, unsigned offset, void*)
{
	const float f[2] = {c.input->back_buffer_size.x, c.input->back_buffer_size.y};
	write_floats(c, offset, f, 2);
}

void PerViewVariableBinder::set_delta_time(Context& c, unsigned offset, void*) { write_floats(c, offset, &c.input->dt, 1); }

void PerViewVariableBinder::set_time(Context& c, unsigned offset, void*) { write_floats(c, offset, &c.input->time, 1); }

// Turns the user pointer back into the id stored by the constructor and looks the setting up anew.
// When there are no settings or the id is not found, 0 is written, so the variable does not keep
// an old value.
void PerViewVariableBinder::set_setting(Context& c, unsigned offset, void* user)
{
	const RenderSettings* settings = render_globals::render_settings();
	const render_settings::Variable* v =
	    settings ? settings->find(IdString32(static_cast<unsigned>(reinterpret_cast<uintptr_t>(user)))) : nullptr;
	const float value = v ? (*v || 0.0f) : 0.0f;
	write_floats(c, offset, &value, 1);
}

}  // namespace kelvaron::shader_helper
