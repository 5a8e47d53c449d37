#pragma once
// What a loaded "material" resource is: the materials of the resource by
// name, each with the template read from the resource and, once the
// resources the templates name are available, the Material made from it that
// units, meshes, particles, GUIs and scripts clone.

#include "engine/material/material_template.h"
#include "foundation/collection/sort_map.h"
#include "foundation/memory/trace_allocator.h"

namespace kelvaron {

class Material;
class ResourceManager;

class MaterialManager {
public:
	static constexpr unsigned VERSION = 10;

	struct MaterialData {
		explicit MaterialData(Allocator& a) : material_template(a), material(nullptr) {}
		MaterialData(const MaterialData&) = default;
		MaterialData(MaterialData&&) = default;
		MaterialData& operator=(const MaterialData&) = default;
		MaterialData& operator=(MaterialData&&) = default;

		void serialize(InputArchive& a) { material_template.serialize(a); }

		MaterialTemplate material_template;
		Material* material;  // null until the manager is initialised
	};
	using Materials = SortMap<IdString32, MaterialData>;

	explicit MaterialManager(Allocator& a);
	// Deletes the materials initialize made.
	~MaterialManager();

	// Reads the version (which must be 10) and the entries, which the data
	// holds in ascending name order. Entries whose variables leave their
	// default bytes or have unknown classes are refused: the manager is then
	// left without materials.
	void serialize(InputArchive& a);
	// Makes each entry's Material (once), fetching the shader resource its
	// template names.
	void initialize(ResourceManager& rm);
	bool initialized() const { return _initialized; }

	bool has_material(IdString32 name) const;
	// The name must be present (has_material).
	Material* material(IdString32 name) const;
	// The material of that name, or null when the manager lacks the name or
	// holds it before it was initialised.
	Material* find_material(IdString32 name) const;
	Materials& materials() { return _materials; }
	const Materials& materials() const { return _materials; }
	// Replaces the entries with copies of the given ones (their Material
	// pointers are copied, not the materials).
	void set_materials(const Materials& materials);
	Allocator& allocator() { return _allocator; }

	MaterialManager(const MaterialManager&) = delete;
	MaterialManager& operator=(const MaterialManager&) = delete;

private:
	TraceAllocator _allocator;
	Materials _materials;
	bool _initialized;
};

}  // namespace kelvaron
