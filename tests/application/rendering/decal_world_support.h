#pragma once
// A world with decals for tests: a decal database of three kinds and the
// materials resource behind them loaded through the world's resource manager,
// units of a geometry whose triangle finder lists chosen entries, and the
// decal packages the world's drawers write, read back.

#include "application/rendering/decal_database.h"
#include "application/rendering/decal_drawer_manager.h"
#include "application/rendering/decal_world.h"
#include "engine/material/material_resource.h"
#include "engine/scene/renderable.h"
#include "tests/application/world/unit_test_support.h"
#include "tests/engine/material/material_test_support.h"
#include "tools/datagen/decal_database_writer.h"
#include "tools/datagen/material_records.h"
#include "tools/datagen/mesh_records.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace kelvaron::test {

// Kinds "blood" and "scorch" hold 100 vertices each; "tiny" holds 2, less than
// any decal.
inline datagen::Bytes decal_kinds()
{
	using datagen::id32;
	return datagen::decal_database_file({{id32("blood"), id32("splat"), 4800, 1.0f, 1.0f},
	                                     {id32("scorch"), id32("splat"), 4800, 1.0f, 1.0f},
	                                     {id32("tiny"), id32("splat"), 96, 1.0f, 1.0f}},
	                                    datagen::id64("decal_materials"));
}

// "stone" maps the context "surface" to "stone_mark", "wood" to "wood_mark";
// `others` carry no contexts; "splat" is what the decal kinds draw with.
inline datagen::Bytes decal_materials(const std::vector<const char*>& others = {})
{
	using datagen::id32;
	std::vector<datagen::MaterialRecord> m(3);
	m[0].name = id32("stone");
	m[0].contexts = {{id32("surface"), id32("stone_mark")}};
	m[1].name = id32("wood");
	m[1].contexts = {{id32("surface"), id32("wood_mark")}};
	m[2].name = id32("splat");
	for (const char* name : others) {
		m.emplace_back();
		m.back().name = id32(name);
	}
	for (datagen::MaterialRecord& r : m)
		r.shader = id32("bookkeeping_shader");
	std::sort(m.begin(), m.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
	return datagen::material_resource(m);
}

// The "surface_properties" resource "decals" and the "material" resource
// "decal_materials".
inline datagen::LooseDatabase decal_resources(const std::vector<const char*>& other_materials = {})
{
	using datagen::id64;
	datagen::LooseDatabase db;
	db.resources.push_back({id64("surface_properties"), id64("decals"), {{0, decal_kinds(), {}}}});
	db.resources.push_back({id64("material"), id64("decal_materials"), {{0, decal_materials(other_materials), {}}}});
	return db;
}

// A unit of `g` on the root node (mesh 0) and, when `meshes` is 2, on the arm
// one to the right (mesh 1); the finder lists `entries` (triangle | material
// << 27) in one leaf.
inline datagen::UnitResourceDesc decal_unit(const datagen::MeshGeometryRecord& g, const std::vector<uint32_t>& entries,
                                            unsigned meshes = 1)
{
	using datagen::id32;
	datagen::UnitResourceDesc d = three_node_unit();
	d.mesh_geometries = {datagen::mesh_geometry_record(g)};
	const char* names[] = {"floor", "step"};
	for (unsigned i = 0; i < meshes; ++i)
		d.mesh_objects.push_back(
		    datagen::mesh_object_record(id32(names[i]), int32_t(i), 1, 0, renderable::VIEWPORT_VISIBLE));
	const datagen::TriangleFinderNode leaf{{-10, -10, -10}, {10, 10, 10}, 0, uint32_t(entries.size())};
	d.triangle_finders = datagen::triangle_finder_blob({{0, datagen::triangle_finder_record({leaf}, entries)}});
	return d;
}

// A floor quad (-1, -1, 0) to (1, 1, 0) facing +z: triangle 0 (below the
// diagonal y = x) draws "stone", triangle 1 (above it) "wood".
inline datagen::MeshGeometryRecord floor_geometry()
{
	datagen::MeshGeometryRecord g;
	g.vertices = 4;
	g.stride = 12;
	g.channels = {{datagen::VC_POSITION, datagen::CT_FLOAT3, 0, 0, 0}};
	for (float v : {-1.f, -1.f, 0.f, 1.f, -1.f, 0.f, 1.f, 1.f, 0.f, -1.f, 1.f, 0.f})
		datagen::put_f32(g.vertex_data, v);
	g.indices = {0, 1, 2, 0, 2, 3};
	g.batches = {{0, 0, 1, 0}, {1, 1, 1, 0}};
	g.materials = {"stone", "wood"};
	for (unsigned k = 0; k < 2; ++k) {
		g.min[k] = -1;
		g.max[k] = 1;
	}
	g.radius = 1.5f;
	return g;
}

// The floor on the root (mesh 0, at the origin) and on the arm (mesh 1, at
// x = 1); the finder lists `entries`.
inline datagen::UnitResourceDesc floor_unit(const std::vector<uint32_t>& entries = {0, 1 | 1u << 27})
{
	return decal_unit(floor_geometry(), entries, 2);
}

// One ADD_DECAL as the render side receives it.
struct AddedDecal {
	unsigned handle;
	unsigned drawer;
	int node;
	std::vector<decal::Vertex> vertices;
	std::string package;  // the whole payload
};

// A world configured with the decal database, and units spawned into it with
// the decal materials.
class DecalScene {
public:
	explicit DecalScene(const std::vector<const char*>& other_materials = {})
	    : db(decal_resources(other_materials)), services(1, &db)
	{
		services.rm.register_type(IdString64("surface_properties"))
		    .load(&decals_resource::load, &decals_resource::destroy);
		services.rm.register_type(IdString64("material"))
		    .load(&material_resource::load, &material_resource::destroy)
		    .resource_lookup(&material_resource::resource_lookup);
		services.rm.set_autoload_enabled(true);
		WorldConfig config;
		config.decals = IdString64("decals");
		world = std::make_unique<TestWorld>(services, config);
		decals = (*world)->decal_world();
	}
	~DecalScene()
	{
		world.reset();
		units.clear();
		services.rm.unload_all_autoloaded();
	}

	Unit* spawn(const datagen::UnitResourceDesc& desc, const Matrix4x4& pose = matrix4x4_identity())
	{
		units.push_back(std::make_unique<LoadedUnit>(desc));
		// As bringing the resource in does.
		(*units.back())->patch_geometry_triangle_finders();
		return (*world)->spawn_unit(**units.back(), IdString64("decal_materials"), pose, 0, nullptr, false);
	}

	unsigned drawer(const char* kind)
	{
		return decals->decal_drawer()->drawers().find(IdString32(kind))->second.drawer_handle;
	}

	// The decal packages written since the last call, in order.
	std::vector<StreamPackage> take_packages()
	{
		const RenderPlugInterface& plug = decals->decal_drawer()->plug();
		std::vector<StreamPackage> out;
		for (const StreamPackage& p : packages_of(world->srs.create_package_stream())) {
			if (p.payload.size() < sizeof(RenderStatePackageHeader))
				continue;
			const auto h = p.as<RenderStatePackageHeader>();
			if (h.object_type == RenderPlugInterface::TYPE && h.handle == plug.render_handle)
				out.push_back(p);
		}
		world->srs.reset();
		return out;
	}
	std::vector<AddedDecal> take_added()
	{
		std::vector<AddedDecal> out;
		for (const StreamPackage& p : take_packages()) {
			if (p.type != decal::ADD_DECAL)
				continue;
			const auto d = p.as<decal::DecalPackage>();
			AddedDecal a{d.decal_handle, d.drawer_handle, d.sg_handle.index, {}, p.payload};
			a.vertices.resize(d.geometry_size / sizeof(decal::Vertex));
			memcpy(static_cast<void*>(a.vertices.data()), p.payload.data() + d.geometry_offset, d.geometry_size);
			out.push_back(a);
		}
		return out;
	}

	datagen::LooseDatabase db;
	WorldServices services;
	std::vector<std::unique_ptr<LoadedUnit>> units;
	std::unique_ptr<TestWorld> world;
	DecalWorld* decals = nullptr;
};

}  // namespace kelvaron::test
