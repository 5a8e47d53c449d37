/*
 * Loads named material templates and makes one Material from each, which this manager then owns.
 * serialize must come first, as initialize walks the entries it read. Each Material keeps the
 * address of its entry's template, so entries must stay in place once initialize has run.
 */
#include "engine/material/material_manager.h"

#include "engine/material/material.h"
#include "engine/renderer/render_globals.h"
#include "foundation/error/error.h"
#include "foundation/error/log.h"
#include "foundation/io/archive_containers.h"
#include "foundation/io/assert_resource_version.h"
#include "foundation/resource/resource_manager.h"

namespace kelvaron {

MaterialManager::MaterialManager(Allocator& a) : _allocator("MaterialManager", a, false), _materials(_allocator), _initialized(false) {}

MaterialManager::~MaterialManager()
{
	// The map holds plain pointers, so clearing it alone would not delete the materials.
	for (auto& e : _materials)
		if (e.second.material)
			_allocator.make_delete(e.second.material);
	_materials.clear();
}

void MaterialManager::serialize(InputArchive& a)
{
	AssertResourceVersion version(VERSION);
	a & version;
	// The entries are not read at all, because their layout depends on the version.
	if (version._actual_version != VERSION)
		return;
	_materials.serialize(a);
	for (const auto& e : _materials) {
		const char* problem = material_template::check(e.second.material_template);
		if (problem) {
			KV_ASSERT(problem == nullptr, "Broken material '%s': %s", e.first.to_string(), problem);
			// One broken entry drops all of them. The message uses the entry's name, so the clear
			// has to follow it.
			_materials.clear();
			return;
		}
	}
}

void MaterialManager::initialize(ResourceManager& rm)
{
	// A second pass would overwrite the owned pointers and lose the first materials.
	if (_initialized)
		return;
	static const IdString64 SHADER_TYPE("shader");
	for (auto& e : _materials) {
		MaterialData& data = e.second;
		Material* m = _allocator.make_new<Material>(_allocator);
		MaterialTemplate& t = data.material_template;
		if (t.has_shader_resource()) {
			if (rm.can_get(SHADER_TYPE, t.shader_resource)) {
				// The result is ignored; the call is made to fetch the shader.
				rm.get_void_ptr(SHADER_TYPE, t.shader_resource);
			} else if (render_globals::assert_on_missing_shader()) {
				KV_ERROR("Failed loading shader: %s file not found.", t.shader_resource.to_string());
			} else {
				logging::warning("Material", "Failed loading shader: %s file not found.",
				                 t.shader_resource.to_string());
			}
		}
		m->initialize(e.first, t, rm);
		data.material = m;
	}
	_initialized = true;
}

bool MaterialManager::has_material(IdString32 name) const { return _materials.has(name); }

Material* MaterialManager::material(IdString32 name) const { return _materials[name].material; }

Material* MaterialManager::find_material(IdString32 name) const
{
	return _materials.has(name) ? _materials[name].material : nullptr;
}

void MaterialManager::set_materials(const Materials& materials)
{
	_materials.clear();
	for (const auto& e : materials)
		_materials.insert(e.first, e.second);
	_materials.sort();
}

}  // namespace kelvaron
