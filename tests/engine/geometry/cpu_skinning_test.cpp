// Skinning on the processor: unpacking meshes of each index kind into the
// uniform layout, the bone matrices, the skinning itself and the requests
// that are refused.

#include "engine/geometry/cpu_skinning.h"

#include "engine/geometry/mesh_geometry.h"
#include "engine/geometry/skin_data.h"
#include "tests/engine/support/mesh_test_data.h"
#include "tests/support/console_hooks_double.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

using namespace kelvaron;
using datagen::MeshGeometryRecord;

namespace {

Allocator& cpu_heap() { return memory_globals::default_allocator(); }

// Vertices {position float3, blend indices of `index_type`, weights float4};
// vertex v's first index is 1 (second 0), weights (0.75, 0.25, 0, 0); one
// batch over all triangles with bone set `set`.
MeshGeometryRecord indexed_geometry(uint32_t index_type, unsigned vertices, std::vector<uint32_t> indices,
                                    uint32_t set = 0)
{
	MeshGeometryRecord g;
	const unsigned index_bytes = index_type == datagen::CT_SHORT2 ? 4 : index_type == datagen::CT_INT4 ? 16 : 16;
	g.vertices = vertices;
	// 32 bytes for short2 indices and 44 for the two wider kinds.
	g.stride = 12 + index_bytes + 16;
	g.channels = {{datagen::VC_POSITION, datagen::CT_FLOAT3, 0, 0, 0},
	              {datagen::VC_BLENDINDICES, index_type, 0, 0, 0},
	              {datagen::VC_BLENDWEIGHTS, datagen::CT_FLOAT4, 0, 0, 0}};
	// The x coordinate equals the vertex number, so a test can tell from a position which source
	// vertex it came from.
	for (unsigned v = 0; v < vertices; ++v) {
		datagen::put_f32(g.vertex_data, float(v));
		datagen::put_f32(g.vertex_data, 1.0f);
		datagen::put_f32(g.vertex_data, 2.0f);
		if (index_type == datagen::CT_SHORT2) {
			datagen::put_u16(g.vertex_data, 1);
			datagen::put_u16(g.vertex_data, 0);
		} else if (index_type == datagen::CT_INT4) {
			for (uint32_t k : {1u, 0u, 0u, 0u})
				datagen::put_u32(g.vertex_data, k);
		} else {  // float4 or ubyte4 written as floats
			for (float k : {1.0f, 0.0f, 0.0f, 0.0f})
				datagen::put_f32(g.vertex_data, k);
		}
		for (float w : {0.75f, 0.25f, 0.0f, 0.0f})
			datagen::put_f32(g.vertex_data, w);
	}
	// Up to 65535 vertices the mesh is marked as having 16-bit indices.
	g.index_format = vertices > 65535 ? 1 : 0;
	g.indices = std::move(indices);
	g.batches = {{0, 0, uint32_t(g.indices.size() / 3), set}};
	g.materials = {"m"};
	return g;
}

// Owns the buffer that unpacking allocates from cpu_heap and returns it there; it stays null if
// nothing was unpacked.
struct Unpacked {
	void* buffer = nullptr;
	VertexDeclaration declaration;
	~Unpacked()
	{
		if (buffer)
			cpu_heap().deallocate(buffer);
	}
	// Each vertex is one 16-byte channel per declared channel.
	const uint32_t* indices(unsigned v) const
	{
		// Counts in 4-byte units: with three channels a vertex takes 12 of them, so vertex 1
		// starts at 12. The bone indices are read from the vertex's first channel.
		return static_cast<const uint32_t*>(buffer) + v * 4 * declaration.n_channels;
	}
	const float* floats(unsigned v, unsigned channel) const
	{
		return static_cast<const float*>(buffer) + v * 4 * declaration.n_channels + 4 * channel;
	}
};

}  // namespace

TEST(CpuSkinning, meshes_unpack_their_bone_indices_through_the_bone_set)
{
	// Skin sets: set 0 {5, 6}, set 1 {2}.
	SkinData skin(cpu_heap());
	// Seven bones, so that the numbers 5 and 6 in the sets are valid.
	skin.inv_bind_matrices.resize(7);
	skin.node_indices.resize(7);
	skin.matrix_index_sets.extend().push_back(5);
	skin.matrix_index_sets[0].push_back(6);
	skin.matrix_index_sets.extend().push_back(2);
	struct Case {
		const char* what;
		uint32_t index_type;
		uint32_t set;
		uint32_t declared_index_type;
		uint32_t declared_weight_type;
		std::vector<uint32_t> bones;  // slots 0..3 of vertex 1
		std::vector<float> weights;
	};
	// Vertex 1 stores the indices 1, 0, 0, 0. Through set 0, {5, 6}, index 1 becomes bone 6 and
	// index 0 becomes bone 5, also in the unused slots. Through set 1, {2}, index 1 has no entry,
	// so that slot gets bone 0 and its weight of 0.75 becomes 0, while index 0 becomes bone 2.
	const Case cases[] = {
	    {"int4", datagen::CT_INT4, 0, geometry::CT_INT4, geometry::CT_FLOAT4, {6, 5, 5, 5}, {0.75f, 0.25f, 0, 0}},
	    {"float4", datagen::CT_FLOAT4, 0, geometry::CT_INT4, geometry::CT_FLOAT4, {6, 5, 5, 5}, {0.75f, 0.25f, 0, 0}},
	    // Two indices: slots 2 and 3 stay at index 0 with weight 0.
	    {"short2", datagen::CT_SHORT2, 0, geometry::CT_INT2, geometry::CT_FLOAT2, {6, 5, 0, 0}, {0.75f, 0.25f, 0, 0}},
	    // Index 1 is past a one-bone set: that slot names no bone.
	    {"int4 in set 1", datagen::CT_INT4, 1, geometry::CT_INT4, geometry::CT_FLOAT4, {0, 2, 2, 2}, {0, 0.25f, 0, 0}},
	};
	for (const Case& c : cases) {
		MeshGeometry g(cpu_heap());
		test::read_mesh_record(datagen::mesh_geometry_record(indexed_geometry(c.index_type, 3, {0, 1, 2}, c.set)), g);
		ASSERT_EQ(nullptr, mesh_geometry::check(g)) << c.what;
		Unpacked u;
		const unsigned components[] = {geometry::VC_POSITION};
		cpu_skinning::unpack_input_buffer(cpu_heap(), &u.buffer, &u.declaration, g, components, 1, skin);
		ASSERT_NE(nullptr, u.buffer) << c.what;
		EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(u.buffer) % 16);
		// The unpacked vertex starts with bone indices and weights, and the requested components
		// follow.
		ASSERT_EQ(3u, u.declaration.n_channels);
		EXPECT_EQ(geometry::VC_BLENDINDICES, u.declaration.channels[0].component);
		EXPECT_EQ(c.declared_index_type, u.declaration.channels[0].type) << c.what;
		EXPECT_EQ(c.declared_weight_type, u.declaration.channels[1].type) << c.what;
		EXPECT_EQ(geometry::CT_FLOAT4, u.declaration.channels[2].type);
		EXPECT_EQ(c.bones, std::vector<uint32_t>(u.indices(1), u.indices(1) + 4)) << c.what;
		EXPECT_EQ(c.weights, std::vector<float>(u.floats(1, 1), u.floats(1, 1) + 4)) << c.what;
		// The float3 position (1, 1, 2) is widened to four floats with a fourth of 1, which lets a
		// translation act on it.
		EXPECT_EQ((std::vector<float>{1, 1, 2, 1}), std::vector<float>(u.floats(1, 2), u.floats(1, 2) + 4)) << c.what;
	}
}

// 40000 does not fit a signed 16-bit number: read as one it would be 40000 - 65536 = -25536 and
// name a place before the vertex data.
TEST(CpuSkinning, a_16_bit_index_of_40000_names_vertex_40000)
{
	SkinData skin(cpu_heap());
	skin.inv_bind_matrices.resize(2);
	skin.node_indices.resize(2);
	skin.matrix_index_sets.extend().push_back(1);
	MeshGeometry g(cpu_heap());
	test::read_mesh_record(datagen::mesh_geometry_record(indexed_geometry(datagen::CT_INT4, 40001, {40000, 0, 0})), g);
	ASSERT_EQ(IndexStream::INDEX16, g.index_stream.format);
	Unpacked u;
	const unsigned components[] = {geometry::VC_POSITION};
	cpu_skinning::unpack_input_buffer(cpu_heap(), &u.buffer, &u.declaration, g, components, 1, skin);
	ASSERT_NE(nullptr, u.buffer);
	EXPECT_EQ(40000.0f, u.floats(40000, 2)[0]);
	// Vertices are reached through the triangle's indices, 40000 and 0. A plain copy of the vertex
	// array would have left 20000 here.
	EXPECT_EQ(0.0f, u.floats(20000, 2)[0]);  // never named: left zero
}

TEST(CpuSkinning, positions_take_the_translation_and_normals_do_not)
{
	SkinData skin(cpu_heap());
	Matrix4x4 bind = matrix4x4_identity();
	skin.inv_bind_matrices.push_back(bind);
	skin.node_indices.push_back(0);
	Matrix4x4 world = matrix4x4_identity();
	set_translation(world, Vector3{10, 20, 30});
	Matrix4x4I m[1];
	// With an identity bind matrix and an identity second argument, the blend matrix must come out
	// as the node's world matrix.
	cpu_skinning::calc_blend_matrices(m, matrix4x4_identity(), &world, skin);
	EXPECT_EQ(world, matrix4x4(m[0]));

	// Two unpacked vertices {indices, weights, position, normal}.
	VertexDeclaration in;
	in.n_channels = 4;
	in.channels[0] = {geometry::VC_BLENDINDICES, geometry::CT_INT4, 0, 0, false};
	in.channels[1] = {geometry::VC_BLENDWEIGHTS, geometry::CT_FLOAT4, 0, 0, false};
	in.channels[2] = {geometry::VC_POSITION, geometry::CT_FLOAT4, 0, 0, false};
	in.channels[3] = {geometry::VC_NORMAL, geometry::CT_FLOAT4, 0, 0, false};
	// Each vertex is four channels of four values: indices at 0, weights at 4, position at 8 and
	// normal at 12. The zero fill also serves as bone index 0, since zero has the same bits as an
	// integer and as a float.
	alignas(16) float vertices[2][16] = {};
	vertices[0][4] = 1.0f;  // one bone, weight 1
	vertices[0][8] = 1;     // position (1, 2, 3, 1)
	vertices[0][9] = 2;
	vertices[0][10] = 3;
	vertices[0][11] = 1;
	vertices[0][12] = 0;    // normal (0, 0, 1, 0)
	vertices[0][14] = 1;
	vertices[1][4] = 0.5f;  // half weight on the bone
	vertices[1][11] = 1;
	void* out = nullptr;
	VertexDeclaration out_declaration;
	cpu_skinning::create_output_buffer(cpu_heap(), &out, &out_declaration, in, 2);
	// The blend channels are dropped from the output. Position and normal remain, eight floats per
	// vertex, so the second vertex starts at o + 8.
	ASSERT_EQ(2u, out_declaration.n_channels);
	EXPECT_EQ(geometry::VC_POSITION, out_declaration.channels[0].component);
	EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(out) % 16);
	cpu_skinning::skin(out, vertices, 2, in, m);
	const float* o = static_cast<const float*>(out);
	// The fourth component decides: the position has 1 there and moves from (1, 2, 3) to (11, 22,
	// 33), while the normal has 0 and keeps its direction.
	EXPECT_EQ((std::vector<float>{11, 22, 33, 1, 0, 0, 1, 0}), std::vector<float>(o, o + 8));
	// Weights are applied as given, not scaled to a sum of 1: half of (10, 20, 30, 1) is (5, 10,
	// 15, 0.5).
	EXPECT_EQ((std::vector<float>{5, 10, 15, 0.5f}), std::vector<float>(o + 8, o + 12));
	cpu_heap().deallocate(out);
}

TEST(CpuSkinningDeathTest, requests_the_layout_cannot_hold_are_refused_with_the_exact_text)
{
	SkinData skin(cpu_heap());
	MeshGeometry ubyte(cpu_heap());
	MeshGeometryRecord r = indexed_geometry(datagen::CT_FLOAT4, 3, {0, 1, 2});
	r.channels[1].type = datagen::CT_UBYTE4;
	// A ubyte4 takes 4 bytes where the float4 took 16. The stride has to follow the changed type,
	// and the vertex data is rebuilt as zeros to match it.
	r.stride -= 12;
	r.vertex_data.clear();
	r.vertex_data.resize(r.stride * 3);
	test::read_mesh_record(datagen::mesh_geometry_record(r), ubyte);
	MeshGeometry plain(cpu_heap());
	MeshGeometryRecord p = indexed_geometry(datagen::CT_INT4, 3, {0, 1, 2});
	p.channels[0].type = datagen::CT_FLOAT4;  // a float4 position
	p.stride += 4;
	p.vertex_data.resize(p.stride * 3);
	test::read_mesh_record(datagen::mesh_geometry_record(p), plain);
	MeshGeometry int_weights(cpu_heap());
	MeshGeometryRecord w = indexed_geometry(datagen::CT_INT4, 3, {0, 1, 2});
	// An int4 is as wide as a float4, so stride and data can stay.
	w.channels[2].type = datagen::CT_INT4;
	test::read_mesh_record(datagen::mesh_geometry_record(w), int_weights);
	MeshGeometry rigid(cpu_heap());
	MeshGeometryRecord q = indexed_geometry(datagen::CT_INT4, 3, {0, 1, 2});
	// Removes the weights, the last channel, so the mesh has bone indices but nothing to blend
	// them with.
	q.channels.pop_back();
	test::read_mesh_record(datagen::mesh_geometry_record(q), rigid);
	struct Case {
		const MeshGeometry* g;
		unsigned n;
		const char* text;
	};
	// Sixteen entries, so that the largest count asked for below stays within the array.
	const unsigned components[16] = {geometry::VC_POSITION};
	// The order of the checks matters. A count of 16 fails the first one; 15 passes it but leaves
	// no room for the two blend channels, as 15 + 2 = 17. Both use the mesh with the float4
	// position, whose own refusal shows up once the count is 1. The texts are regular expressions,
	// hence the escaped plus signs, brackets and dots.
	const Case cases[] = {
	    {&plain, 16, "Assertion failed: n_wanted_components < MAX_CHANNELS\n\n"},
	    {&plain, 15, "Assertion failed: n_wanted_components \\+ 2 <= MAX_CHANNELS\n\n"},
	    {&rigid, 1, "Assertion failed: blend_index_offset != UNINITIALIZED && blend_weight_offset != UNINITIALIZED\n\n"},
	    {&plain, 1, "Assertion failed: types\\[i\\] == geometry::CT_FLOAT3\n\nOnly support skinning of plain CT_FLOAT3 channels for now\\.\\."},
	    {&ubyte, 1, "Assertion failed: n_blend_indices != UNINITIALIZED\n\n"},
	    {&int_weights, 1,
	     "Assertion failed: blend_weight_type >= geometry::CT_FLOAT1 && blend_weight_type <= geometry::CT_FLOAT4\n\n"
	     "Only support skinning using blend weights as floats"},
	};
	for (const Case& c : cases) {
		// The call runs in a child process, which must end with exit code 1 after writing the text
		// to its error output, so one refusal does not stop the remaining cases.
		EXPECT_EXIT(
		    {
			    void* b;
			    VertexDeclaration d;
			    cpu_skinning::unpack_input_buffer(cpu_heap(), &b, &d, *c.g, components, c.n, skin);
		    },
		    testing::ExitedWithCode(1), c.text);
	}
}
