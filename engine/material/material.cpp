/*
 * Keeps the main-thread state of a material and turns changes to it into packages for its
 * render-side half. A setter stores the new value here if this side keeps it, then has
 * alloc_package address a package to the render handle and fills in the rest. Constants have no
 * local copy, so a value set before the material is reflected is dropped. Construction and
 * destruction also add the object to and remove it from the editor's registry, which holds plain
 * addresses.
 */
#include "engine/material/material.h"

#include "engine/material/material_editor.h"
#include "engine/material/material_template.h"
#include "engine/material/render_material.h"
#include "engine/renderer/render_globals.h"
#include "engine/renderer/resources/texture.h"
#include "foundation/error/error_context.h"

namespace kelvaron {

namespace material_internal {

void register_with_editor(Material* m)
{
	if (MaterialEditor* e = render_globals::material_editor())
		e->register_material(m);
}

}  // namespace material_internal

using namespace material_internal;

Material::Material(Allocator& a)
    : _material_template(nullptr), _textures(a), _shader_init_mode(INIT_IMMEDIATE), _shader_pass_flags(0)
{
	_marker = MATERIAL_MARKER;
	register_with_editor(this);
}

// The source's sri and render_handle are not taken over, so the clone sends nothing until it gets
// a render-side half of its own. It registers itself as well, because the editor finds clones by
// their template's address.
Material::Material(Allocator& a, const Material& other, ShaderInit mode)
    : _material_template(other._material_template), _textures(a), _shader(other._shader), _shader_init_mode(mode),
      _name(other._name), _shader_pass_flags(other._shader_pass_flags)
{
	_textures.resize(other._textures.size());
	for (unsigned i = 0; i < other._textures.size(); ++i)
		_textures[i] = other._textures[i];
	_marker = MATERIAL_MARKER;
	register_with_editor(this);
}

// Without this the registry would keep a dangling pointer and follow it on its next pass over the
// materials.
Material::~Material()
{
	if (MaterialEditor* e = render_globals::material_editor())
		e->unregister_material(this);
}

// Registration is left alone, since the registry knows objects by address and not by content. With
// sri and render_handle copied, both objects then send to the same render-side material.
Material& Material::operator=(const Material& o)
{
	if (this == &o)
		return *this;
	_marker = o._marker;
	render_handle = o.render_handle;
	sri = o.sri;
	_material_template = o._material_template;
	_textures = o._textures;
	_shader = o._shader;
	_shader_init_mode = o._shader_init_mode;
	_name = o._name;
	_shader_pass_flags = o._shader_pass_flags;
	return *this;
}

// Dereferences sri unchecked, so a caller must test it first. Only the header is filled in here;
// the caller writes every other field of the package.
template <class P>
P* Material::alloc_package(PackageType type)
{
	P* p;
	sri->srs->render_package_stream(0).alloc_message(type, &p, 0, alignof(P));
	p->header = RenderStatePackageHeader{RenderMaterial::TYPE, render_handle};
	return p;
}

template <class P, class Value>
void Material::send_variable(PackageType type, IdString32 variable, const Value& value)
{
	if (!reflected())
		return;
	P* p = alloc_package<P>(type);
	p->variable = variable;
	p->value = value;
}

void Material::initialize(IdString32 name, MaterialTemplate& t, ResourceManager& rm)
{
	_name = name;
	ErrorContext ec("Material", name);
	_material_template = &t;
	// A reload starts again from the template's channels: channels appended to
	// the old ones would stay behind, holding textures that go away.
	_textures.clear();
	for (const MaterialTemplate::TextureChannel& c : t.textures)
		_textures.push_back(TextureChannel{c.channel, render_globals::texture(c.name, rm)});
	_shader = t.shader;
}

void Material::reload(MaterialTemplate& t, ResourceManager& rm)
{
	initialize(_name, t, rm);
	if (!reflected())
		return;
	ReloadPackage* p;
	sri->srs->create_package_stream().alloc_message(RELOAD_PACKAGE, &p, 0, alignof(ReloadPackage));
	p->header = RenderStatePackageHeader{RenderMaterial::TYPE, render_handle};
	p->material_template = &t;
	// initialize has already stored these textures, so set_texture finds each channel present and
	// adds none; the loop is here to send the packages.
	for (const MaterialTemplate::TextureChannel& c : t.textures)
		set_texture(c.channel, render_globals::texture(c.name, rm));
}

void Material::set_texture(IdString32 channel, const Texture* texture)
{
	TextureChannel* found = nullptr;
	for (TextureChannel& c : _textures) {
		if (c.channel == channel) {
			found = &c;
			break;
		}
	}
	if (found)
		found->texture = texture;
	else
		_textures.push_back(TextureChannel{channel, texture});
	if (!reflected())
		return;
	SetTexturePackage* p = alloc_package<SetTexturePackage>(SET_TEXTURE_PACKAGE);
	p->channel = channel;
	// A null texture still sends a package, which is how the render side learns that the channel
	// was emptied.
	p->resource_handle = texture ? texture->render_resource_handle : RenderResource::NOT_INITIALIZED;
}

void Material::set_shader(IdString32 shader)
{
	_shader = shader;
	if (reflected())
		alloc_package<SetShaderPackage>(SET_SHADER_PACKAGE)->shader = shader;
}

void Material::set_scalar(IdString32 variable, float value)
{
	send_variable<SetScalarPackage>(SET_SCALAR_PACKAGE, variable, value);
}

void Material::set_component(IdString32 variable, unsigned component, float value)
{
	if (!reflected())
		return;
	SetComponentPackage* p = alloc_package<SetComponentPackage>(SET_COMPONENT_PACKAGE);
	p->variable = variable;
	p->component = component;
	p->value = value;
}

void Material::set_vector2(IdString32 variable, const Vector2& value)
{
	send_variable<SetVector2Package>(SET_VECTOR2_PACKAGE, variable, value);
}

void Material::set_vector3(IdString32 variable, const Vector3& value)
{
	send_variable<SetVector3Package>(SET_VECTOR3_PACKAGE, variable, value);
}

void Material::set_vector4(IdString32 variable, const Vector4& value)
{
	send_variable<SetVector4Package>(SET_VECTOR4_PACKAGE, variable, value);
}

void Material::set_matrix4x4(IdString32 variable, const Matrix4x4& value)
{
	send_variable<SetMatrix4x4Package>(SET_MATRIX4X4_PACKAGE, variable, value);
}

// Unlike set_shader, this leaves the local copy untouched while sri is null. Setting the same
// flags twice sends one package.
void Material::set_shader_pass_flags(const Flags& flags)
{
	if (!sri || flags == _shader_pass_flags)
		return;
	_shader_pass_flags = flags;
	alloc_package<SetShaderPassFlagsPackage>(SET_SHADER_PASS_FLAGS_PACKAGE)->flags = flags;
}

}  // namespace kelvaron

namespace kelvaron {

// Each size is an 8-byte header plus the payload without padding: a vector4 package is 8 + 4 for
// the variable + 16 for the value = 28. A member with stricter alignment would add padding and
// fail here.
static_assert(sizeof(Material::SetTexturePackage) == 16);
static_assert(sizeof(Material::SetShaderPackage) == 12);
static_assert(sizeof(Material::SetShaderPassFlagsPackage) == 16 && alignof(Material::SetShaderPassFlagsPackage) == 8);
static_assert(sizeof(Material::SetScalarPackage) == 16);
static_assert(sizeof(Material::SetComponentPackage) == 20);
static_assert(sizeof(Material::SetVector2Package) == 20);
static_assert(sizeof(Material::SetVector3Package) == 24);
static_assert(sizeof(Material::SetVector4Package) == 28 && alignof(Material::SetVector4Package) == 4);
static_assert(sizeof(Material::SetMatrix4x4Package) == 76);
static_assert(sizeof(Material::ReloadPackage) == 16 && alignof(Material::ReloadPackage) == 8);

}  // namespace kelvaron
