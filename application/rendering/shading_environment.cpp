/*
 * Keeps one block of current variable values and pushes it to two places: the environment's own
 * material clones and, as packages on a state stream, the render-side half. The resource's
 * reflection says where in the block a variable lies, so the setters, getters and package writers
 * work by offset. Binding creates the render objects first, then announces the clones, then
 * applies the default values. After that, blending and setting change only the block, and nothing
 * leaves it until the next apply.
 */
#include "application/rendering/shading_environment.h"

#include "application/rendering/render_shading_environment.h"
#include "application/world/world.h"
#include "application/world/world_render_interface.h"
#include "engine/material/material.h"
#include "engine/material/material_manager.h"
#include "foundation/error/error.h"
#include "foundation/profiler/profile.h"
#include "foundation/resource/resource_manager.h"
#include "foundation/utility/script_type_markers.h"

#include <algorithm>
#include <cstring>

namespace kelvaron {

namespace shading_environment_internal {

using shading_environment::Variable;

// Reserves a package of type `type` whose payload is a P followed by `extra`
// bytes at sizeof(P), and addresses it to the render-side half.
// Packages are written only once the world has given the environment a
// handle and a stream to write them to.
bool writes_packages(const ShadingEnvironment& se)
{
	// The order of the tests matters, since srs is reached through sri.
	return se.sri && se.sri->srs && se.render_handle != RenderStateObject::NOT_INITIALIZED;
}

// Callers test writes_packages first, because sri, srs and the handle are used here unchecked.
// Only the header is filled in; every field after it and the extra bytes are the caller's to
// write.
template <class P>
P* alloc_package(ShadingEnvironment& se, unsigned type, unsigned extra)
{
	P* p;
	se.sri->srs->render_package_stream(0).alloc_message(type, &p, static_cast<unsigned>(sizeof(P)) + extra, 4u);
	p->header = RenderStatePackageHeader{RenderShadingEnvironment::TYPE, se.render_handle};
	return p;
}

}  // namespace shading_environment_internal

using namespace shading_environment_internal;

// The allocator is declared before the containers that draw on it, so it is built before them and
// outlives them.
ShadingEnvironment::ShadingEnvironment(Allocator& a)
    : _allocator("ShadingEnvironment", a, false), _data(_allocator), _env_data(nullptr), _materials(_allocator),
      _resource_man(nullptr)
{
	_marker = script_type_markers::SHADING_ENVIRONMENT_MARKER;
}

ShadingEnvironment::~ShadingEnvironment()
{
	delete_materials();
	script_type_markers::clear(_marker);
}

// Frees the clones but not their render objects. Where those exist they must be destroyed through
// the world first, because that call needs the Material itself. Pointers handed out by material()
// or find_material() dangle afterwards.
void ShadingEnvironment::delete_materials()
{
	for (auto& e : _materials)
		_allocator.make_delete(e.second);
	_materials.clear();
}

void ShadingEnvironment::setup(const ShadingEnvironmentData* data, World& world)
{
	WorldRenderInterface& wri = world.render_interface();
	// A rebind releases the old render objects while the old clones still exist; the clones
	// themselves are deleted further down. After shutdown the handle is already NOT_INITIALIZED,
	// so nothing is destroyed a second time.
	if (render_handle != NOT_INITIALIZED) {
		for (auto& e : _materials)
			wri.destroy(*e.second);
		wri.destroy(*this);
		render_handle = NOT_INITIALIZED;
	}
	_env_data = data;
	if (!data) {
		delete_materials();
		_data.clear();
		return;
	}
	// Comes before update_materials and apply, which write no package until the environment has
	// its handle.
	wri.create(*this);
	static const IdString64 MATERIAL_TYPE("material");
	if (data->material.nonempty())
		set_material_manager(world.resource_manager().get<MaterialManager>(MATERIAL_TYPE, data->material));
	else
		delete_materials();
	// Each clone needs its render object now, since update_materials copies the clone's render
	// handle into the package.
	for (auto& e : _materials)
		wri.create(*e.second);
	update_materials(MaterialPackage::ADD);
	_resource_man = &world.resource_manager();
	// The "default" values as they stand: the editor's preview setting joins
	// them with the next blend.
	const auto* def = data->settings.find(shading_environment_data::default_setting());
	if (def != data->settings.end())
		_data = def->second.variable_data;
	else
		_data.clear();
	apply();
}

// The clones stay allocated, and their values can still be set; only their render objects go.
// Resetting the handles also stops further packages.
void ShadingEnvironment::shutdown(World& world)
{
	WorldRenderInterface& wri = world.render_interface();
	for (auto& e : _materials) {
		wri.destroy(*e.second);
		e.second->render_handle = NOT_INITIALIZED;
	}
	wri.destroy(*this);
	render_handle = NOT_INITIALIZED;
}

// Manager entries without a material are skipped. The new clones have no render object yet: setup
// creates those afterwards, before it announces the clones. The map is sorted once, after the last
// insert, so that find works.
void ShadingEnvironment::set_material_manager(const MaterialManager& mm)
{
	delete_materials();
	for (const auto& e : mm.materials())
		if (e.second.material)
			_materials.insert(e.first,
			                  _allocator.make_new<Material>(_allocator, *e.second.material, Material::INIT_IMMEDIATE));
	_materials.sort();
}

void ShadingEnvironment::update_materials(MaterialPackage::Action action)
{
	if (_materials.empty() || !writes_packages(*this))
		return;
	const unsigned n = _materials.size();
	// One package carries all clones: the fixed part takes 20 bytes, so material_offset is 20 and
	// the entries follow one after another from there.
	MaterialPackage* p = alloc_package<MaterialPackage>(*this, UPDATE_MATERIALS, n * sizeof(MaterialPackage::Material));
	p->action = action;
	p->material_offset = sizeof(MaterialPackage);
	p->n_materials = n;
	char* at = reinterpret_cast<char*>(p) + sizeof(MaterialPackage);
	for (const auto& e : _materials) {
		MaterialPackage::Material m{e.first, e.second->render_handle};
		memcpy(at, &m, sizeof(m));
		at += sizeof(m);
	}
}

// The material writers run even when no package can be written, so the clones keep up with the
// values without a render side. The whole-data package and the exposed variables are left out in
// that case.
void ShadingEnvironment::apply()
{
	if (!_env_data)
		return;
	const bool reflected = writes_packages(*this);
	if (reflected) {
		UpdateData* p = alloc_package<UpdateData>(*this, UPDATE_DATA, _data.size());
		p->data_offset = sizeof(UpdateData);
		p->data_size = _data.size();
		if (_data.size())
			memcpy(reinterpret_cast<char*>(p) + sizeof(UpdateData), _data.begin(), _data.size());
	}
	const shading_environment::VariableReflection& reflection = _env_data->variable_reflection;
	for (const ShadingEnvironmentData::MaterialWriter& mw : _env_data->material_writers) {
		const Variable& v = reflection[mw.src_variable];
		auto* it = _materials.find(mw.material);
		KV_ASSERT_TEXT(it != _materials.end(), "it != _materials.end()", "Could not write to material: %s - Not found",
		               mw.material.to_string());
		// A writer whose material has no clone is passed over, and the remaining writers still
		// run.
		if (it == _materials.end())
			continue;
		// The writer's own variable, by its offset: another variable may carry the same name.
		float f[4] = {};
		// Four floats are read whatever the class, so for a scalar f[1] to f[3] may hold the
		// values of the variables stored next to it. The switch passes on only the components that
		// belong to the class.
		read_floats(v, f, 4);
		Material& m = *it->second;
		switch (v.klass) {
		case Variable::SCALAR: m.set_scalar(mw.dest_variable, f[0]); break;
		case Variable::VECTOR2: m.set_vector2(mw.dest_variable, Vector2{f[0], f[1]}); break;
		case Variable::VECTOR3: m.set_vector3(mw.dest_variable, Vector3{f[0], f[1], f[2]}); break;
		case Variable::VECTOR4: m.set_vector4(mw.dest_variable, Vector4{f[0], f[1], f[2], f[3]}); break;
		default: break;
		}
	}
	if (!reflected)
		return;
	for (const ShadingEnvironmentData::GlobalVariableExposure& g : _env_data->global_variable_exposures) {
		const Variable& v = reflection[g.src_variable];
		// The size covers the whole array: 3 elements of 16 bytes give a payload of 48 bytes
		// behind the 24-byte fixed part.
		const unsigned size = shading_environment::variable_size(v);
		GlobalVariableUpdate* p = alloc_package<GlobalVariableUpdate>(*this, UPDATE_GLOBAL_VARIABLE, size);
		p->data_offset = sizeof(GlobalVariableUpdate);
		p->data_size = size;
		p->dst_variable = g.dst_variable;
		p->shader_constant = v.klass != Variable::TEXTURE;
		// The package memory is not cleared when reserved, so the padding is set here.
		memset(p->padding, 0, sizeof(p->padding));
		if (size)
			memcpy(reinterpret_cast<char*>(p) + sizeof(GlobalVariableUpdate), _data.begin() + v.offset, size);
	}
}

void ShadingEnvironment::update()
{
	const SettingWeight w{shading_environment_data::default_setting(), 1.0f};
	blend(&w, 1);
	apply();
}

// Changes only the values held here; the clones and the render side see them at the next apply.
// Without a bound resource nothing happens.
void ShadingEnvironment::blend(const SettingWeight* weights, unsigned n)
{
	Profile profile("ShadingEnvironment::blend");
	if (_env_data)
		shading_environment::blend(_data, *_env_data, weights, n);
}

// Set values after a blend and before apply: a later blend recomputes the values from the
// settings.
void ShadingEnvironment::set_scalar(IdString32 name, float v)
{
	if (_env_data)
		shading_environment::set_shading_environment_scalar(_env_data->variable_reflection, _data, name, v);
}

void ShadingEnvironment::set_vector2(IdString32 name, const Vector2& v)
{
	if (_env_data)
		shading_environment::set_shading_environment_vector2(_env_data->variable_reflection, _data, name, v);
}

void ShadingEnvironment::set_vector3(IdString32 name, const Vector3& v)
{
	if (_env_data)
		shading_environment::set_shading_environment_vector3(_env_data->variable_reflection, _data, name, v);
}

void ShadingEnvironment::set_vector4(IdString32 name, const Vector4& v)
{
	if (_env_data)
		shading_environment::set_shading_environment_vector4(_env_data->variable_reflection, _data, name, v);
}

// Needs an earlier setup with data, which is what supplies the resource manager. A null texture is
// passed on as the empty name.
void ShadingEnvironment::set_texture_resource(IdString32 name, const char* texture)
{
	KV_ASSERT_TEXT(_resource_man, "rm", "");
	if (_env_data && _resource_man)
		shading_environment::set_shading_environment_texture(_env_data->variable_reflection, _data, name,
		                                                     IdString64(texture ? texture : ""), *_resource_man);
}

// For an unknown name out is left untouched, so a caller that wants zeros must fill it beforehand,
// as get_vector4 does.
bool ShadingEnvironment::read_floats(IdString32 name, float* out, unsigned n) const
{
	const shading_environment::Variable* v =
	    _env_data ? shading_environment::lookup_variable(_env_data->variable_reflection, name) : nullptr;
	if (!v)
		return false;
	read_floats(*v, out, n);
	return true;
}

void ShadingEnvironment::read_floats(const shading_environment::Variable& v, float* out, unsigned n) const
{
	// Reads by offset whatever the class, but never past the data.
	const unsigned left = v.offset < _data.size() ? _data.size() - v.offset : 0;
	// With 20 bytes of data, an offset of 12 and n = 4, 8 bytes are left of the 16 wanted: two
	// floats are copied and the other two stay zero. An offset at or past the end leaves 0 bytes,
	// and all four are zero.
	const unsigned bytes = std::min(4 * n, left);
	memset(out, 0, 4 * n);
	if (bytes)
		memcpy(out, _data.begin() + v.offset, bytes);
}

// Goes through get_vector4 like the other getters, so one place looks up the name and asserts; the
// surplus components are dropped.
float ShadingEnvironment::get_scalar(IdString32 name) const { return get_vector4(name).x; }

Vector2 ShadingEnvironment::get_vector2(IdString32 name) const
{
	Vector4 v = get_vector4(name);
	return Vector2{v.x, v.y};
}

Vector3 ShadingEnvironment::get_vector3(IdString32 name) const
{
	Vector4 v = get_vector4(name);
	return Vector3{v.x, v.y, v.z};
}

// Asked for a variable of fewer components, this returns whatever is stored behind it in the rest.
Vector4 ShadingEnvironment::get_vector4(IdString32 name) const
{
	float f[4] = {};
	const bool found = read_floats(name, f, 4);
	KV_ASSERT(found, "Failed looking up variable: %s", name.to_string());
	return Vector4{f[0], f[1], f[2], f[3]};
}

unsigned ShadingEnvironment::n_array_elements(IdString32 name) const
{
	const shading_environment::Variable* v =
	    _env_data ? shading_environment::lookup_variable(_env_data->variable_reflection, name) : nullptr;
	return v ? v->elements : 0;
}

char* ShadingEnvironment::raw_shading_environment_variable_data(IdString32 name)
{
	return _env_data ? shading_environment::lookup_shading_environment_variable_data(_env_data->variable_reflection,
	                                                                                 _data, name)
	                 : nullptr;
}

bool ShadingEnvironment::has_setting(IdString32 name) const { return _env_data && _env_data->settings.has(name); }

// The clone remains owned by the environment, and the pointer lasts until the next setup or
// set_material_manager.
Material* ShadingEnvironment::find_material(IdString32 name)
{
	auto* it = _materials.find(name);
	return it == _materials.end() ? nullptr : it->second;
}

Material* ShadingEnvironment::material(IdString32 name)
{
	auto* it = _materials.find(name);
	KV_ASSERT_TEXT(it != _materials.end(), "it != end()", "");
	return it == _materials.end() ? nullptr : it->second;
}

}  // namespace kelvaron
