// Skin data records and the skinning matrices written for skinned draws.

#include "engine/geometry/skinning.h"

#include "engine/geometry/mesh_geometry.h"
#include "engine/geometry/skin_data.h"
#include "foundation/math/random.h"
#include "tests/engine/support/mesh_test_data.h"
#include "tests/support/console_hooks_double.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <unistd.h>

using namespace kelvaron;
using datagen::SkinDataRecord;

namespace {

Allocator& skin_heap() { return memory_globals::default_allocator(); }

Matrix4x4 translation_matrix(float x, float y, float z)
{
	// With row vectors the translation sits in elements 12 to 14; the transposed output tested
	// below has it in 3, 7 and 11.
	Matrix4x4 m = matrix4x4_identity();
	set_translation(m, Vector3{x, y, z});
	return m;
}

// Plain products, written apart from the engine's: row-vector convention.
Matrix4x4 product(const Matrix4x4& a, const Matrix4x4& b)
{
	// For row vectors the left factor is applied first. Sums are kept in double and rounded to
	// float once per element, so the reference adds little error of its own.
	Matrix4x4 r{};
	for (unsigned i = 0; i < 4; ++i)
		for (unsigned j = 0; j < 4; ++j) {
			double s = 0;
			for (unsigned k = 0; k < 4; ++k)
				s += double(a.v[4 * i + k]) * b.v[4 * k + j];
			r.v[4 * i + j] = float(s);
		}
	return r;
}

Matrix4x4 transposed(const Matrix4x4& m)
{
	Matrix4x4 r;
	for (unsigned i = 0; i < 4; ++i)
		for (unsigned j = 0; j < 4; ++j)
			r.v[4 * j + i] = m.v[4 * i + j];
	return r;
}

}  // namespace

TEST(SkinData, the_record_fills_bones_nodes_and_sets)
{
	SkinDataRecord r = test::three_bone_skin();
	// Changing one element of one bone shows that neither the bones nor the elements within a
	// matrix are mixed up.
	r.inv_bind_matrices[1][12] = 7.0f;
	SkinData s(skin_heap());
	// Starts at 0, so the value expected below must have been stored by the read.
	unsigned after = 0;
	test::read_mesh_record(datagen::skin_data_record(r), s, &after);
	EXPECT_EQ(0xFEEDu, after);
	ASSERT_EQ(3u, s.inv_bind_matrices.size());
	EXPECT_EQ(7.0f, s.inv_bind_matrices[1].v[12]);
	EXPECT_EQ(1.0f, s.inv_bind_matrices[2].v[15]);
	ASSERT_EQ(3u, s.node_indices.size());
	EXPECT_EQ(2u, s.node_indices[1]);
	ASSERT_EQ(2u, s.matrix_index_sets.size());
	ASSERT_EQ(2u, s.matrix_index_sets[0].size());
	EXPECT_EQ(1u, s.matrix_index_sets[0][1]);
	ASSERT_EQ(1u, s.matrix_index_sets[1].size());
	EXPECT_EQ(2u, s.matrix_index_sets[1][0]);
	EXPECT_EQ(2, skin_data::max_node_index(s));
}

TEST(SkinData, uses_are_checked_against_the_scene_graph_and_the_batches)
{
	SkinData s(skin_heap());
	test::read_mesh_record(datagen::skin_data_record(test::three_bone_skin()), s);
	MeshGeometry g(skin_heap());
	test::read_mesh_record(datagen::mesh_geometry_record(test::skinned_geometry()), g);
	EXPECT_EQ(nullptr, skin_data::check(s, 3, &g));
	// The highest node index in the skin is 2, so three nodes are enough and two are not.
	EXPECT_STREQ("a bone names a node the scene graph does not have", skin_data::check(s, 2, &g));
	// The skin has sets 0 and 1, which makes 2 the first index out of range.
	g.batch_ranges[1].bone_set = 2;
	EXPECT_STREQ("a batch range names a bone set the skin does not have", skin_data::check(s, 3, &g));
	// Without a geometry the batch ranges are not checked, so the bad bone set above no longer
	// matters.
	EXPECT_EQ(nullptr, skin_data::check(s, 3, nullptr));
	SkinData empty(skin_heap());
	// An empty skin reports -1, below any real node index, so even a scene graph with zero nodes
	// satisfies the check.
	EXPECT_EQ(-1, skin_data::max_node_index(empty));
	EXPECT_EQ(nullptr, skin_data::check(empty, 0, nullptr));
}

TEST(SkinDataDeathTest, slow_broken_skins_are_refused_and_reading_goes_on)
{
	auto check = [] {
		test::ScopedReturningReports reports;
		SkinDataRecord fewer_nodes = test::three_bone_skin();
		// Leaves three inverse bind matrices with two node indices; the other broken record names
		// bone 3 where the bones end at 2.
		fewer_nodes.node_indices.pop_back();
		SkinDataRecord bad_bone = test::three_bone_skin();
		bad_bone.bone_sets[1][0] = 3;
		int refused = 0;
		for (const SkinDataRecord* r : {&fewer_nodes, &bad_bone}) {
			SkinData s(skin_heap());
			unsigned after = 0;
			test::read_mesh_record(datagen::skin_data_record(*r), s, &after);
			// A refusal counts only if all three lists are empty, so a partly filled skin fails,
			// and only if the read still delivered the value after the record.
			if (after == 0xFEEDu && s.inv_bind_matrices.empty() && s.node_indices.empty() && s.matrix_index_sets.empty())
				++refused;
		}
		fprintf(stderr, "refused=%d\n", refused);
		fflush(stderr);
		_exit(0);
	};
	EXPECT_EXIT(check(), testing::ExitedWithCode(0), "refused=2\n");
	SkinDataRecord r = test::three_bone_skin();
	r.bone_sets[0].push_back(9);
	// No returning reports are active here, so the same kind of fault ends the process with code 1
	// and its message.
	EXPECT_EXIT(
	    {
		    SkinData s(skin_heap());
		    test::read_mesh_record(datagen::skin_data_record(r), s);
	    },
	    testing::ExitedWithCode(1),
	    "Assertion failed: problem == nullptr\n\nBroken skin data: a bone set names a bone the skin does not have");
}

TEST(Skinning, a_bone_set_writes_its_bones_in_set_order_transposed)
{
	SkinData s(skin_heap());
	test::read_mesh_record(datagen::skin_data_record(test::three_bone_skin()), s);
	Vector<Matrix4x4> world(skin_heap());
	// Each node gets its own translation, so the x value tells which node a bone used: bones 0, 1
	// and 2 lie on nodes 1, 2 and 0 and give 1, 4 and 7.
	world.push_back(translation_matrix(7, 8, 9));
	world.push_back(translation_matrix(1, 2, 3));
	world.push_back(translation_matrix(4, 5, 6));

	Matrix4x4 out[3];
	// The byte pattern makes a matrix that was never written recognisable by a plain memory
	// comparison.
	memset(out, 0xCD, sizeof(out));
	skinning::calc_blend_matrices(out, matrix4x4_identity(), world, s, 0);
	// Bone 0 lies on node 1: translation (1, 2, 3) lands in the fourth column.
	EXPECT_EQ(1.0f, out[0].v[3]);
	EXPECT_EQ(2.0f, out[0].v[7]);
	EXPECT_EQ(3.0f, out[0].v[11]);
	EXPECT_EQ(1.0f, out[0].v[15]);
	EXPECT_EQ(0.0f, out[0].v[12]);
	EXPECT_EQ(4.0f, out[1].v[3]);
	// Only the set's two matrices are written.
	unsigned char untouched[sizeof(Matrix4x4)];
	memset(untouched, 0xCD, sizeof(untouched));
	EXPECT_EQ(0, memcmp(untouched, &out[2], sizeof(Matrix4x4)));

	skinning::calc_blend_matrices(out, matrix4x4_identity(), world, s, 1);
	EXPECT_EQ(7.0f, out[0].v[3]);
	// Without a set index the bones are written in their own order, all three of them.
	skinning::calc_blend_matrices(out, matrix4x4_identity(), world, s);
	EXPECT_EQ(1.0f, out[0].v[3]);
	EXPECT_EQ(4.0f, out[1].v[3]);
	EXPECT_EQ(7.0f, out[2].v[3]);
	memset(out, 0xCD, sizeof(out));
	// The last argument limits the output to one matrix although set 0 has two bones, so the
	// second slot must keep its fill.
	skinning::calc_blend_matrices(out, matrix4x4_identity(), world, s, 0, 1);
	EXPECT_EQ(0, memcmp(untouched, &out[1], sizeof(Matrix4x4)));
}

TEST(Skinning, matrices_are_inverse_bind_times_world_times_transform)
{
	Random random(17);
	auto any = [&] {
		Matrix4x4 m;
		for (float& f : m.v)
			f = random(-2.0f, 2.0f);
		return m;
	};
	for (unsigned round = 0; round < 20; ++round) {
		SkinData s(skin_heap());
		Vector<Matrix4x4> world(skin_heap());
		for (unsigned b = 0; b < 5; ++b) {
			s.inv_bind_matrices.push_back(any());
			// Reverses the order, so bone 3 uses node 1 and bone 0 uses node 4. Confusing bone and
			// node indices would pick the wrong world matrix.
			s.node_indices.push_back(4 - b);
			world.push_back(any());
		}
		// The reference points into the skin's list of sets and stays valid because no further set
		// is added.
		Vector<unsigned>& set = s.matrix_index_sets.extend();
		set.push_back(3);
		set.push_back(0);
		Matrix4x4 transform = any();
		Matrix4x4 out[2];
		skinning::calc_blend_matrices(out, transform, world, s, 0);
		for (unsigned j = 0; j < 2; ++j) {
			unsigned b = set[j];
			// Random matrices do not commute in general, so a different multiplication order would
			// show. The transpose comes last, after the whole product.
			Matrix4x4 want = transposed(product(product(s.inv_bind_matrices[b], world[s.node_indices[b]]), transform));
			// Elements can reach 4 * 4 * 2 * 2 * 2 = 128, where neighbouring floats are about 1e-5
			// apart; the tolerance leaves room for several roundings.
			for (unsigned k = 0; k < 16; ++k)
				EXPECT_NEAR(want.v[k], out[j].v[k], 1e-4f) << "round " << round << " bone " << j << " element " << k;
		}
	}
}
