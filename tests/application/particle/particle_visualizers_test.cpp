/*
 * Plays small particle effects and checks what their billboard, mesh and light visualizers
 * produce. A test describes a cloud with datagen, plays it, writes positions straight into the
 * cloud with place, then renders and reads back uploaded vertices or recorded draws; the light
 * tests read write_lights instead. Writers are serialized operators that fill one record per
 * particle at byte offsets, and a channel list describes the same record, so the two must agree on
 * their offsets. The death tests run their failing steps in a child process.
 */
#include "application/particle/billboard_visualizer.h"
#include "application/particle/light_visualizer.h"
#include "application/particle/mesh_visualizer.h"

#include "application/particle/cloud.h"
#include "engine/geometry/mesh_geometry.h"
#include "engine/material/render_material.h"
#include "engine/scene/camera_frustum.h"
#include "engine/scene/mesh_object.h"
#include "engine/scene/render_light.h"
#include "tests/application/particle/particle_render_support.h"
#include "tests/engine/scene/cameras_without_near_plane.h"
#include "tests/engine/support/mesh_test_data.h"
#include "tests/engine/support/near.h"
#include "tests/support/console_hooks_double.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

namespace kelvaron {

namespace particle_visualizers_test_file {

using datagen::Bytes;
using datagen::particle_operator;
using datagen::VertexChannelRecord;

// Semantic and type numbers of a channel record. Its third number is a set index, which tells
// texture coordinates apart here: set 7 carries a size, set 6 turns on PIVOT and set 1 turns on
// ROTATION in the shader name.
constexpr uint32_t POSITION = 0, TANGENT = 2, BINORMAL = 3, TEXCOORD = 4, COLOR = 5;
constexpr uint32_t FLOAT1 = 0, FLOAT2 = 1, FLOAT3 = 2, FLOAT4 = 3, UBYTE4 = 4;

datagen::ParticleCloudDesc drawn_cloud(std::vector<Bytes> visualizers, uint32_t casts_shadows = 0)
{
	datagen::ParticleCloudDesc c;
	// The tests place at most five particles. place does not compare its count with this, so a
	// test with more than eight positions has to raise it.
	c.capacity = 8;
	c.channels = {{"position", 16}, {"velocity", 16}, {"age", 4}, {"life", 4}};
	c.position_channel = "position";
	c.casts_shadows = casts_shadows;
	c.visualizers = std::move(visualizers);
	return c;
}

// Channel offsets for writers and for place. The channels are fixed in drawn_cloud, so a cloud
// without visualizers has the same layout as the clouds that are drawn; a test with other channels
// could use neither DL nor place.
const datagen::ParticleLayout DL = drawn_cloud({}).layout();

// Opacity from a curve over the particle's life, a flat colour, at `out`.
Bytes color_at(uint32_t out, std::initializer_list<float> opacity, std::array<float, 3> rgb)
{
	return particle_operator(4, datagen::particle_color_fields(DL["age"], DL["life"], datagen::particle_curve(opacity),
	                                                           datagen::particle_vector3_curve({rgb}), out,
	                                                           datagen::PARTICLE_NONE));
}

// Records of the centre (0), a size (12) and a packed colour (20): 24 bytes.
const std::vector<VertexChannelRecord> BILLBOARD_CHANNELS = {
    {POSITION, FLOAT3}, {TEXCOORD, FLOAT2, 7}, {COLOR, UBYTE4}};

std::vector<Bytes> billboard_writers(std::initializer_list<float> opacity = {1.0f})
{
	// Operator 0 copies the position to offset 0. Operator 1 stores a constant at an offset plus
	// four bytes per component: 0.5 goes to byte 12 and 0.25 to byte 16, the two halves of the
	// size. The colour at 20 completes the 24-byte record of BILLBOARD_CHANNELS.
	return {particle_operator(0, {DL["position"], 0u}), particle_operator(1, {0.5f, 12u, 0u}),
	        particle_operator(1, {0.25f, 12u, 1u}), color_at(20, opacity, {255, 0, 0})};
}

Bytes billboard(bool sort = false, uint32_t material_id = 0)
{
	return datagen::billboard_visualizer(BILLBOARD_CHANNELS, material_id, sort, billboard_writers());
}

// Puts the cloud's drawn particles at these positions, each half way through a life of 1.
void place(Cloud& c, const std::vector<Vector3>& positions)
{
	// Both counts are set: draw_n is what the visualizers draw, and some tests lower it alone
	// afterwards. The counts come before the Particles view, which is built from n.
	c.n = c.draw_n = static_cast<unsigned>(positions.size());
	Particles p(c, c.n);
	for (unsigned i = 0; i < c.n; ++i) {
		ParticlesVector4I(p, DL["position"])[i] = vector4i(positions[i].x, positions[i].y, positions[i].z, 0.0f);
		ParticlesFloat(p, DL["age"])[i] = 0.5f;
		ParticlesFloat(p, DL["life"])[i] = 1.0f;
	}
}

// The y of the centre of every quad of an upload, one per six vertices.
std::vector<float> quad_ys(const test::MappedStream& m)
{
	std::vector<float> out;
	// Float 3 of a vertex is the y of the centre: two corner floats come first, then the x. This
	// holds for records that start with the centre. The six vertices of a quad share one record,
	// so the first of them is enough.
	for (unsigned v = 0; v < m.vertices; v += 6)
		out.push_back(m.at(v, 3));
	return out;
}

class Billboards : public test::ParticleRendering {};

}  // namespace particle_visualizers_test_file

using namespace particle_visualizers_test_file;

TEST(BillboardShaders, the_shader_name_follows_the_optional_channels_in_a_fixed_order)
{
	struct Case {
		std::vector<VertexChannelRecord> channels;
		const char* shader;
	};
	// Whatever the order of the channels, the options come out as PIVOT, ROTATION, VERTEX_COLOR. A
	// second colour channel does not repeat its option, and position, size and texture coordinate
	// sets 0 and 5 add none.
	const Case cases[] = {
	    {{{POSITION, FLOAT3}, {TEXCOORD, FLOAT2, 7}}, "billboard"},
	    {{{POSITION, FLOAT3}, {TEXCOORD, FLOAT1, 1}, {TEXCOORD, FLOAT2, 6}}, "billboard:PIVOT:ROTATION"},
	    {{{COLOR, UBYTE4}, {TEXCOORD, FLOAT1, 1}}, "billboard:ROTATION:VERTEX_COLOR"},
	    {{{COLOR, UBYTE4}, {TEXCOORD, FLOAT2, 6}, {COLOR, UBYTE4}}, "billboard:PIVOT:VERTEX_COLOR"},
	    {{{TEXCOORD, FLOAT2, 6}, {COLOR, UBYTE4}, {TEXCOORD, FLOAT1, 1}}, "billboard:PIVOT:ROTATION:VERTEX_COLOR"},
	    {{{TEXCOORD, FLOAT2, 0}, {TEXCOORD, FLOAT2, 5}}, "billboard"},
	};
	for (const Case& c : cases) {
		const Bytes entry = datagen::billboard_visualizer(c.channels);
		// The reader takes the resource from behind the first four bytes of the serialized entry.
		const auto r = particle_system_resource::read<BillboardVisualizerResource>(entry.data() + 4);
		EXPECT_EQ(IdString32(c.shader), BillboardVisualizer::shader_name(r)) << c.shader;
	}
}

TEST_F(Billboards, a_visualizer_of_material_id_0_binds_its_own_material_to_the_shader_of_its_channels)
{
	const test::ParticleEffect effect(test::one_cloud(drawn_cloud(
	    {datagen::billboard_visualizer({{POSITION, FLOAT3}, {TEXCOORD, FLOAT2, 7}, {TEXCOORD, FLOAT1, 1},
	                                    {TEXCOORD, FLOAT2, 6}})})));
	// A material index does not matter to material id 0.
	RenderMaterialIndex index(allocator);
	ParticleSystem& s = play(effect, &index);
	ASSERT_EQ(1u, s.num_billboards());
	const BillboardVisualizer& b = s.billboard(0);
	EXPECT_TRUE(b.owns_material());
	ASSERT_NE(nullptr, b.material());
	EXPECT_EQ(IdString32("billboard:PIVOT:ROTATION"), b.material()->shader().name());
	EXPECT_TRUE(b.material()->shader().initialized());
	// The batch tag stays the plain name although the bound shader is the PIVOT and ROTATION
	// variant.
	EXPECT_EQ(IdString32("billboard"), b.batch().render_job.batch_tag);
	EXPECT_EQ(IdString64("fx/drawn"), b.batch().render_job.resource_tag);
}

TEST_F(Billboards, each_record_is_written_six_times_behind_the_corners_and_drawn_as_two_triangles)
{
	const test::ParticleEffect effect(test::one_cloud(drawn_cloud({billboard()})));
	ParticleSystem& s = play(effect);
	place(s.cloud(0), {{1, 10, 2}, {-1, 20, 3}, {0, 30, 4}});
	render(s);
	const std::vector<test::MappedStream> m = mapped();
	ASSERT_EQ(1u, m.size());
	// A vertex is two corner floats (8 bytes) and a copy of the 24-byte record, so eight floats:
	// corner at 0 and 1, centre at 2 to 4, size at 5 and 6, packed colour at 7.
	ASSERT_EQ(8u + 24, m[0].stride);
	ASSERT_EQ(18u, m[0].vertices);
	const float corners[6][2] = {{-1, -1}, {1, -1}, {1, 1}, {1, 1}, {-1, 1}, {-1, -1}};
	const float ys[] = {10, 20, 30};
	for (unsigned i = 0; i < 3; ++i) {
		for (unsigned k = 0; k < 6; ++k) {
			const unsigned v = 6 * i + k;
			EXPECT_EQ(corners[k][0], m[0].at(v, 0));
			EXPECT_EQ(corners[k][1], m[0].at(v, 1));
			EXPECT_EQ(ys[i], m[0].at(v, 3));
			EXPECT_EQ(0.5f, m[0].at(v, 5));
			EXPECT_EQ(0.25f, m[0].at(v, 6));
			uint32_t colour;
			// The colour is compared as bits. 0xFFFF0000, opaque red with the opacity in the top
			// byte, is a NaN when read as a float, and a NaN never compares equal.
			memcpy(&colour, &m[0].floats[v * 8 + 7], 4);
			EXPECT_EQ(0xFFFF0000u, colour);
		}
	}
	const std::vector<test::RecordedDraw> d = draws();
	ASSERT_EQ(1u, d.size());
	EXPECT_EQ(6u, d[0].batch.primitives);
	EXPECT_EQ(IdString32("billboard"), d[0].batch_tag);
}

TEST_F(Billboards, a_sorted_record_draws_the_farthest_particle_first_as_the_camera_sees_it)
{
	const test::ParticleEffect effect(test::one_cloud(drawn_cloud({billboard(true)})));
	ParticleSystem& s = play(effect);
	place(s.cloud(0), {{0, 2, 0}, {3, 8, 0}, {0, 5, 1}, {-1, 9, 0}, {0, 1, 0}});
	render(s);
	EXPECT_EQ((std::vector<float>{9, 8, 5, 2, 1}), quad_ys(mapped().back()));

	// Seen from beyond them, looking back along -y, the order turns round.
	Matrix4x4 back = matrix4x4_identity();
	// Negating both x and y is a half turn about z, which stays a rotation; negating y alone would
	// mirror the view. From y = 20 the particle at y = 1 is 19 away and the one at y = 9 is 11
	// away, so 1 now comes first.
	back.v[0] = -1.0f;
	back.v[5] = -1.0f;
	set_translation(back, {0, 20, 0});
	camera.set_world(back);
	camera.update(1280.0f, 720.0f, -1.0f);
	render(s);
	// Two frames were rendered without a restart, so the newest upload is the last one.
	EXPECT_EQ((std::vector<float>{1, 2, 5, 8, 9}), quad_ys(mapped().back()));
}

TEST_F(Billboards, a_sort_without_a_position_channel_keeps_the_order_of_the_particles)
{
	// The centre is written to the same bytes as before but declared as a texture coordinate, so
	// the sort finds no POSITION channel. A working sort would give 8, 5, 2.
	const test::ParticleEffect effect(test::one_cloud(drawn_cloud({datagen::billboard_visualizer(
	    {{TEXCOORD, FLOAT3, 0}}, 0, true, {particle_operator(0, {DL["position"], 0u})})})));
	ParticleSystem& s = play(effect);
	place(s.cloud(0), {{0, 2, 0}, {0, 8, 0}, {0, 5, 0}});
	render(s);
	EXPECT_EQ((std::vector<float>{2, 8, 5}), quad_ys(mapped().back()));
}

TEST_F(Billboards, records_dropped_by_a_writer_draw_no_quad_in_that_frame_only)
{
	// The opacity curve is 0 past the middle of the life.
	const test::ParticleEffect effect(test::one_cloud(drawn_cloud({datagen::billboard_visualizer(
	    BILLBOARD_CHANNELS, 0, false, [] {
		    std::vector<Bytes> w = billboard_writers({1, 1, 1, 1, 1, 0, 0, 0, 0, 0});
		    // Operator 9 tests the colour at offset 20, so it has to follow the writer that fills
		    // those bytes; hence it is appended last.
		    w.push_back(particle_operator(9, {20u, datagen::PARTICLE_NONE}));
		    return w;
	    }())})));
	ParticleSystem& s = play(effect);
	place(s.cloud(0), {{0, 2, 0}, {0, 8, 0}, {0, 5, 0}});
	Particles p(s.cloud(0), 3);
	// At age 0.9 of a life of 1 the opacity is 0, so the middle particle loses its record. Two
	// records remain: 2 * 6 = 12 vertices and 2 * 2 = 4 triangles.
	ParticlesFloat(p, DL["age"])[1] = 0.9f;
	render(s);
	EXPECT_EQ(12u, mapped().back().vertices);
	EXPECT_EQ((std::vector<float>{2, 5}), quad_ys(mapped().back()));
	ASSERT_EQ(1u, draws().size());
	EXPECT_EQ(4u, draws().back().batch.primitives);
	// Dropping a record shortens the upload, not the cloud. Since draw_n is still 3, the particle
	// comes back as soon as its opacity does.
	EXPECT_EQ(3u, s.cloud(0).draw_n);

	ParticlesFloat(p, DL["age"])[1] = 0.1f;
	render(s);
	EXPECT_EQ(18u, mapped().back().vertices);
}

TEST_F(Billboards, a_cloud_with_no_drawn_particles_uploads_an_empty_batch_and_draws_nothing)
{
	const test::ParticleEffect effect(test::one_cloud(drawn_cloud({billboard()})));
	ParticleSystem& s = play(effect);
	// Nothing was placed, so there are no records, yet the stream is still mapped once, with zero
	// vertices.
	render(s);
	ASSERT_EQ(1u, mapped().size());
	EXPECT_EQ(0u, mapped()[0].vertices);
	EXPECT_TRUE(draws().empty());
}

TEST_F(Billboards, an_effect_material_draws_by_its_id_and_a_new_index_rebuilds_the_visualizers)
{
	RenderMaterial fire(allocator), smoke(allocator);
	// Materials reached through an index belong to the test, so it sets up their shaders itself,
	// with the variant that matches the colour channel of BILLBOARD_CHANNELS, and releases them at
	// the end.
	manager->init_shader_template(IdString32("billboard:VERTEX_COLOR"), &fire.shader());
	manager->init_shader_template(IdString32("billboard:VERTEX_COLOR"), &smoke.shader());
	RenderMaterialIndex first(allocator), second(allocator);
	first.insert(7u, &fire);
	// Each index is sorted after its last insert and before a system gets to look anything up in
	// it.
	first.sort();
	second.insert(3u, &fire);
	second.insert(7u, &smoke);
	second.sort();
	const test::ParticleEffect effect(test::one_cloud(drawn_cloud({billboard(false, 7), billboard(false, 0)})));
	ParticleSystem& s = play(effect, &first);
	EXPECT_EQ(&fire, s.billboard(0).material());
	EXPECT_FALSE(s.billboard(0).owns_material());
	EXPECT_TRUE(s.billboard(1).owns_material());

	// Id 7 now leads to smoke. fire is in the second index too, under id 3, so a visualizer that
	// kept its old material or took the first entry would show up here. The visualizer of id 0
	// goes on owning its material.
	s.set_render_material_index(rrc, &second);
	EXPECT_EQ(&smoke, s.billboard(0).material());
	EXPECT_TRUE(s.billboard(1).owns_material());
	place(s.cloud(0), {{0, 2, 0}});
	render(s);
	EXPECT_EQ(2u, draws().size());

	// Releasing the resources leaves the visualizers drawing nothing.
	s.dealloc_resources(rrc);
	RenderResourceContext* contexts[] = {rrc};
	// The releases are recorded in the context; dispatching it brings them into the device's
	// resource log read below.
	device.dispatch(1, contexts);
	unsigned deallocated = 0, allocated = 0;
	for (const std::string& line : device.resource_lines()) {
		if (line.find("_VERTEX_") == std::string::npos)
			continue;
		// rfind with position 0 matches at the start of the line only. A plain search for ALLOC_
		// would also hit the DEALLOC_ lines, which contain it.
		deallocated += line.rfind("DEALLOC_", 0) == 0;
		allocated += line.rfind("ALLOC_", 0) == 0;
	}
	// Each visualizer's corner stream, particle stream and declaration: made,
	// let go and made again for the new index, then let go for good.
	EXPECT_EQ(12u, allocated);
	EXPECT_EQ(12u, deallocated);
	EXPECT_EQ(nullptr, s.billboard(0).material());
	// Clears the two draws recorded earlier, so that the empty check below speaks of this render
	// alone.
	restart();
	render(s);
	EXPECT_TRUE(draws().empty());
	fire.shader().release();
	smoke.shader().release();
}

TEST_F(Billboards, billboards_draw_from_the_system_depth_down_and_a_shadow_pass_draws_the_casting_clouds)
{
	// A system on the near plane: the first of two billboard visualizers at
	// 2/65536, the next at 1/65536.
	datagen::ParticleEffectDesc e = test::one_cloud(drawn_cloud({billboard()}));
	// The second argument marks this cloud as a shadow caster; the first cloud keeps the default
	// of 0.
	e.clouds.push_back(drawn_cloud({billboard()}, 1));
	const test::ParticleEffect effect(e);
	ParticleSystem& s = play(effect);
	place(s.cloud(0), {{0, 2, 0}});
	place(s.cloud(1), {{0, 3, 0}});
	render(s);
	std::vector<test::RecordedDraw> d = draws();
	ASSERT_EQ(2u, d.size());
	// A recorded depth counts steps of 1/65536, so 2 and 1 stand for 2/65536 and 1/65536.
	EXPECT_EQ(2u, d[0].depth);
	EXPECT_EQ(1u, d[1].depth);

	// The first cloud casts no shadow: the second draws first, at 2/65536.
	restart();
	render(s, true);
	d = draws();
	ASSERT_EQ(1u, d.size());
	// The start still counts both billboard visualizers, and the skipped cloud uses up no step, so
	// the depth is 2 and not 1.
	EXPECT_EQ(2u, d[0].depth);
	EXPECT_EQ(2u, d[0].batch.primitives);
}

namespace particle_visualizers_test_file {

class BillboardsWithoutShaders : public test::ParticleRendering {
protected:
	// The false keeps the base fixture from providing shaders, so a visualizer that sets up its
	// own material fails at that point.
	BillboardsWithoutShaders() : test::ParticleRendering(false) {}
};
using BillboardsDeathTest = BillboardsWithoutShaders;

}  // namespace particle_visualizers_test_file

// The DeathTest suffix makes googletest run this suite ahead of the ordinary ones. The alias
// supplies that suite name while the fixture class keeps its own.
TEST_F(BillboardsDeathTest, a_shader_the_manager_cannot_bind_or_a_missing_material_id_stops_with_the_assertion)
{
	const test::ParticleEffect own(test::one_cloud(drawn_cloud({billboard()})));
	EXPECT_DEATH(play(own), "Assertion failed: success\n\nCould not init shader template");

	const test::ParticleEffect seven(test::one_cloud(drawn_cloud({billboard(false, 7)})));
	RenderMaterialIndex none(allocator);
	// The asserted expression contains parentheses and dots, which the death test would read as
	// regular expression syntax, so the text is escaped first.
	EXPECT_DEATH(play(seven, &none), test::regex_escaped(std::string("Assertion failed: rmi->has(_resource.material_id)\n\n") +
	                                                     IdString32(7u).to_string() +
	                                                     " not found in particle effect's material"));

	// Under reports that return, the visualizer without its material draws nothing.
	auto draw_without = [&] {
		// Runs in the child process of EXPECT_EXIT. With reports that return, play carries on
		// after the failed lookup and hands back a system whose visualizer has no material.
		test::ScopedReturningReports reports;
		error_internal::set_console_wait_time(0.0f);
		ParticleSystem& s = play(seven, &none);
		place(s.cloud(0), {{0, 2, 0}});
		render(s);
		// EXPECT_EXIT matches its pattern against the child's stderr, so the draw count is passed
		// back as text.
		fprintf(stderr, "draws %zu\n", draws().size());
		fflush(stderr);
		// The child has to end by itself for EXPECT_EXIT to pass. _exit runs no destructors or
		// exit handlers, so the fixture is not torn down a second time in the child.
		_exit(0);
	};
	EXPECT_EXIT(draw_without(), testing::ExitedWithCode(0), "draws 0\n");
}

namespace particle_visualizers_test_file {

// Instance records of a centre (0), a size (12), a tangent (20) and a binormal (32).
const std::vector<VertexChannelRecord> MESH_CHANNELS = {
    {POSITION, FLOAT3}, {TEXCOORD, FLOAT2, 7}, {TANGENT, FLOAT3}, {BINORMAL, FLOAT3}};

// Writers of one vector into every record, then those of `then`.
std::vector<Bytes> write_vector(uint32_t at, const Vector3& v, std::vector<Bytes> then = {})
{
	std::vector<Bytes> w;
	// One constant writer per component: with `at` 20 the x, y and z land at bytes 20, 24 and 28.
	for (unsigned k = 0; k < 3; ++k)
		w.push_back(particle_operator(1, {element(v, k), at, k}));
	w.insert(w.end(), then.begin(), then.end());
	return w;
}

// A mesh of three batch ranges drawn with materials of the billboard shader.
class Meshes : public test::ParticleRendering {
protected:
	Meshes() : geometry(allocator), mesh(allocator), entry(allocator)
	{
		test::read_mesh_record(datagen::mesh_geometry_record(test::skinned_geometry()), geometry);
		mesh.set_geometry(&geometry);
		for (unsigned b = 0; b < 3; ++b) {
			// The entry holds raw pointers to these materials. Through unique_ptr they keep their
			// addresses when the vector grows.
			materials.push_back(std::make_unique<RenderMaterial>(allocator));
			manager->init_shader_template(IdString32("billboard"), &materials.back()->shader());
			entry.materials.push_back(materials.back().get());
		}
		// Unit, mesh and material together are the lookup key: a visualizer finds this entry when
		// all three names match, and another material name alone makes the lookup return null.
		entry.unit = IdString64("units/rock");
		entry.mesh = IdString32("rock");
		entry.material = IdString64("materials/rock");
		entry.mesh_object = &mesh;
		meshes.push_back(&entry);
	}
	~Meshes() override
	{
		for (auto& m : materials)
			m->shader().release();
	}

	Bytes visualizer(const std::vector<Bytes>& writers, const std::vector<VertexChannelRecord>& channels = MESH_CHANNELS)
	{
		return datagen::mesh_visualizer("units/rock", "rock", "materials/rock", channels, writers);
	}

	MeshGeometry geometry;
	MeshObject mesh;
	RenderMeshDatabaseEntry entry;
	std::vector<std::unique_ptr<RenderMaterial>> materials;
};

}  // namespace particle_visualizers_test_file

TEST_F(Meshes, every_instance_draws_its_three_batch_ranges_just_in_front_of_its_depth)
{
	const test::ParticleEffect effect(test::one_cloud(drawn_cloud({visualizer({particle_operator(0, {DL["position"], 0u})})})));
	ParticleSystem& s = play(effect);
	place(s.cloud(0), {{0, 50, 0}, {0, 20, 0}});
	render(s);
	const std::vector<test::RecordedDraw> d = draws();
	ASSERT_EQ(6u, d.size());
	const CameraFrustum::Plane& near = camera.frustum().planes[CameraFrustum::NEAR_PLANE];
	const float ys[] = {50, 20};
	for (unsigned i = 0; i < 2; ++i) {
		// The depth is the distance to the near plane divided by 100, moved three steps of 1/65536
		// forward, one for each batch range. For an instance at step D the batches land on D - 3,
		// D - 2 and D - 1, in range order and all in front of D.
		const float in_front = (dot(Vector3{0, ys[i], 0}, near.n) - near.d) / 100.0f - 3.0f / 65536.0f;
		for (unsigned b = 0; b < 3; ++b) {
			const test::RecordedDraw& r = d[3 * i + b];
			EXPECT_EQ(static_cast<unsigned>((in_front + float(b) / 65536.0f) * 65536.0f), r.depth) << i << " " << b;
			EXPECT_EQ(geometry.batch_ranges[b].size, r.batch.primitives);
			// A range starts at a triangle while the draw wants an index, hence three indices per
			// triangle.
			EXPECT_EQ(geometry.batch_ranges[b].start * 3, r.batch.index_offset);
			EXPECT_EQ(IdString32("rock"), r.object_tag);
		}
	}
}

// Scripts can give a camera equal near and far ranges, ranges whose
// difference overflows or a post-projection transform that flattens depth:
// such a camera has no near plane to measure a depth from. Mesh instances then
// sort as the nearest, as mesh objects do, instead of failing the depth check,
// which stops the program; the billboards of the same system draw as well.
TEST_F(Meshes, a_camera_without_a_near_plane_sorts_the_instances_nearest)
{
	const test::ParticleEffect effect(
	    test::one_cloud(drawn_cloud({visualizer({particle_operator(0, {DL["position"], 0u})}), billboard()})));
	ParticleSystem& s = play(effect);
	place(s.cloud(0), {{0, 51, 0}});
	for (const test::CameraWithoutNearPlane& c : test::CAMERAS_WITHOUT_NEAR_PLANE) {
		RenderCamera flat(test::with_ranges(camera.camera_data(), c), matrix4x4_identity());
		test::finish(flat, c, 1280.0f, 720.0f);
		// Guards the case itself: if the camera did have a finite near plane, the depths below
		// would test the ordinary path.
		ASSERT_FALSE(camera::finite_plane(flat.frustum().planes[CameraFrustum::NEAR_PLANE])) << c.what;
		restart();
		// The fixture's render draws with its own camera, so the system is rendered directly with
		// the flat one.
		s.render(&rc, &flat, &flat, device, resources, 0, nullptr, false);
		std::vector<unsigned> depths;
		for (const test::RecordedDraw& r : draws())
			depths.push_back(r.depth);
		// The billboard first, one step above the nearest; then the mesh's three batches.
		EXPECT_EQ((std::vector<unsigned>{1, 0, 1, 2}), depths) << c.what;
	}
}

TEST_F(Meshes, an_instance_is_placed_oriented_and_scaled_from_its_record)
{
	const Vector3 t = {0, 0.6f, 0.8f}, b = {1, 0, 0};
	const std::vector<VertexChannelRecord> TANGENT_ONLY = {{POSITION, FLOAT3}, {TEXCOORD, FLOAT2, 7}, {TANGENT, FLOAT3}};
	struct Case {
		const char* what;
		std::vector<Bytes> writers;
		std::vector<VertexChannelRecord> channels;
		Vector3 rows[3];
	};
	// Rows 0, 1 and 2 are the binormal, the tangent and their cross product. With a tangent alone,
	// row 2 is the perpendicular brought to length 1 and row 0 is tangent x row 2: (0, 0.6, 0.8)
	// gives row 2 (0, 0.8, -0.6) and row 0 (-1, 0, 0). In the last case the tangent (0, 0, 2)
	// gives row 2 (0, 1, 0), but rows 0 and 1 keep the length 2 because the tangent is not
	// normalized.
	const Case cases[] = {
	    {"no tangent or binormal: the identity rotation scaled by a size of (2, 3) in x and z by 2, y by 3",
	     {particle_operator(1, {2.0f, 12u, 0u}), particle_operator(1, {3.0f, 12u, 1u})},
	     {{POSITION, FLOAT3}, {TEXCOORD, FLOAT2, 7}},
	     {{2, 0, 0}, {0, 3, 0}, {0, 0, 2}}},
	    {"a tangent near the z axis builds its perpendicular from (0, t.z, -t.y)",
	     write_vector(20, t, {particle_operator(1, {1.0f, 12u, 0u}), particle_operator(1, {1.0f, 12u, 1u})}),
	     TANGENT_ONLY,
	     {{-1, 0, 0}, t, {0, 0.8f, -0.6f}}},
	    {"a tangent off the z axis builds it from (-t.y, t.x, 0)",
	     write_vector(20, {1, 0, 0}, {particle_operator(1, {1.0f, 12u, 0u}), particle_operator(1, {1.0f, 12u, 1u})}),
	     TANGENT_ONLY,
	     {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}}},
	    {"a tangent and a binormal are taken as they are",
	     write_vector(20, t, write_vector(32, b, {particle_operator(1, {1.0f, 12u, 0u}), particle_operator(1, {1.0f, 12u, 1u})})),
	     MESH_CHANNELS,
	     {b, t, cross(b, t)}},
	    {"without a size channel the scale is 1, and a tangent is taken at its length", write_vector(12, {0, 0, 2}),
	     {{POSITION, FLOAT3}, {TANGENT, FLOAT3}},
	     {{-2, 0, 0}, {0, 0, 2}, {0, 1, 0}}},
	};
	for (const Case& c : cases) {
		std::vector<Bytes> writers = c.writers;
		// The position writer goes in front of the writers of every case, so that all of them
		// expect the translation (1, 2, 3).
		writers.insert(writers.begin(), particle_operator(0, {DL["position"], 0u}));
		const test::ParticleEffect effect(test::one_cloud(drawn_cloud({visualizer(writers, c.channels)})));
		ParticleSystem& s = play(effect);
		place(s.cloud(0), {{1, 2, 3}});
		// No frame is rendered here, so the update that fills the instance records is called by
		// hand. With an identity world the transform read back is that of the record alone.
		s.mesh(0).update(0.0f, matrix4x4_identity());
		const Matrix4x4 tm = s.mesh(0).instance_transform(0);
		// The matrix stores rows of four floats, so row r starts at 4 * r; its fourth float is not
		// compared.
		for (unsigned r = 0; r < 3; ++r)
			EXPECT_TRUE(test::vectors_near(c.rows[r], {tm.v[4 * r], tm.v[4 * r + 1], tm.v[4 * r + 2]})) << c.what << ", row " << r;
		EXPECT_TRUE(test::vectors_near({1, 2, 3}, translation(tm))) << c.what;
	}
}

TEST_F(Meshes, a_mesh_the_database_lacks_or_a_cloud_without_drawn_particles_draws_nothing)
{
	// The database knows rock but no pebble, so the first visualizer finds no entry. The second
	// finds one, which shows that the first does not hold up its neighbour.
	const test::ParticleEffect effect(test::one_cloud(drawn_cloud(
	    {datagen::mesh_visualizer("units/rock", "pebble", "materials/rock", MESH_CHANNELS), visualizer({})})));
	ParticleSystem& s = play(effect);
	place(s.cloud(0), {{0, 2, 0}});
	// The particle still exists, n being 1; lowering draw_n alone is enough to stop the drawing.
	s.cloud(0).draw_n = 0;
	render(s);
	EXPECT_TRUE(draws().empty());
	s.cloud(0).draw_n = 1;
	render(s);
	// The three batches of one rock instance. The earlier render added nothing, so no restart is
	// needed in between.
	EXPECT_EQ(3u, draws().size());
	EXPECT_EQ(&entry, mesh_database_lookup(meshes, IdString64("units/rock"), IdString32("rock"), IdString64("materials/rock")));
	EXPECT_EQ(nullptr, mesh_database_lookup(meshes, IdString64("units/rock"), IdString32("rock"), IdString64("materials/moss")));
}

namespace particle_visualizers_test_file {

using MeshesDeathTest = Meshes;

}  // namespace particle_visualizers_test_file

TEST_F(MeshesDeathTest, a_batch_material_without_the_render_context_shader_context_stops)
{
	const test::ParticleEffect effect(test::one_cloud(drawn_cloud({visualizer({})})));
	ParticleSystem& s = play(effect);
	place(s.cloud(0), {{0, 2, 0}});
	// Switched after play, so the visualizer is built normally and the failure comes from looking
	// up the shader context during the render.
	rc.set_shader_context(7);
	EXPECT_DEATH(render(s), "Assertion failed: &c\n\nShader template not found for material");
}

namespace particle_visualizers_test_file {

// Light records of a centre (0) and an opacity and colour (12).
const std::vector<VertexChannelRecord> LIGHT_CHANNELS = {{POSITION, FLOAT3}, {COLOR, FLOAT4}};

std::vector<RenderLight> lights_of(const datagen::ParticleCloudDesc& cloud, const std::vector<Vector3>& positions)
{
	const test::ParticleEffect effect(test::one_cloud(cloud));
	// A harness of its own lets one test build several systems. It is declared before the system
	// and therefore outlives it, and the lights are returned as copies because both end with this
	// function.
	test::ParticleHarness h;
	std::unique_ptr<ParticleSystem> s = h.make(effect);
	place(s->cloud(0), positions);
	Vector<RenderLight> lights(memory_globals::default_allocator());
	s->write_lights(lights);
	// Holds without a placed particle as well: it tells that the effect has a light visualizer,
	// not that a light was written.
	EXPECT_TRUE(s->has_lights());
	return std::vector<RenderLight>(lights.begin(), lights.end());
}

}  // namespace particle_visualizers_test_file

TEST(ParticleLights, each_drawn_particle_becomes_a_light_of_its_record)
{
	datagen::ParticleLightDesc spot;
	spot.type = 1;
	spot.flags = 1;
	spot.falloff_start = 3.0f;
	spot.falloff_end = 5.0f;
	spot.falloff_exponent = 2.0f;
	spot.spot_angle_start = 0.25f;
	spot.spot_angle_end = 0.5f;
	const Bytes position = particle_operator(0, {DL["position"], 0u});
	// The FLOAT4 colour starts at byte 12 with the opacity, here 0.5; red, green and blue follow
	// at 16, 20 and 24 as 1, 0.2 and 0.
	std::vector<Bytes> colored = {position, particle_operator(1, {0.5f, 12u, 0u}), particle_operator(1, {1.0f, 12u, 1u}),
	                              particle_operator(1, {0.2f, 12u, 2u}), particle_operator(1, {0.0f, 12u, 3u})};
	const std::vector<RenderLight> lit =
	    lights_of(drawn_cloud({datagen::light_visualizer(LIGHT_CHANNELS, colored, spot)}), {{1, 2, 3}, {4, 5, 6}});
	ASSERT_EQ(2u, lit.size());
	const LightData& ld = lit[0].light_data();
	// The opacity is multiplied into the colour: 0.5 * (1, 0.2, 0) = (0.5, 0.1, 0). The intensity
	// stays 1.
	EXPECT_TRUE(test::vectors_near({0.5f, 0.1f, 0.0f}, ld.color));
	EXPECT_EQ(1.0f, ld.intensity);
	EXPECT_EQ(3.0f, ld.falloff_start);
	EXPECT_EQ(5.0f, ld.falloff_end);
	EXPECT_EQ(2.0f, ld.falloff_exponent);
	EXPECT_EQ(0.25f, ld.spot_angle_start);
	EXPECT_EQ(0.5f, ld.spot_angle_end);
	EXPECT_EQ(1u, ld.flags);
	EXPECT_EQ(LightData::SPOT, ld.type);
	EXPECT_EQ(IdString32(), ld.material);
	EXPECT_TRUE(test::matrices_near(matrix4x4_identity() * [] {
		Matrix4x4 m = matrix4x4_identity();
		set_translation(m, {4, 5, 6});
		return m;
	}(), lit[1].world()));
	// material() is not a const member, hence the cast.
	EXPECT_EQ(nullptr, const_cast<RenderLight&>(lit[0]).material());

	// Without a colour channel: white of intensity 1; a size of (1, 2) widens
	// the falloff; an opacity of 0 is a black light, still there.
	const std::vector<RenderLight> white = lights_of(
	    drawn_cloud({datagen::light_visualizer({{POSITION, FLOAT3}, {TEXCOORD, FLOAT2, 7}},
	                                           {position, particle_operator(1, {1.0f, 12u, 0u}),
	                                            particle_operator(1, {2.0f, 12u, 1u})},
	                                           spot)}),
	    {{0, 0, 0}});
	ASSERT_EQ(1u, white.size());
	EXPECT_TRUE(test::vectors_near({1, 1, 1}, white[0].light_data().color));
	// The first size component is added to the start of the falloff and the second to its end: 3 +
	// 1 = 4 and 5 + 2 = 7.
	EXPECT_EQ(4.0f, white[0].light_data().falloff_start);
	EXPECT_EQ(7.0f, white[0].light_data().falloff_end);
	// Entry 0 writes the position, so entry 1 is the opacity. At 0 it turns the colour black but
	// drops no record.
	colored[1] = particle_operator(1, {0.0f, 12u, 0u});
	const std::vector<RenderLight> black =
	    lights_of(drawn_cloud({datagen::light_visualizer(LIGHT_CHANNELS, colored, spot)}), {{0, 0, 0}});
	ASSERT_EQ(1u, black.size());
	EXPECT_TRUE(test::vectors_near({0, 0, 0}, black[0].light_data().color));

	// A tangent gives the light its orientation; no drawn particle, no light.
	const std::vector<RenderLight> turned = lights_of(
	    drawn_cloud({datagen::light_visualizer({{POSITION, FLOAT3}, {TANGENT, FLOAT3}}, write_vector(12, {0, 0, 1}, {position}))}),
	    {{0, 0, 0}});
	ASSERT_EQ(1u, turned.size());
	EXPECT_TRUE(test::vectors_near({0, 0, 1}, {turned[0].world().v[4], turned[0].world().v[5], turned[0].world().v[6]}));
	EXPECT_TRUE(lights_of(drawn_cloud({datagen::light_visualizer(LIGHT_CHANNELS, colored)}), {}).empty());
}

}  // namespace kelvaron
