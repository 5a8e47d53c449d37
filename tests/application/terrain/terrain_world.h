#pragma once
// A unit's terrain over the mesh tests' world: the "terrain" template whose
// shader has the terrain's variables, the unit's materials ("ground" of that
// template, "grass" and "rock" lit), the terrain object, and its render-side
// half built, patched and given its resources as the render world does.

#include "application/terrain/render_terrain_object.h"
#include "application/terrain/terrain_object.h"
#include "application/world/world_render_interface.h"
#include "engine/renderer/device/render_context.h"
#include "engine/renderer/resources/render_resource_context.h"
#include "tests/application/terrain/terrain_test_support.h"
#include "tests/engine/scene/mesh_test_support.h"
#include "tools/datagen/terrain_records.h"

#include <cstring>
#include <memory>
#include <vector>

namespace kelvaron::test {

inline constexpr unsigned RENDER_TERRAIN_TYPE = 12;

class TerrainWorld : public MeshWorld {
protected:
	TerrainWorld() : wri(heap(), false)
	{
		RenderTerrainObject::TYPE = RENDER_TERRAIN_TYPE;
		using namespace datagen;
		extra_shader(opaque_shader("terrain_shader",
		                           {res(SHADER_CONSTANT_BUFFER, "c_terrain"), res(SHADER_TEXTURE, "hmap"),
		                            res(SHADER_TEXTURE, "blend_mask"), res(SHADER_STRUCTURED_BUFFER, "idata")},
		                           {var(SHADER_VECTOR2, "hmap_size"), var(SHADER_VECTOR2, "inv_hmap_size"),
		                            var(SHADER_VECTOR3, "terrain_size"), var(SHADER_VECTOR3, "lod_camera_pos")}));
		extra_template("terrain", "terrain_shader");
		MaterialRecord ground;
		ground.name = id("ground");
		ground.shader = id("terrain");
		unit_materials = load_initialized({ground, lit_material("grass"), lit_material("rock")});
		graph.data()._world[0] = matrix4x4_identity();
	}
	~TerrainWorld() override
	{
		drop_render();
		terrain.reset();
		if (rsg)
			heap().make_delete(rsg);
		RenderTerrainObject::TYPE = RenderObject::NOT_INITIALIZED;
	}

	// The render side's resources released and the object deleted, as the render world destroys it.
	void drop_render()
	{
		if (!render)
			return;
		RenderResourceContext* rrc = device.new_resource_context();
		render->dealloc_resources(rrc);
		complete_resource_context(&device, *rrc);
		render.reset();
	}

	// A 1024 x 1024 terrain, 50 high, with a quadtree of the given depth.
	static datagen::TerrainRecord terrain_record(unsigned depth = 2)
	{
		datagen::TerrainRecord r;
		r.nodes = datagen::terrain_quadtree(depth, 50.0f);
		r.base_material = datagen::id32("ground");
		return r;
	}

	TerrainObject& spawn(const datagen::TerrainRecord& r)
	{
		data = std::make_unique<TerrainData>(heap());
		read_terrain(*data, datagen::terrain_record(r));
		terrain = std::make_unique<TerrainObject>(heap(), *data, *unit_materials, &rm, wri);
		terrain->set_scene_graph(graph);
		return *terrain;
	}

	// The render side as the render world builds it: the clones reflected,
	// the materials patched, the node resolved and the resources allocated.
	RenderTerrainObject& build()
	{
		for (auto& e : terrain->materials())
			MaterialFixture::attach(*e.second);
		apply();
		render = std::make_unique<RenderTerrainObject>(*terrain, nullptr, &wri, heap());
		render->patch_materials(&applier);
		if (!rsg)
			rsg = heap().make_new<RenderSceneGraph>(heap(), graph);
		render->node().set_scene_graph(rsg);
		RenderResourceContext* rrc = device.new_resource_context();
		render->alloc_resources(rrc);
		complete_resource_context(&device, *rrc);
		return *render;
	}

	struct Recorded {
		unsigned draws = 0;
		unsigned instances = 0;
		std::vector<RenderTerrainObject::InstanceData> instance_data;
		std::vector<char> block;
	};

	// Draws the terrain into a fresh view context and reads back what it recorded.
	Recorded draw(RenderCamera& camera, culling::PrepareOccludersIO* occlusion = nullptr)
	{
		RenderContext* rc = view_context();
		RenderTerrainObject::RenderParams p;
		p.rc = rc;
		p.device = &device;
		p.rrs = &resource_set;
		p.view_camera = p.cull_camera = p.lod_camera = &camera;
		p.occlusion_culling = occlusion;
		render->render(&p);
		Recorded out;
		RenderPackageStream& rps = rc->render_package_stream();
		rps.reset_read_head();
		RenderPackageStream::MessageHeader* h;
		void* payload;
		while (rps.get_message(&h, &payload)) {
			if (h->type == RenderContext::MAP_UPDATE_RAW_BUFFER) {
				const auto* m = static_cast<const RenderContext::MapRawBufferUpdate*>(payload);
				out.instance_data.resize(m->rb.size / sizeof(RenderTerrainObject::InstanceData));
				memcpy(out.instance_data.data(), static_cast<const char*>(payload) + m->data_offset, m->rb.size);
			} else if (h->type == RenderContext::RENDER) {
				const auto* job = static_cast<const RenderJobPackage*>(payload);
				++out.draws;
				out.instances = job->batch_info.instances;
				const unsigned size = job->shader_resource->resource_reflection->size;
				out.block.assign(static_cast<const char*>(payload) + job->shader_resource_data_offset,
				                 static_cast<const char*>(payload) + job->shader_resource_data_offset + size);
			}
		}
		device.release_context(rc);
		return out;
	}

	MaterialManager* unit_materials = nullptr;
	WorldRenderInterface wri;
	std::unique_ptr<TerrainData> data;
	std::unique_ptr<TerrainObject> terrain;
	std::unique_ptr<RenderTerrainObject> render;
	RenderSceneGraph* rsg = nullptr;
};

}  // namespace kelvaron::test
