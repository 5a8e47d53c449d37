/*
 * Keeps the shader values and texture bindings that rendering uses in step with a material. A
 * constructor takes the first state from the Material, and update then applies one package at a
 * time to the same shader, name, flags and channel list. Template defaults go in after a shader is
 * bound, since they are written into the bound shader itself. The direct setters write to that
 * shader too, without a package.
 */
#include "engine/material/render_material.h"

#include "engine/material/material.h"
#include "engine/material/material_template.h"
#include "engine/renderer/device/render_package_stream.h"
#include "engine/renderer/resources/shader_helper.h"
#include "engine/renderer/resources/shader_manager.h"
#include "engine/renderer/resources/texture.h"
#include "foundation/error/error.h"

#include <cstdint>
#include <cstring>

namespace kelvaron {

// Both constructors copy this value into the base object, so it has to be assigned before the
// first render material is built.
unsigned RenderMaterial::TYPE = RenderObject::NOT_INITIALIZED;

namespace render_material_internal {

// Copies the package out whole, so its fields can be used whatever the alignment of the stream.
// The type tag must already have matched P, because sizeof(P) bytes are read from the pointer.
template <class P>
P read(const RenderStatePackageHeader* package)
{
	P p;
	memcpy(static_cast<void*>(&p), package, sizeof(P));
	return p;
}

}  // namespace render_material_internal

using namespace render_material_internal;

RenderMaterial::RenderMaterial(Allocator& a)
    : RenderObject(TYPE), _resources(a), _shader(a), _shader_pass_flags(0), _template(nullptr)
{
}

// Only the address of m's template is kept, so _template is good for no longer than that template
// lives.
RenderMaterial::RenderMaterial(Allocator& a, Material& m, ShaderManager& sm)
    : RenderObject(TYPE), _resources(a), _shader_name(m.shader()), _name(m.name()), _shader(a),
      _shader_pass_flags(m.shader_pass_flags()), _template(m.has_material_template() ? &m.material_template() : nullptr)
{
	KV_ASSERT(_shader_name.id() != 0, "");
	if (m.shader_init_mode() == Material::INIT_IMMEDIATE) {
		sm.init_shader_template(_shader_name, &_shader);
		if (_template)
			init_shader_variables(*_template);
	}
	const Array<Material::TextureChannel>& textures = m.textures();
	_resources.resize(textures.size());
	for (unsigned i = 0; i < textures.size(); ++i) {
		const Texture* t = textures[i].texture;
		_resources[i].channel = textures[i].channel;
		// A channel without a texture still gets an entry, with an uninitialized handle, so a
		// later SET_TEXTURE_PACKAGE finds it by name and fills it in.
		_resources[i].resource = t ? RenderResource(t->type, t->render_resource_handle)
		                           : RenderResource(RenderResource::TEXTURE, RenderResource::NOT_INITIALIZED);
	}
}

RenderMaterial::~RenderMaterial() { _shader.release(); }

void RenderMaterial::init_shader_variables(const MaterialTemplate& t)
{
	for (const ShaderVariable& v : t.variable_reflection) {
		unsigned floats;
		switch (v.klass) {
		case ShaderVariable::SCALAR: floats = 1; break;
		case ShaderVariable::VECTOR2: floats = 2; break;
		case ShaderVariable::VECTOR3: floats = 3; break;
		case ShaderVariable::VECTOR4: floats = 4; break;
		// Other classes have no default written here and keep what the shader holds.
		default: continue;
		}
		// Templates read from data are checked; this keeps templates built at
		// run time from reading past their defaults.
		if (uint64_t(v.offset) + floats * 4 > t.variable_data.size())
			continue;
		float f[4] = {};
		// A VECTOR3 at offset 16 copies bytes 16 to 27 into f[0] to f[2] and needs at least 28
		// default bytes. Copying also avoids reading floats from an unaligned address.
		memcpy(f, t.variable_data.begin() + v.offset, floats * 4);
		switch (v.klass) {
		case ShaderVariable::SCALAR: shader_helper::set_scalar(_shader, v.name, f[0]); break;
		case ShaderVariable::VECTOR2: shader_helper::set_vector2(_shader, v.name, vector2(f[0], f[1])); break;
		case ShaderVariable::VECTOR3: shader_helper::set_vector3(_shader, v.name, Vector3{f[0], f[1], f[2]}); break;
		// Only VECTOR4 gets here, as the first switch has passed over the rest.
		default: shader_helper::set_vector4(_shader, v.name, Vector4{f[0], f[1], f[2], f[3]}); break;
		}
	}
}

void RenderMaterial::initialize_shader(ShaderManager& sm, const MaterialTemplate* t, const renderer::Environment& env)
{
	// Has to be read before the bind, which changes the answer. Without it, binding again for
	// another environment would put the defaults back over values set since.
	bool was_initialized = _shader.initialized();
	sm.init_shader_template(_shader_name, &_shader, env);
	if (!was_initialized && t)
		init_shader_variables(*t);
}

void RenderMaterial::refresh_shader_template(ShaderManager& sm) { sm.init_shader_template(_shader_name, &_shader); }

void RenderMaterial::update(unsigned type, const RenderStatePackageHeader* package, ShaderManager& sm)
{
	switch (type) {
	case Material::SET_TEXTURE_PACKAGE: {
		auto p = read<Material::SetTexturePackage>(package);
		// The first entry with the channel's name takes the new handle and keeps its resource
		// type; a name not yet listed is appended as a texture.
		for (ResourceChannel& c : _resources) {
			if (c.channel == p.channel) {
				c.resource.render_resource_handle = p.resource_handle;
				return;
			}
		}
		_resources.push_back(ResourceChannel{p.channel, RenderResource(RenderResource::TEXTURE, p.resource_handle)});
		return;
	}
	case Material::SET_SHADER_PACKAGE:
		_shader_name = read<Material::SetShaderPackage>(package).shader;
		// Unlike a reload, this binds the new shader without writing template defaults.
		sm.init_shader_template(_shader_name, &_shader);
		return;
	case Material::SET_SHADER_PASS_FLAGS_PACKAGE:
		_shader_pass_flags = read<Material::SetShaderPassFlagsPackage>(package).flags;
		return;
	case Material::SET_SCALAR_PACKAGE: {
		auto p = read<Material::SetScalarPackage>(package);
		shader_helper::set_scalar(_shader, p.variable, p.value);
		return;
	}
	case Material::SET_COMPONENT_PACKAGE: {
		auto p = read<Material::SetComponentPackage>(package);
		shader_helper::set_component(_shader, p.variable, p.component, p.value);
		return;
	}
	case Material::SET_VECTOR2_PACKAGE: {
		auto p = read<Material::SetVector2Package>(package);
		shader_helper::set_vector2(_shader, p.variable, p.value);
		return;
	}
	case Material::SET_VECTOR3_PACKAGE: {
		auto p = read<Material::SetVector3Package>(package);
		shader_helper::set_vector3(_shader, p.variable, p.value);
		return;
	}
	case Material::SET_VECTOR4_PACKAGE: {
		auto p = read<Material::SetVector4Package>(package);
		shader_helper::set_vector4(_shader, p.variable, p.value);
		return;
	}
	case Material::SET_MATRIX4X4_PACKAGE: {
		auto p = read<Material::SetMatrix4x4Package>(package);
		shader_helper::set_matrix4x4(_shader, p.variable, p.value);
		return;
	}
	case Material::RELOAD_PACKAGE: {
		// The package carries just the address of the template, so the template must still be
		// alive when the package is applied. A null one leaves the material as it is.
		const MaterialTemplate* t = static_cast<const MaterialTemplate*>(RenderPackageStream::read_pointer(
		    reinterpret_cast<const char*>(package) + offsetof(Material::ReloadPackage, material_template)));
		if (!t)
			return;
		// The name is replaced first because the bind looks the shader up by it, and the defaults
		// come last, over any scalar or vector values set earlier for the same variables.
		_shader_name = t->shader;
		sm.init_shader_template(_shader_name, &_shader);
		init_shader_variables(*t);
		return;
	}
	default:
		return;
	}
}

// This setter and those below take effect at once on the shader that update also writes, so for
// one variable the last write wins.
void RenderMaterial::set_scalar(IdString32 variable, float value) { shader_helper::set_scalar(_shader, variable, value); }
void RenderMaterial::set_vector2(IdString32 variable, const Vector2& value)
{
	shader_helper::set_vector2(_shader, variable, value);
}
void RenderMaterial::set_vector3(IdString32 variable, const Vector3& value)
{
	shader_helper::set_vector3(_shader, variable, value);
}
void RenderMaterial::set_vector4(IdString32 variable, const Vector4& value)
{
	shader_helper::set_vector4(_shader, variable, value);
}
void RenderMaterial::set_matrix4(IdString32 variable, const Matrix4x4& value)
{
	shader_helper::set_matrix4x4(_shader, variable, value);
}
void RenderMaterial::set_matrix4x4_array(IdString32 variable, const Vector<Matrix4x4>& values)
{
	shader_helper::set_matrix4x4_array(_shader, variable, values);
}
bool RenderMaterial::get_vector3(IdString32 variable, Vector3* out) const
{
	return shader_helper::get_vector3(_shader, variable, out);
}

}  // namespace kelvaron
