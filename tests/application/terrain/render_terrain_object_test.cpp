/*
 * Checks what the drawing side of a terrain builds and records: one instanced grid, one draw with
 * a record per visible patch, and the state that update packages may change. Each fixture test
 * spawns a terrain before it builds the render object, because the second is made from the first,
 * and drops the render object before spawning another. Drawing tests then record a draw for a
 * camera and read the shader values back by name from the recorded block. The sort depth is tested
 * as a plain function without a world.
 */
#include "application/terrain/render_terrain_object.h"

#include "engine/culling/occlusion_culling.h"
#include "engine/renderer/resources/shader_helper.h"
#include "tests/application/terrain/terrain_world.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace kelvaron;

namespace render_terrain_object_test_internal {

// Both helpers take the layout from context 0 of the first material's shader, so they need a
// render object that has been built and has a material. Each points a copy of the shader's
// resources at the recorded bytes, which leaves the shader's own data untouched.
class RenderTerrain : public test::TerrainWorld {
protected:
	// A constant of the recorded data block, by the shader's layout.
	std::vector<float> constant(const Recorded& r, const char* name, unsigned n)
	{
		const ShaderTemplate::Context& sc = render->materials().begin()->second.ptr->shader().context(0);
		ShaderResources res = *sc.resources;
		// The cast only satisfies the type of the field; the recorded block is read and not
		// written.
		res.data = const_cast<char*>(r.block.data());
		const shader_helper::ConstantHandle h = shader_helper::lookup(IdString32(name), &res);
		// An unknown name gives an empty vector, which cannot equal the n expected values, so a
		// renamed constant fails the comparison and no stray offset is read.
		if (!shader_helper::is_valid(h))
			return {};
		std::vector<float> out(n);
		memcpy(out.data(), r.block.data() + h.offsets[0], n * 4);
		return out;
	}
	unsigned resource_slot(const Recorded& r, const char* name)
	{
		const ShaderTemplate::Context& sc = render->materials().begin()->second.ptr->shader().context(0);
		ShaderResources res = *sc.resources;
		res.data = const_cast<char*>(r.block.data());
		// The result when the shader has no such name. It differs from 0, which a slot without a
		// texture holds, so a missing name and an empty slot stay apart.
		unsigned handle = 0xDEADu;
		// This form of lookup returns an address inside the block, which is why the data pointer
		// has to be redirected first.
		if (void* slot = shader_helper::lookup(name, &res))
			memcpy(&handle, slot, 4);
		return handle;
	}
};

}  // namespace render_terrain_object_test_internal

using namespace render_terrain_object_test_internal;

TEST_F(RenderTerrain, the_constant_patch_is_one_instanced_grid_of_1089_vertices)
{
	spawn(terrain_record());
	RenderTerrainObject& r = build();
	EXPECT_EQ(1089u, r.patch().vertex_stream.vertices);
	EXPECT_EQ(8u, r.patch().vertex_stream.stride);
	EXPECT_EQ(6210u, r.patch().index_stream.indices);
	// 1089 vertices are well within the reach of 16-bit indices; a grid of more than 65536 would
	// need another format.
	EXPECT_EQ(IndexStream::INDEX16, r.patch().index_stream.format);
	EXPECT_EQ(1u, r.patch().vertex_declaration.n_channels);
	EXPECT_EQ(raw_buffer::VT_FLOAT4, r.patch().instance_buffer.view_type);
	EXPECT_EQ(raw_buffer::DYNAMIC, r.patch().instance_buffer.validity);
	// Three indices make a triangle: 6210 / 3 = 2070. The two counts have to change together.
	EXPECT_EQ(2070u, r.job().batch_info.primitives);
	EXPECT_EQ(1089u, r.job().batch_info.vertices);
	ASSERT_EQ(3u, r.job().resources.size());
	EXPECT_EQ(unsigned(RenderResource::VERTEX_DECLARATION), r.job().resources[0].type);
	EXPECT_EQ(unsigned(RenderResource::VERTEX_STREAM), r.job().resources[1].type);
	EXPECT_EQ(unsigned(RenderResource::INDEX_STREAM), r.job().resources[2].type);
	for (const RenderResource& res : r.job().resources)
		EXPECT_NE(RenderResource::NOT_INITIALIZED, res.render_resource_handle);
	ASSERT_EQ(1u, r.materials().size());
	EXPECT_EQ(twin(*terrain->materials().begin()->second), r.materials().begin()->second.ptr);
}

TEST_F(RenderTerrain, one_draw_carries_a_written_instance_record_per_patch_and_the_terrain_variables)
{
	spawn(terrain_record());
	build();
	RenderCamera camera = test::terrain_camera(test::looking_down({100, 50, 300}));
	const Recorded rec = draw(camera);
	ASSERT_EQ(1u, rec.draws);
	ASSERT_FALSE(rec.instance_data.empty());
	// The instance count of the draw must match the records written. More instances would read
	// past them, and fewer would lose patches.
	EXPECT_EQ(rec.instance_data.size(), rec.instances);
	for (const RenderTerrainObject::InstanceData& d : rec.instance_data) {
		EXPECT_EQ(256.0f, d.node_size[0]);
		EXPECT_EQ(2.0f, d.lod);
		EXPECT_EQ(-512.0f, d.morph_distance);
		EXPECT_EQ(0.0f, d.scale) << "written, never left as the memory was";
	}
	EXPECT_EQ((std::vector<float>{1024, 1024, 100}), constant(rec, "terrain_size", 3)) << "the box, not the quadtree";
	// The camera is at height 300, but the constant carries only its x and y, with 0 for z.
	EXPECT_EQ((std::vector<float>{100, 50, 0}), constant(rec, "lod_camera_pos", 3));
	// Without a texture the size falls back to 1 and not 0, so that its inverse is also 1 and no
	// division by zero reaches the shader.
	EXPECT_EQ((std::vector<float>{1, 1}), constant(rec, "hmap_size", 2)) << "no layer-0 texture";
	EXPECT_EQ((std::vector<float>{1, 1}), constant(rec, "inv_hmap_size", 2));
	EXPECT_EQ(0u, resource_slot(rec, "hmap"));
	// The slot must name the same buffer that the records were written to, or the grid would be
	// placed from other data.
	EXPECT_EQ(render->patch().instance_buffer.render_resource_handle, resource_slot(rec, "idata"));
}

TEST_F(RenderTerrain, nothing_is_recorded_without_patches_or_a_root)
{
	spawn(terrain_record());
	build();
	RenderCamera away = test::terrain_camera(test::looking_north({0, 3000, 10}));
	Recorded rec = draw(away);
	EXPECT_EQ(0u, rec.draws);
	EXPECT_TRUE(rec.instance_data.empty());

	// The render object is dropped before its terrain is replaced by the one without nodes.
	drop_render();
	datagen::TerrainRecord rootless = terrain_record();
	rootless.nodes.clear();
	spawn(rootless);
	build();
	// This camera looks straight down at the terrain, so an empty draw comes from the missing root
	// and not from culling.
	RenderCamera above = test::terrain_camera(test::looking_down({0, 0, 300}));
	rec = draw(above);
	EXPECT_EQ(0u, rec.draws);
}

TEST_F(RenderTerrain, occlusion_is_skipped_without_occluders)
{
	spawn(terrain_record());
	build();
	RenderCamera camera = test::terrain_camera(test::looking_down({0, 0, 300}));
	const unsigned all = draw(camera).instances;
	// Without this check the comparison below would also pass if both draws were empty.
	ASSERT_GT(all, 0u);
	// No job manager is given: were occlusion run, it could not be.
	culling::PrepareOccludersIO none{};
	none.n_occluders = 0;
	EXPECT_EQ(all, draw(camera, &none).instances);
}

TEST_F(RenderTerrain, packages_change_layers_and_pass_flags_and_nothing_else)
{
	spawn(terrain_record());
	RenderTerrainObject& r = build();
	TerrainObject::LayersDataPackage layers{};
	layers.header = {test::RENDER_TERRAIN_TYPE, 0};
	layers.layers_data.n_layers = 2;
	layers.layers_data.base_material = IdString32("ground");
	// Only the header's address is passed, and the type argument tells update which package
	// surrounds it. The type and the struct must therefore agree.
	r.update(TerrainObject::LAYERS_DATA, &layers.header);
	EXPECT_EQ(2u, r.layers().n_layers);
	TerrainObject::SetShaderPassFlagsPackage flags{{test::RENDER_TERRAIN_TYPE, 0}, 0x44};
	r.update(TerrainObject::SET_SHADER_PASS_FLAGS, &flags.header);
	EXPECT_EQ(0x44u, r.shader_pass_flags());
	for (unsigned type : {unsigned(TerrainObject::SET_VISIBILITY), unsigned(TerrainObject::SET_TERRAIN_EDITOR),
	                      unsigned(TerrainObject::UPDATE_MATERIALS)}) {
		// These types arrive with a flags package holding 0x99. If one of them were handled as
		// flags or layers, the 0x44 or the count of 2 would change.
		TerrainObject::SetShaderPassFlagsPackage other{{test::RENDER_TERRAIN_TYPE, 0}, 0x99};
		r.update(type, &other.header);
		EXPECT_EQ(0x44u, r.shader_pass_flags()) << type;
		EXPECT_EQ(2u, r.layers().n_layers);
	}
	// A layer count past the arrays from a package is held to them.
	layers.layers_data.n_layers = 99;
	r.update(TerrainObject::LAYERS_DATA, &layers.header);
	EXPECT_EQ(16u, r.layers().n_layers);
}

TEST(RenderTerrainSortDepth, the_average_depth_over_the_far_range_clamps_to_zero_and_one)
{
	struct Row {
		float average, far_range, expected;
	};
	// The rows cover the middle, both ends and both sides beyond them: 500 / 100 = 5 is cut to 1
	// and -5 / 100 is raised to 0. A far range of 0 must give 1, not infinity or NaN.
	const Row rows[] = {{50, 100, 0.5f}, {0, 100, 0}, {500, 100, 1}, {-5, 100, 0}, {100, 100, 1}, {10, 0, 1}};
	for (const Row& row : rows)
		EXPECT_EQ(row.expected, render_terrain_object::sort_depth(row.average, row.far_range))
		    << row.average << " / " << row.far_range;
}
