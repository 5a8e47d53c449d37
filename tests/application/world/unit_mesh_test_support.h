#pragma once
// Units with mesh objects for tests: a one-triangle geometry with one material
// slot, a resource with meshes of every kind of flags, a material manager
// made in place (no material resource), a unit built straight from the
// resource with that manager, and the packages its objects queued.

#include "application/world/unit.h"
#include "engine/material/material.h"
#include "engine/material/material_manager.h"
#include "engine/scene/mesh_object.h"
#include "tests/application/world/unit_test_support.h"
#include "tests/engine/support/mesh_test_data.h"
#include "tools/datagen/mesh_records.h"

#include <initializer_list>
#include <vector>

namespace kelvaron::test {

// Three vertices of float3 positions, one triangle drawing material slot 0
// ("paint"), bounds (-1, -1, -1) to (1, 1, 1); `index_format` 0 is 16-bit, 1 32-bit.
inline datagen::MeshGeometryRecord triangle_geometry(uint32_t index_format = 0, const char* material = "paint")
{
	datagen::MeshGeometryRecord g = datagen::one_triangle_geometry(material);
	g.index_format = index_format;
	for (unsigned k = 0; k < 3; ++k) {
		g.min[k] = -1;
		g.max[k] = 1;
	}
	g.radius = 1.8f;
	return g;
}

// Geometries 1 (16-bit) and 2 (32-bit), the skin as entry 3, and five meshes:
// 0 "body" (node 0, flags 1), 1 "shadow" (node 1, geometry 2, flags 2), 2
// "body" (node 2, flags 16), 3 "marker" (flags 4), 4 "loose" (flags 8); the
// group "glass" lists mesh 0, mesh 2 and mesh 0 again.
inline datagen::UnitResourceDesc mesh_unit()
{
	using datagen::id32;
	using datagen::mesh_object_record;
	datagen::UnitResourceDesc d = three_node_unit();
	d.mesh_geometries = {datagen::mesh_geometry_record(triangle_geometry(0)),
	                     datagen::mesh_geometry_record(triangle_geometry(1))};
	d.skins = {datagen::skin_data_record(three_bone_skin())};
	d.mesh_objects = {mesh_object_record(id32("body"), 0, 1, 0, 1), mesh_object_record(id32("shadow"), 1, 2, 0, 2),
	                  mesh_object_record(id32("body"), 2, 1, 0, 16), mesh_object_record(id32("marker"), 0, 1, 0, 4),
	                  mesh_object_record(id32("loose"), 0, 1, 0, 8)};
	d.visibility_groups = {{id32("glass"), {0, 2, 0}}};
	return d;
}

// One package of a world's stream set: for whom, which type, where its bytes are.
struct Sent {
	unsigned handle;
	unsigned type;
	const void* data;
};

// Every package queued so far on the creation and update streams.
inline std::vector<Sent> sent(StateReflectionStream& srs)
{
	std::vector<Sent> out;
	auto scan = [&out](RenderPackageStream& rps) {
		RenderPackageStream::MessageHeader* header;
		void* data;
		rps.reset_read_head();
		while (rps.get_message(&header, &data))
			out.push_back({static_cast<const RenderStatePackageHeader*>(data)->handle, header->type, data});
	};
	scan(srs.create_package_stream());
	for (unsigned i = 0; i < srs.n_active_streams(); ++i)
		scan(srs.render_package_stream(i));
	return out;
}

inline std::vector<Sent> sent_to(StateReflectionStream& srs, const RenderStateObject& o, unsigned type)
{
	std::vector<Sent> out;
	for (const Sent& s : sent(srs))
		if (s.handle == o.render_handle && s.type == type)
			out.push_back(s);
	return out;
}

// A manager holding one initialised material per name, without variables.
class TestMaterials {
public:
	TestMaterials(ResourceManager& rm, std::initializer_list<const char*> names)
	    : manager(memory_globals::default_allocator())
	{
		MaterialManager::Materials entries(manager.allocator());
		for (const char* name : names)
			entries.insert(IdString32(name), MaterialManager::MaterialData(manager.allocator()));
		manager.set_materials(entries);
		for (auto& e : manager.materials()) {
			e.second.material = manager.allocator().make_new<Material>(manager.allocator());
			e.second.material->initialize(e.first, e.second.material_template, rm);
			// A shader no manager holds: render sides bind the fallback.
			e.second.material->set_shader(IdString32("bookkeeping_shader"));
		}
	}
	MaterialManager manager;
};

// A unit of `resource` with `materials`, outside the world's lists; freed with the holder.
class MeshUnit {
public:
	MeshUnit(WorldServices& s, World& w, const UnitResource& resource, const MaterialManager* materials,
	         const Matrix4x4& pose = matrix4x4_identity())
	    : world(w), unit(w.unit_allocator().make_new<Unit>(s.rm, &resource, materials, &w, pose, 0, nullptr))
	{
	}
	~MeshUnit() { world.unit_allocator().make_delete(unit); }
	Unit* operator->() { return unit; }
	Unit& operator*() { return *unit; }

	World& world;
	Unit* unit;
};

// A rendering test world with a unit of `desc` whose meshes find "paint".
struct MeshUnitWorld {
	explicit MeshUnitWorld(const datagen::UnitResourceDesc& desc = mesh_unit(),
	                       const Matrix4x4& pose = matrix4x4_identity())
	    : services(1), world(services), resource(desc), materials(services.rm, {"paint"}),
	      unit(services, *world, *resource, &materials.manager, pose)
	{
	}

	WorldServices services;
	TestWorld world;
	LoadedUnit resource;
	TestMaterials materials;
	MeshUnit unit;
};

}  // namespace kelvaron::test
