/*
 * Holds the render-side copy of a shading environment: a binder of global constants and textures,
 * a map from names to materials and a raw block of data. The constructor lays the binder out from
 * the environment's exposed variables, and packages passed to update fill in the values, found by
 * byte offsets from the start of the package. patch_handles turns material handles into pointers
 * and keeps the lookup that the shorter update depends on.
 */
#include "application/rendering/render_shading_environment.h"

#include "application/rendering/shading_environment.h"
#include "engine/material/render_material.h"
#include "engine/renderer/resources/render_resource.h"
#include "foundation/error/error.h"

#include <algorithm>
#include <cstring>

namespace kelvaron {

unsigned RenderShadingEnvironment::TYPE = RenderObject::NOT_INITIALIZED;

namespace render_shading_environment_internal {

using shading_environment::Variable;

// The cast relies on both enums listing their classes in the same order up to MATRIX4X4_ARRAY;
// classes beyond it become UNKNOWN_CLASS.
ShaderVariable::Class shader_class(Variable::Class klass)
{
	return klass <= Variable::MATRIX4X4_ARRAY ? static_cast<ShaderVariable::Class>(klass) : ShaderVariable::UNKNOWN_CLASS;
}

// Copies the bytes, so the address need not be aligned for T. T must be a plain type that can be
// copied this way.
template <class T>
T read(const char* at)
{
	T v;
	memcpy(&v, at, sizeof(v));
	return v;
}

}  // namespace render_shading_environment_internal

using namespace render_shading_environment_internal;

RenderShadingEnvironment::RenderShadingEnvironment(ShadingEnvironment& env, Allocator& a)
    : RenderObject(TYPE), _allocator("RenderShadingEnvironment", a, false), _shader_constants(_allocator),
      _materials(_allocator), _variable_reflection(env.se_data()->variable_reflection), _data(_allocator),
      _lookup(nullptr)
{
	const ShadingEnvironmentData& d = *env.se_data();
	// Constants and textures are counted separately, each in the order added, and dst_variable in
	// an update follows that count. Exposing scalar A, texture B and scalar C makes A constant 0,
	// C constant 1 and B texture 0.
	for (const ShadingEnvironmentData::GlobalVariableExposure& g : d.global_variable_exposures) {
		const Variable& v = d.variable_reflection[g.src_variable];
		if (v.klass != Variable::TEXTURE) {
			ShaderVariable sv;
			sv.klass = shader_class(v.klass);
			sv.elements = v.elements;
			sv.name = g.name;
			_shader_constants.add_constant(sv);
		} else {
			ShaderResource r;
			r.name = g.name;
			r.type = ShaderResource::TEXTURE;
			_shader_constants.add_resource(r);
		}
	}
	// The light constants come after the exposed variables, so those keep their indices from 0.
	ShaderVariable lights;
	lights.klass = ShaderVariable::MATRIX4X4_ARRAY;
	lights.elements = 50;
	lights.name = IdString32("frustum_lights");
	_shader_constants.add_constant(lights);
	ShaderVariable n_lights;
	n_lights.klass = ShaderVariable::SCALAR;
	n_lights.elements = 1;
	n_lights.name = IdString32("n_frustum_lights");
	_shader_constants.add_constant(n_lights);
	_shader_constants.build();
}

RenderShadingEnvironment::~RenderShadingEnvironment() {}

// Needs an earlier patch_handles, which sets _lookup. Without one the package is dropped, even if
// the assert lets execution go on.
void RenderShadingEnvironment::update(unsigned type, const RenderStatePackageHeader* package)
{
	KV_ASSERT(_lookup, "");
	if (_lookup)
		update(type, package, *_lookup);
}

void RenderShadingEnvironment::update(unsigned type, const RenderStatePackageHeader* package,
                                      RenderObjectLookup& lookup)
{
	const char* payload = reinterpret_cast<const char*>(package);
	switch (type) {
	case ShadingEnvironment::UPDATE_MATERIALS: update_materials(payload, lookup); break;
	case ShadingEnvironment::UPDATE_GLOBAL_VARIABLE: update_global_variable(payload); break;
	case ShadingEnvironment::UPDATE_DATA: update_data(payload); break;
	default: break;
	}
}

void RenderShadingEnvironment::update_materials(const char* payload, RenderObjectLookup& lookup)
{
	using P = ShadingEnvironment::MaterialPackage;
	const P p = read<P>(payload);
	const char* at = payload + p.material_offset;
	for (unsigned i = 0; i < p.n_materials; ++i, at += sizeof(P::Material)) {
		const P::Material m = read<P::Material>(at);
		if (p.action == P::REMOVE) {
			auto* it = _materials.find(m.name);
			KV_ASSERT(it != _materials.end(), "");
			_materials.erase(it);
		} else {
			// The pointer stays null until patch_handles resolves the handle.
			_materials.insert(m.name, Material{m.material, nullptr});
		}
	}
	// Sorted once for the whole package, after the loop, so the map is in order again for later
	// lookups by name.
	_materials.sort();
	// An added package resolves the whole map again, not just its own entries. A removal leaves
	// the remaining pointers as they are.
	if (p.action == P::ADD)
		patch_handles(lookup);
}

void RenderShadingEnvironment::update_global_variable(const char* payload)
{
	const ShadingEnvironment::GlobalVariableUpdate p = read<ShadingEnvironment::GlobalVariableUpdate>(payload);
	const char* data = payload + p.data_offset;
	if (p.shader_constant) {
		const Vector<ShaderVariable>& constants = _shader_constants.cbuffer_reflection().variables;
		if (p.dst_variable >= constants.size())
			return;
		// Never more than the constant holds, whatever the package says.
		const uint64_t room = constants[p.dst_variable].total_bytes();
		// For a 16-byte constant, a 64-byte package copies 16 bytes; a 4-byte one copies 4 and
		// leaves the other 12 as they were.
		memcpy(_shader_constants.raw_constant_data(p.dst_variable), data, std::min<uint64_t>(room, p.data_size));
	} else {
		// Entry 0 of the binder's resources is its own constant buffer.
		const unsigned slot = p.dst_variable + 1;
		// With 3 resource entries, dst_variable 1 means slot 2 and is set, while 2 means slot 3
		// and is ignored, as is a package too short to hold a texture.
		if (slot >= _shader_constants.resource_reflection().resources.size() ||
		    p.data_size < sizeof(shading_environment::TextureResource))
			return;
		const auto t = read<shading_environment::TextureResource>(data);
		_shader_constants.set_resource(slot, RenderResource(RenderResource::TEXTURE, t.handle));
	}
}

void RenderShadingEnvironment::update_data(const char* payload)
{
	const ShadingEnvironment::UpdateData p = read<ShadingEnvironment::UpdateData>(payload);
	// The block grows but never shrinks: 48 bytes after 64 replace the front and leave the last 16
	// from before.
	if (p.data_size > _data.size())
		_data.resize(p.data_size);
	if (p.data_size)
		memcpy(_data.begin(), payload + p.data_offset, p.data_size);
}

// Can be repeated, because each entry keeps its handle beside the pointer. The address of the
// lookup is stored, so the lookup must outlive its use by later updates.
void RenderShadingEnvironment::patch_handles(RenderObjectLookup& lookup)
{
	_lookup = &lookup;
	for (auto& e : _materials) {
		KV_ASSERT_TEXT(e.second.handle != RenderStateObject::NOT_INITIALIZED,
		               "mit->second.handle != RenderStateObject::NOT_INITIALIZED", "");
		if (e.second.handle == RenderStateObject::NOT_INITIALIZED) {
			e.second.ptr = nullptr;
			continue;
		}
		// Only a render material is taken: a handle that names an object of
		// another kind gives none.
		RenderObject* o = static_cast<RenderObject*>(lookup.lookup_object(e.second.handle));
		e.second.ptr = o && o->type == RenderMaterial::TYPE ? static_cast<RenderMaterial*>(o) : nullptr;
	}
}

// Null means either an unknown name, if the assert returns, or a material whose handle gave no
// render material, so callers have to test for it even when has_material is true.
RenderMaterial* RenderShadingEnvironment::material(IdString32 name)
{
	auto* it = _materials.find(name);
	KV_ASSERT(it != _materials.end(), "Failed looking up material: %s in shading environment", name.to_string());
	return it == _materials.end() ? nullptr : it->second.ptr;
}

bool RenderShadingEnvironment::has_material(IdString32 name) const { return _materials.has(name); }

const shading_environment::Variable* RenderShadingEnvironment::lookup_variable(IdString32 name) const
{
	return shading_environment::lookup_variable(_variable_reflection, name);
}

}  // namespace kelvaron
